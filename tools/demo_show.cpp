// Prints the settings that a QVDEMO.EXE holds (default: the one in the
// current directory), as the demonstration product would use them.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/pc_charset.h"
#include "demo_product.h"
#include "tool_cli.h"

namespace {

// toolcli::answer prints from this text when the command line asks for something other than work.
// The exit statuses listed here must agree with the returns of main: 0 at its end, 1 for each file
// error, 2 for a wrong command line.
const char kHelp[] =
    "Usage: demo_show [FILE]\n"
    "       demo_show --help | --version\n"
    "Prints the settings that the demonstration product's program file FILE\n"
    "(default: QVDEMO.EXE in the current directory) holds: terminal, printer,\n"
    "owner and lines per page, as the product would use them.\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "Exit status: 0 shown, 1 a file that cannot be read or is no QVDEMO program\n"
    "file, 2 a wrong command line.\n"
    "Example: demo_show QVDEMO.EXE\n";

// Gives one item per byte, each followed by a blank, so 1Bh 5Bh 48h becomes "ESC [ H ". The loop
// variable is unsigned so that a byte from 80h up prints as two hex digits instead of a
// sign-extended number. An empty sequence gives "(none)".
std::string readable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char buf[8];
    if (c == 0x1b) {
      out += "ESC ";
    } else if (c < 0x20 || c >= 0x7f) {
      std::snprintf(buf, sizeof buf, "%02Xh ", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
      out += ' ';
    }
  }
  return out.empty() ? "(none)" : out;
}

// Cuts the padding blanks at both ends: for "  ANSI  " b is 2 and e is 5, so 4 characters from
// position 2 remain. A field of nothing but blanks makes both searches fail, which the test on b
// catches before the subtraction.
std::string trimmed(const std::string& s) {
  auto b = s.find_first_not_of(' ');
  auto e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// A name as the product shows it: on a terminal, in the PC's shapes on a
// UTF-8 one (a control byte too, as on the PC's screen) and with control
// bytes as ^X on another, as the installer writes texts; elsewhere the bytes
// as they stand.
std::string shown(const std::string& name) {
  static const bool tty = isatty(STDOUT_FILENO) == 1;
  if (!tty) return name;
  static const bool utf8 = pccharset::locale_is_utf8();
  std::string out;
  for (unsigned char c : name) out += pccharset::terminal_form(c, utf8).view();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (const toolcli::Ask ask = toolcli::asked(argc, argv); ask != toolcli::Ask::kWork)
    return toolcli::answer(ask, "demo_show", kHelp);
  if (argc > 2 || (argc == 2 && (argv[1][0] == '\0' || toolcli::is_option(argv[1])))) {
    std::fputs("usage: demo_show [FILE]\n(demo_show --help tells more)\n", stderr);
    return 2;
  }
  std::string path = argc > 1 ? argv[1] : "QVDEMO.EXE";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "demo_show: %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  std::string file(demo::kImageOffset + demo::kImageSize, '\0');
  std::size_t got = std::fread(file.data(), 1, file.size(), f);
  const bool failed = std::ferror(f) != 0;
  // fclose may change errno, so the cause of a failed read is kept before the file is closed.
  const int read_errno = errno;
  std::fclose(f);
  if (failed) {
    std::fprintf(stderr, "demo_show: %s: %s\n", path.c_str(), std::strerror(read_errno));
    return 1;
  }
  // A file shorter than 80h + 200h = 640 bytes is refused here, so the lambdas below can index
  // every setting. A longer one passes, since fread stops at 640.
  if (got != file.size() || file.compare(demo::kImageOffset + demo::kSignature, 4, "QVD4") != 0) {
    std::fprintf(stderr, "demo_show: %s: not a QVDEMO program file\n", path.c_str());
    return 1;
  }
  auto at = [&](std::uint16_t label, std::size_t n) { return file.substr(demo::kImageOffset + label, n); };
  // The count is held to the 15 bytes that a field has after its count byte: a count of 200 still
  // gives 15, and 0 gives an empty string.
  auto counted = [&](std::uint16_t label) {
    std::size_t n = static_cast<unsigned char>(file[demo::kImageOffset + label]);
    return at(static_cast<std::uint16_t>(label + 1), n > 15 ? 15 : n);
  };
  std::printf("Terminal:       %s\n", shown(trimmed(at(demo::kTerminalName, demo::kNameWidth))).c_str());
  std::printf("  clear screen: %s\n", readable(counted(demo::kClearScreen)).c_str());
  std::printf("  cursor home:  %s\n", readable(counted(demo::kCursorHome)).c_str());
  std::printf("Printer:        %s\n", shown(trimmed(at(demo::kPrinterName, demo::kNameWidth))).c_str());
  std::printf("  bold on:      %s\n", readable(counted(demo::kBoldOn)).c_str());
  std::printf("  bold off:     %s\n", readable(counted(demo::kBoldOff)).c_str());
  std::printf("Owner:          %s\n", shown(trimmed(at(demo::kOwner, demo::kOwnerWidth))).c_str());
  std::printf("Lines per page: %d\n", static_cast<unsigned char>(file[demo::kImageOffset + demo::kPageLines]));
  return 0;
}
