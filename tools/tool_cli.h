// The command-line manners every tool shares: --help and --version, as the
// one argument, on standard output with exit status 0; a wrong command line
// told on standard error with exit status 2.
#pragma once

#include <cstdio>
#include <cstring>

#ifndef QV_KIT_VERSION
#define QV_KIT_VERSION "0"
#endif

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
    std::printf("%s (QV set-up kit) %s\n", program, QV_KIT_VERSION);
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// Whether ARG looks like an option (a word beginning with '-', other than
// "-" alone): a tool that takes none refuses it as a wrong command line.
inline bool is_option(const char* arg) { return arg[0] == '-' && arg[1] != '\0'; }

}  // namespace toolcli
