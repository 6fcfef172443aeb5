// Writes the demonstration product into the directory given (default: the
// current one): QVDEMO.EXE, a program file with its factory settings, and
// QVDEMO.INS, the INS file that installs it. Run the installer there with
// `qvinstall qvdemo`; `demo_show` prints the settings the file then holds.
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "demo_product.h"
#include "support/ins_builder.h"

using testsupport::Ins;

namespace {

bool write_file(const std::string& path, const std::string& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    std::perror(path.c_str());
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  ok = std::fclose(out) == 0 && ok;
  if (!ok) std::perror(path.c_str());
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

// One choice-list entry: name, two counted patch fields, one text line.
void entry(Ins& f, std::string_view name, std::string_view a, std::string_view b, std::string_view text) {
  f.line(name).raw(counted(a)).raw(counted(b)).line(text);
}

std::string ins_file() {
  constexpr int kProduct = 1;   // text variable holding the product file's name
  constexpr int kFileBit = 1;   // patches for the file opened from text variable 1
  constexpr int kOwnerVar = 2;  // text variable: the owner's name
  constexpr int kSigVar = 10;   // numeric variable: result of the signature search
  constexpr int kLinesVar = 11;  // numeric variable: lines per page
  const std::uint16_t kNotOpened = 52;

  Ins f;
  f.header({"QVDEMO installation file", "Written by make_demo"});

  f.tok(30, {kProduct, 1}).line("QVDEMO.EXE")
      .tok(31, {kProduct})
      .tok(13, {1}).word(kNotOpened).word(1).byte(1).ref("no_file")
      .tok(41, {'Q', 'V', 'D', '4'}).word(demo::kSignature).byte(kSigVar).byte(0)
      .tok(13, {1}).word(kSigVar).word(0).byte(1).ref("no_signature");

  f.tok(22)
      .block({"        QVDEMO INSTALLATION", "", "   Choose what to set up, or press <RETURN> when done:"})
      .tok(20).block({"   A  Terminal"}).tok(3).ref("terminals").tok(27)
      .tok(20).block({"   B  Printer"}).tok(3).ref("printers").tok(27)
      .tok(20).block({"   C  Owner's name"})
      .print("\n   Your name: ")
      .tok(9, {kOwnerVar})
      .tok(23, {1}).word(demo::kOwner).bytes({demo::kOwnerWidth, kFileBit, 0, kOwnerVar})
      .tok(27)
      .tok(20).block({"   D  Lines per page", "", "   Your choice: "})
      .print("\n   Lines per page (a number such as 66, or 42H): ")
      .tok(36, {kLinesVar})
      .tok(23, {1}).word(demo::kPageLines).bytes({1, kFileBit, 1, kLinesVar})
      .tok(27)
      .tok(7)
      .tok(32)
      .print("\n   QVDEMO.EXE is set up.\n")
      .tok(52);

  f.at("no_file").print("\n   QVDEMO.EXE cannot be found in this directory.\n").tok(52);
  f.at("no_signature").print("\n   QVDEMO.EXE is not a QVDEMO program file.\n").tok(32).tok(52);

  // Choice lists: a name field and two counted patch fields per entry.
  auto list = [&](const char* label, const char* data, std::initializer_list<std::string_view> title,
                  std::uint16_t name_at, std::uint16_t first, std::uint16_t second) {
    f.at(label)
        .tok(29).ref(data)
        .block(title)
        .tok(20).word(name_at).bytes({kFileBit, demo::kNameWidth})
        .tok(23).word(first).bytes({0, kFileBit, 0})
        .tok(23).word(second).bytes({0, kFileBit, 0})
        .tok(24)
        .tok(7)
        .tok(28);
  };
  list("terminals", "terminal_data", {"   TERMINALS"}, demo::kTerminalName, demo::kClearScreen, demo::kCursorHome);
  list("printers", "printer_data", {"   PRINTERS"}, demo::kPrinterName, demo::kBoldOn, demo::kBoldOff);

  f.at("terminal_data");
  entry(f, "Plain teletype", "\r\n\r\n", "\r", "No cursor control: the screen scrolls.");
  entry(f, "ANSI screen", "\x1b[2J", "\x1b[H", "Clears with ESC [2J, homes with ESC [H.");
  entry(f, "Two-letter ESC screen", "\x1bH\x1bJ", "\x1bH", "Clears with ESC H ESC J.");
  entry(f, "Control-code screen", "\x1a", "\x1e", "Clears with Ctrl-Z, homes with Ctrl-^.");
  entry(f, "Tilde lead-in screen", "~\x1c", "~\x12", "Lead-in tilde.");
  entry(f, "Star-clear screen", "\x1b*", "\x1e", "");
  entry(f, "E-clear screen", "\x1b" "E", "\x1bH", "");
  entry(f, "Star-clear, large", "\x1b*", "\x1e", "");
  entry(f, "Star-clear, green screen", "\x1b*", "\x1e", "");
  entry(f, "E-clear, amber screen", "\x1b" "E", "\x1bH", "");
  entry(f, "Control-code, portable", "\x1a", "\x1e", "");
  entry(f, "Form-feed screen", "\x0c", "\x19", "");
  entry(f, "K-clear screen", "\x1bK", "\x1bH", "The thirteenth entry: see page 2.");
  f.byte(0x1A);

  f.at("printer_data");
  entry(f, "Plain printer", "", "", "No bold print.");
  entry(f, "Daisy wheel, overstrike", "\x1bO", "\x1b&", "Bold by striking twice.");
  entry(f, "Dot matrix, ESC E", "\x1b" "E", "\x1b" "F", "Emphasised mode.");
  entry(f, "Line printer", "", "", "");
  f.byte(0x1A);
  return f.build();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  return write_file(dir + "/QVDEMO.EXE", product()) && write_file(dir + "/QVDEMO.INS", ins_file()) ? 0 : 1;
}
