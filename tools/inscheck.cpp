// inscheck [--werror] FILE.INS: checks an INS file without running it and
// writes one line per finding, "FILE: POS: error: ..." or "... warning: ...",
// to standard output. Exit status 1 when there is an error (or, with
// --werror, a warning), 0 otherwise; 2 for a wrong command line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ins_check.h"
#include "tool_cli.h"

namespace {

// Settles the command line first, then reads the whole file into memory and runs the check over
// those bytes. Each finding becomes one line in a single string, while a flag records whether the
// run fails. The string is written only after the last finding, and the flag then decides the exit
// status.
constexpr const char* kHelp =
    "usage: inscheck [--werror] FILE.INS\n"
    "       inscheck --help | --version\n"
    "\n"
    "Checks an INS file before qvinstall runs it. Every path of its token\n"
    "program that insdis follows is looked at, and what would end the run\n"
    "is reported as an error, what would be cut or never chosen as a\n"
    "warning, one line each on standard output:\n"
    "  FILE.INS: POS: error: MNEMONIC: message\n"
    "  FILE.INS: POS: warning: MNEMONIC: message\n"
    "with POS the position in hexadecimal.\n"
    "\n"
    "Options:\n"
    "  --werror    count warnings as errors\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 no error, 1 an error (or a warning with --werror) or a\n"
    "file that cannot be read, 2 a wrong command line.\n"
    "\n"
    "Example:\n"
    "  inscheck QVDEMO.INS && qvinstall qvdemo\n";

int usage() {
  std::fputs("usage: inscheck [--werror] FILE.INS\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (const toolcli::Ask ask = toolcli::asked(argc, argv); ask != toolcli::Ask::kWork)
    return toolcli::answer(ask, "inscheck", kHelp);
  bool werror = false;
  const char* path = nullptr;
  // The option and the file may come in either order. --help beside another argument gets past
  // asked(), which wants it alone, and ends here as an unknown option with status 2.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--werror") == 0) {
      werror = true;
    } else if (toolcli::is_option(argv[i])) {
      return usage();
    } else if (path || argv[i][0] == '\0') {
      return usage();
    } else {
      path = argv[i];
    }
  }
  if (!path) return usage();

  std::string bytes;
  if (!toolcli::read_ins_file("inscheck", path, bytes)) return 1;

  bool failing = false;
  std::string out;
  for (const ins::Finding& f : ins::check(bytes)) {
    out += ins::finding_line(path, f) + "\n";
    // With --werror a single warning is enough; without it only f.error counts. No findings leave
    // the flag false, so the status is 0.
    failing = failing || f.error || werror;
  }
  // fwrite may only fill the buffer, so a full disk can first show at the flush. An empty string
  // passes, as 0 bytes written equals its size.
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "inscheck: writing the findings: %s\n", std::strerror(errno));
    return 1;
  }
  return failing ? 1 : 0;
}
