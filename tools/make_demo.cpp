// Writes the demonstration product into the directory given (default: the
// current one): QVDEMO.EXE, a program file with its factory settings, and
// QVDEMO.INS, the INS file that installs it. Run the installer there with
// `qvinstall qvdemo`; `demo_show` prints the settings the file then holds.
// The INS file is written as text in examples/qvdemo.ins.txt; the build
// assembles it with insasm and compiles its bytes in (kQvdemoIns).
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "demo_product.h"
#include "tool_cli.h"

extern const unsigned char kQvdemoIns[];
extern const std::size_t kQvdemoIns_size;

namespace {

const char kHelp[] =
    "Usage: make_demo [DIR]\n"
    "       make_demo --help | --version\n"
    "Writes a fresh demonstration product into DIR (default: the current\n"
    "directory): QVDEMO.EXE, a program file with its factory settings, and\n"
    "QVDEMO.INS, the INS file that installs it. Files of those names there\n"
    "are replaced. Run qvinstall qvdemo there; demo_show prints the settings.\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "Exit status: 0 written, 1 a file that cannot be written, 2 a wrong\n"
    "command line.\n"
    "Example: make_demo /tmp/demo && cd /tmp/demo && qvinstall qvdemo\n";

bool write_file(const std::string& path, const std::string& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "make_demo: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  int saved = errno;
  if (std::fclose(out) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) std::fprintf(stderr, "make_demo: %s: %s\n", path.c_str(), std::strerror(saved));
  return ok;
}

void put(std::string& image, std::uint16_t label, std::string_view bytes) {
  image.replace(label, bytes.size(), bytes);
}

std::string counted(std::string_view bytes) { return std::string(1, static_cast<char>(bytes.size())) + std::string(bytes); }

std::string centred(std::string_view name, int width) {
  std::string field(static_cast<std::size_t>(width), ' ');
  field.replace(static_cast<std::size_t>(width - static_cast<int>(name.size())) / 2, name.size(), name);
  return field;
}

// The program file as it leaves the factory.
std::string product() {
  std::string header(demo::kImageOffset, '\0');
  put(header, 0, "QVDEMO program file, for the installer's demonstration.\r\n\x1a");
  std::string image(demo::kImageSize, '\0');
  put(image, demo::kSignature, "QVD4");
  put(image, demo::kTerminalName, centred("Plain teletype", demo::kNameWidth));
  put(image, demo::kClearScreen, counted("\r\n\r\n"));
  put(image, demo::kCursorHome, counted("\r"));
  put(image, demo::kPrinterName, centred("Plain printer", demo::kNameWidth));
  put(image, demo::kBoldOn, counted(""));
  put(image, demo::kBoldOff, counted(""));
  put(image, demo::kOwner, std::string(demo::kOwnerWidth, ' '));
  put(image, demo::kPageLines, "\x42");  // 66
  return header + image;
}

std::string ins_file() { return std::string(reinterpret_cast<const char*>(kQvdemoIns), kQvdemoIns_size); }

}  // namespace

int main(int argc, char** argv) {
  if (const toolcli::Ask ask = toolcli::asked(argc, argv); ask != toolcli::Ask::kWork)
    return toolcli::answer(ask, "make_demo", kHelp);
  if (argc > 2 || (argc == 2 && (argv[1][0] == '\0' || toolcli::is_option(argv[1])))) {
    std::fputs("usage: make_demo [DIR]\n(make_demo --help tells more)\n", stderr);
    return 2;
  }
  std::string dir = argc > 1 ? argv[1] : ".";
  return write_file(dir + "/QVDEMO.EXE", product()) && write_file(dir + "/QVDEMO.INS", ins_file()) ? 0 : 1;
}
