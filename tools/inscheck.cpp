// inscheck [--werror] [-o FILE] FILE.INS...: checks INS files without running
// them and writes one line per finding, "FILE: POS: error: ..." or "...
// warning: ...", to standard output or FILE. Exit status 1 when a file has an
// error (or, with --werror, a warning) or cannot be read, 0 otherwise; 2 for
// a wrong command line.
#include <string>

#include "ins_check.h"
#include "tool_cli.h"

namespace {

constexpr const char* kHelp =
    "Usage: inscheck [--werror] [-o FILE] FILE.INS...\n"
    "       inscheck --help | --version\n"
    "\n"
    "Checks INS files before qvinstall runs them (- for standard input). Every\n"
    "path of its token program that insdis follows is looked at, and what would\n"
    "end the run is reported as an error, what would be cut or never chosen as\n"
    "a warning, one line each on standard output:\n"
    "  FILE.INS: POS: error: MNEMONIC: message\n"
    "  FILE.INS: POS: warning: MNEMONIC: message\n"
    "with POS the position in hexadecimal.\n"
    "\n"
    "Options:\n"
    "      --werror       count warnings as errors\n"
    "  -o, --output=FILE  write the findings to FILE (- for standard output)\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Exit status: 0 no error, 1 an error (or a warning with --werror) or a\n"
    "file that cannot be read, 2 a wrong command line.\n"
    "\n"
    "Example:\n"
    "  inscheck QVDEMO.INS && qvinstall qvdemo\n";

// Above 255, so parse gives it no short letter, and not 100h, which parse keeps for --version.
constexpr int kWerror = 0x101;

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  const auto cl =
      toolcli::parse(argc, argv, "inscheck", kHelp, {{"werror", kWerror, false}, {"output", 'o', true}}, status);
  if (!cl) return status;
  bool werror = false;
  std::string output = "-";
  // Options come in the order given, so the last of several -o wins.
  for (const auto& [key, value] : cl->options) {
    if (key == kWerror) werror = true;
    if (key == 'o') output = value;
  }
  if (cl->operands.empty()) return toolcli::usage_error("inscheck", "no INS file named");
  if (output.empty()) return toolcli::usage_error("inscheck", "an empty file name");
  // Every operand is looked at before the first one is read, so a bad name late in the list ends
  // the run with no findings written. The comparison goes by device and inode, which also catches
  // a link or another spelling of the same path.
  for (const std::string& path : cl->operands) {
    if (path.empty()) return toolcli::usage_error("inscheck", "an empty file name");
    if (toolcli::replaces(path, output)) {
      std::fprintf(stderr, "inscheck: %s: the findings would replace the INS file %s\n", output.c_str(), path.c_str());
      return 2;
    }
  }
  if (!toolcli::can_write("inscheck", output)) return 1;

  bool failing = false;
  std::string out;
  for (const std::string& path : cl->operands) {
    std::string bytes;
    if (!toolcli::read_ins_file("inscheck", path, bytes)) {
      failing = true;
      // The reason is already on standard error; the remaining files are still checked, and the
      // exit status ends as 1.
      continue;
    }
    for (const ins::Finding& f : ins::check(bytes)) {
      out += ins::finding_line(path, f) + "\n";
      // Once true it stays true. Warnings alone leave it false, but with --werror any finding sets
      // it.
      failing = failing || f.error || werror;
    }
  }
  // The findings of all files are gathered in out first, so an output file is replaced once, with
  // the whole report, even when failing is set.
  if (toolcli::is_standard(output)) {
    // fwrite may only fill the buffer; the flush makes a full disk show up before the exit status
    // is chosen.
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "inscheck: writing the findings: %s\n", std::strerror(errno));
      return 1;
    }
  } else if (!toolcli::write_output("inscheck", output, out)) {
    return 1;
  }
  return failing ? 1 : 0;
}
