# qv_gzipped(OUT_VAR SRC NAME): a build-time copy of SRC compressed with
# gzip -9n (no name or time stamp inside, so the same bytes every build) as
# NAME.gz in the current binary directory; OUT_VAR names it. Without gzip,
# OUT_VAR names SRC itself and the file is installed as it stands.
find_program(QV_GZIP gzip)

function(qv_gzipped out_var src name)
  if(NOT QV_GZIP)
    set(${out_var} ${src} PARENT_SCOPE)
    return()
  endif()
  set(plain ${CMAKE_CURRENT_BINARY_DIR}/gz/${name})
  add_custom_command(
    OUTPUT ${plain}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${src} ${plain}
    COMMAND ${QV_GZIP} -9nf ${plain}
    DEPENDS ${src}
    VERBATIM)
  set(${out_var} ${plain}.gz PARENT_SCOPE)
endfunction()
