// insdis FILE.INS: writes the text form of an INS file to standard output
// (docs/ins-format.md); insasm turns it back into the same bytes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ins_disasm.h"
#include "tool_cli.h"

namespace {

// Takes exactly one file name, reads that file whole, has ins::disassemble turn the bytes into one
// text and writes it out, so a file that cannot be read leaves standard output empty.
const char kHelp[] =
    "Usage: insdis FILE.INS\n"
    "       insdis --help | --version\n"
    "Writes the text form of the INS file FILE.INS to standard output: the\n"
    "header, every token that a path reaches with its operands, the menus,\n"
    "choice lists and name tables, and the bytes no path reaches as db lines.\n"
    "insasm builds the same file back from it.\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "Exit status: 0 listed, 1 a file that cannot be read or a listing that\n"
    "cannot be written, 2 a wrong command line.\n"
    "Example: insdis QVDEMO.INS > qvdemo.txt\n";

int usage() {
  std::fputs("usage: insdis FILE.INS\n(insdis --help tells more)\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (const toolcli::Ask ask = toolcli::asked(argc, argv); ask != toolcli::Ask::kWork)
    return toolcli::answer(ask, "insdis", kHelp);
  // The count is tested first because argv[1] is null when no argument is given. A lone "-" does
  // not count as an option and is opened as a file name.
  if (argc != 2 || argv[1][0] == '\0' || toolcli::is_option(argv[1])) return usage();
  const char* path = argv[1];
  std::string bytes;
  if (!toolcli::read_ins_file("insdis", path, bytes)) return 1;
  const std::string text = ins::disassemble(bytes);
  // The flush brings out errors that buffering would hide until exit, when the status could no
  // longer tell of them.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "insdis: standard output: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
