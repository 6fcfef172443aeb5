// insdis [-o FILE] [--ascii] FILE.INS: writes the text form of an INS file
// (docs/ins-format.md) to standard output or to FILE; insasm turns it back
// into the same bytes.
#include <string>

#include "ins_disasm.h"
#include "tool_cli.h"

namespace {

const char kHelp[] =
    "Usage: insdis [-o FILE] [--ascii] FILE.INS\n"
    "       insdis --help | --version\n"
    "Writes the text form of the INS file FILE.INS (- for standard input): the\n"
    "header, every token that a path reaches with its operands, the menus,\n"
    "choice lists and name tables, and the bytes no path reaches as db lines.\n"
    "Strings are written in UTF-8, each byte 80h-FFh as the PC character it\n"
    "is. insasm builds the same file back from it.\n"
    "  -o, --output=FILE  write the listing to FILE (- for standard output,\n"
    "                     as without -o)\n"
    "      --ascii        write the bytes 80h-FFh of strings as \\xHH escapes\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "Exit status: 0 listed, 1 a file that cannot be read or a listing that\n"
    "cannot be written, 2 a wrong command line.\n"
    "Example: insdis QVDEMO.INS > qvdemo.txt\n";

// A long option alone: parse adds only keys below 100h to the short letters, and 100h itself is
// its --version.
constexpr int kAscii = 0x101;

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  const auto cl = toolcli::parse(argc, argv, "insdis", kHelp, {{"output", 'o', true}, {"ascii", kAscii, false}}, status);
  // No result covers both a help or version text already written and a wrong command line already
  // told; status tells them apart.
  if (!cl) return status;
  std::string output = "-";
  bool ascii = false;
  for (const auto& [key, value] : cl->options) {
    if (key == 'o') output = value;
    if (key == kAscii) ascii = true;
  }
  if (cl->operands.empty()) return toolcli::usage_error("insdis", "no INS file named");
  if (cl->operands.size() > 1) return toolcli::usage_error("insdis", "one INS file at a time");
  const std::string& input = cl->operands.front();
  // output starts as "-", so it can be empty only when -o was given an empty argument.
  if (input.empty() || output.empty()) return toolcli::usage_error("insdis", "an empty file name");
  // An output that does not exist yet passes, because same_file needs stat to succeed on both
  // names.
  if (toolcli::replaces(input, output)) {
    std::fprintf(stderr, "insdis: %s: the listing would replace the INS file it is made from\n", output.c_str());
    return 2;
  }
  // Refuses an output such as a directory or a device before the input is read and decoded.
  if (!toolcli::can_write("insdis", output)) return 1;
  std::string bytes;
  if (!toolcli::read_ins_file("insdis", input, bytes)) return 1;
  // The listing is complete in memory before write_output starts, so an input that cannot be read
  // leaves an existing output file as it was.
  return toolcli::write_output("insdis", output, ins::disassemble(bytes, ascii ? ins::Strings::kAscii : ins::Strings::kUtf8)) ? 0 : 1;
}
