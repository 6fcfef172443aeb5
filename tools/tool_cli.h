// The command-line manners every tool shares: --help and --version, as the
// one argument, on standard output with exit status 0; a wrong command line
// told on standard error with exit status 2.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/kit_version.h"


namespace toolcli {

// What the command line asks for beyond the tool's own work.
enum class Ask { kWork, kHelp, kVersion };

inline Ask asked(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return Ask::kHelp;
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return Ask::kVersion;
  return Ask::kWork;
}

// Writes the help or the version; the exit status (1 when standard output
// cannot take it).
inline int answer(Ask ask, const char* program, const char* help) {
  if (ask == Ask::kHelp) {
    std::fputs(help, stdout);
  } else {
    std::fputs(qvkit::version_text(program).c_str(), stdout);
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// Whether ARG looks like an option (a word beginning with '-', other than
// "-" alone): a tool that takes none refuses it as a wrong command line.
inline bool is_option(const char* arg) { return arg[0] == '-' && arg[1] != '\0'; }

// An INS file is at most 16 MiB: a larger file, or one that never ends (a
// device), is no INS file and is refused rather than read without end.
inline constexpr long kMaxInsFile = 16L << 20;

// Reads the INS file at PATH whole into BYTES; false, with the reason told
// on standard error as "PROGRAM: PATH: reason", when it cannot be read or is
// too large.
inline bool read_ins_file(const char* program, const char* path, std::string& bytes) {
  std::FILE* in = std::fopen(path, "rb");
  if (!in) {
    std::fprintf(stderr, "%s: %s: %s\n", program, path, std::strerror(errno));
    return false;
  }
  char buf[65536];
  bool too_big = false;
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
    bytes.append(buf, n);
    if (bytes.size() > static_cast<std::size_t>(kMaxInsFile)) {
      too_big = true;
      break;
    }
  }
  const bool failed = std::ferror(in) != 0;
  const int read_errno = errno;
  std::fclose(in);
  if (failed) {
    std::fprintf(stderr, "%s: %s: %s\n", program, path, std::strerror(read_errno));
    return false;
  }
  if (too_big) {
    std::fprintf(stderr, "%s: %s: larger than %ld bytes, not an INS file\n", program, path, kMaxInsFile);
    return false;
  }
  return true;
}

}  // namespace toolcli
