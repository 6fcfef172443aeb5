# Writes the C++ source OUT that defines the bytes of the file IN as
#   extern const unsigned char NAME[];  extern const std::size_t NAME_size;
# Run as: cmake -DIN=file -DOUT=file.cpp -DNAME=identifier -P embed_file.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
set(lines "")
set(at 0)
while(at LESS digits)
  string(SUBSTRING "${hex}" ${at} 32 chunk)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " chunk "${chunk}")
  string(STRIP "${chunk}" chunk)
  string(APPEND lines "  ${chunk}\n")
  math(EXPR at "${at} + 32")
endwhile()
get_filename_component(from "${IN}" NAME)
file(WRITE "${OUT}.tmp"
  "// The bytes of ${from}, written by embed_file.cmake at build time.\n"
  "#include <cstddef>\n\n"
  "extern const unsigned char ${NAME}[] = {\n${lines}};\n"
  "extern const std::size_t ${NAME}_size = ${size};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
