// insasm [-o FILE.INS] FILE.TXT: assembles the text form of an INS file
// (docs/ins-format.md). Errors are reported as FILE.TXT:LINE: message (with
// the column where the error names one), and then no file is written; an INS
// file of that name is left as it was. The new file is written beside it
// under a temporary name and renamed into place, so a failed write never
// leaves half a file; it gets the permissions of the file it replaces, or
// those a new file gets. An output that names the text itself is refused, so
// a slip of the command line cannot turn the text into the INS file. Only a
// regular file is replaced: a device or a FIFO named as the output is
// refused, and a symbolic link keeps its place while the file it names is
// replaced. "-" reads the text from standard input, and -o - writes the INS
// file to standard output (not to a terminal).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ins_asm.h"
#include "tool_cli.h"

namespace {

const char kHelp[] =
    "Usage: insasm -o FILE.INS FILE.TXT\n"
    "       insasm --help | --version\n"
    "Builds the INS file FILE.INS from its text form FILE.TXT (- for standard\n"
    "input), as insdis lists it or as an author writes it, in UTF-8: each PC\n"
    "character of a string becomes its byte. Every error is reported as\n"
    "FILE.TXT:LINE: message, and then nothing is written: an INS file of that\n"
    "name keeps what it held.\n"
    "  -o, --output=FILE.INS  the INS file to write (- for standard output)\n"
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "Exit status: 0 written, 1 errors in the text or a file that cannot be read\n"
    "or written, 2 a wrong command line.\n"
    "Example: insasm -o QVDEMO.INS qvdemo.txt\n";

// The listing of the largest file insdis lists (16 MiB) is some 170 MiB; a
// longer text is no listing, and is refused rather than read without end
// (a device that never ends, a file of gigabytes).
constexpr std::size_t kMaxTextFile = std::size_t{256} << 20;

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  const auto cl = toolcli::parse(argc, argv, "insasm", kHelp, {{"output", 'o', true}}, status);
  if (!cl) return status;
  std::string output;
  for (const auto& [key, value] : cl->options) {
    if (!output.empty()) return toolcli::usage_error("insasm", "one INS file to write, not two");
    output = value;
  }
  if (cl->operands.empty()) return toolcli::usage_error("insasm", "no text named");
  if (cl->operands.size() > 1) return toolcli::usage_error("insasm", "one text at a time");
  if (output.empty()) return toolcli::usage_error("insasm", "no INS file to write (-o FILE.INS)");
  const std::string& input = cl->operands.front();
  if (input.empty()) return toolcli::usage_error("insasm", "an empty file name");
  if (toolcli::is_standard(output) && isatty(STDOUT_FILENO)) {
    std::fputs("insasm: standard output is a terminal: not writing an INS file there\n", stderr);
    return 2;
  }
  if (toolcli::replaces(input, output)) {
    std::fprintf(stderr, "insasm: %s: the INS file would replace the text it is built from\n", output.c_str());
    return 2;
  }
  if (!toolcli::can_write("insasm", output)) return 1;

  std::string text;
  if (!toolcli::read_input("insasm", input, kMaxTextFile, "not the text of an INS file", text)) return 1;
  const ins::Assembly result = ins::assemble(text);
  if (!result.errors.empty()) {
    const std::string name = toolcli::shown(input, "standard input");
    for (const ins::AsmError& e : result.errors) {
      if (e.column > 0)
        std::fprintf(stderr, "%s:%d:%d: %s\n", name.c_str(), e.line, e.column, e.message.c_str());
      else
        std::fprintf(stderr, "%s:%d: %s\n", name.c_str(), e.line, e.message.c_str());
    }
    return 1;
  }
  return toolcli::write_output("insasm", output, result.bytes) ? 0 : 1;
}
