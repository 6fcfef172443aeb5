// The kit's data folder (the demonstration product, the sample TKXLATE.TBL):
// share/qvkit/ beside the bin/ directory that the running program was
// started from, in an installation and in the build tree alike. Header only,
// for both programs.
#pragma once

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>

// How far from the program's own directory the data folder lies; the build
// sets it from the installation's layout.
#ifndef QV_BIN_TO_DATA
#define QV_BIN_TO_DATA "../share/qvkit"
#endif

namespace qvkit {

// The data folder's absolute path; empty when there is none (a copy of the
// program taken away from its installation).
inline std::string data_folder() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  std::string path(exe, static_cast<std::size_t>(n));
  path.erase(path.rfind('/') + 1);
  path += QV_BIN_TO_DATA;
  char real[PATH_MAX];
  struct stat st {};
  if (!::realpath(path.c_str(), real) || ::stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return real;
}

}  // namespace qvkit
