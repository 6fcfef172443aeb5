// Start-up of the installer: banner, options, product name, the error
// dialogue and the chooser until an INS file opens, the header check, and the
// hand-over to xcute.
#include "shell/startup.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "core/fatal.h"
#include "core/insfile.h"
#include "core/machine.h"
#include "core/xcute.h"
#include "host/files.h"
#include "core/console.h"
#include "tokens/dispatch.h"
#include "tokens/product.h"

namespace qv {

namespace {

// 20 line ends, the title with its trailing blank, two notice lines, 18 line
// ends: the title stands in the middle of a cleared screen.
constexpr std::string_view kBanner =
    "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"
    "QV INSTALL Release 4.00 \n"
    "Tailors an installed word-processing product to your terminal,\n"
    "your printer and your preferences, as its INS file describes.\n"
    "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n";

// A writef format: the first %s takes the INS file name and the second the bare product name, so
// the two arguments must keep that order.
const char* const kNotFoundText =
    "   The file %s cannot be found.\n   This definition file contains control information used\n"
    "   by the INSTALL program and must be specified in order\n   to install the product %s.\n\n"
    "   Do you want to re-enter the product name?\n                     Enter Y or <RETURN> for Yes.\n"
    "                     Enter N for No.  ";

const char* const kIntroduction =
    "With INSTALL you can set up your terminal and printer\nfor use with Quorvane programs.  You can also change\n"
    "certain features of the program.\n\n"
    "    Would you like to continue?\n                     Enter Y or <RETURN> for Yes.\n"
    "                     Enter N for No.  ";

// Line ends that clear the screen by scrolling it away; start-up writes
// them once after the banner and twice before the chooser and the INS
// program.
constexpr int kClearLines = 26;

// What keeps start-up from opening the INS file at once, beyond the faults
// of the file-name check (NameFault).
enum StartFault : int {
  kNoProduct = 6,    // no product name on the command line
  kInsNotFound = 7,  // the INS file named cannot be opened
};

void line_ends(Machine& m, int n) {
  for (int i = 0; i < n; ++i) write_char(m, '\n');
}

// The search starts at the second word because the first is always taken as the product name. An
// option counts only in one of the two spellings given, so mixed case such as -Debug is not
// recognised.
bool has_word(const std::vector<std::string>& words, const char* a, const char* b) {
  for (std::size_t i = 1; i < words.size(); ++i)
    if (words[i] == a || words[i] == b) return true;
  return false;
}

// drive part + name part + ".INS"
void form_ins_name(Machine& m) {
  // snprintf cuts a result that is too long and still ends it with a 0 byte.
  std::snprintf(m.ins_name, sizeof m.ins_name, "%s%s.INS", m.drive, m.name);
}

// The INS file just opened: its header, then its program to the end.
[[noreturn]] void run_ins_file(Machine& m) {
  if (!read_header(m)) {
    write_str(m, "\n\nVersion mismatch in INS file.\n");
    end_program(1);
  }
  line_ends(m, 2 * kClearLines);
  xcute(m);
  end_program(0);
}

}  // namespace

std::string command_line_ins(const std::vector<std::string>& words) {
  auto m = std::make_unique<Machine>();
  if (words.empty() || filename_check(*m, words[0]) != 0) return {};
  form_ins_name(*m);
  return m->ins_name;
}

std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::string w;
  for (char c : line) {
    if (c == ' ' || c == '\t') {
      // Only non-empty words are stored, so runs of blanks and leading blanks add nothing. The
      // clear that follows gives the moved-from string a known empty state before it is filled
      // again.
      if (!w.empty()) words.push_back(std::move(w));
      w.clear();
    } else {
      w.push_back(c);
    }
  }
  // The last word has no blank after it to push it out.
  if (!w.empty()) words.push_back(std::move(w));
  return words;
}

void run_install(Machine& m, const std::vector<std::string>& words) {
  // The handlers of the tokens, unless the caller runs them its own way
  // (the explorer watches each one start).
  if (!m.handlers) m.handlers = &kHandlers;
  write_str(m, kBanner);
  key_pause(m);
  line_ends(m, kClearLines);

  reset_variables(m);
  m.debug = has_word(words, "-DEBUG", "-debug");
  m.trace = has_word(words, "-trace", "-TRACE");
  m.report_patches = has_word(words, "-patch", "-PATCH");

  // A product path that ends in '/' names a directory and no product.
  int fault = words.empty() || words[0].empty() ? kNoProduct : filename_check(m, words[0]);
  bool dialogue = fault != kNameOk;
  if (!dialogue) form_ins_name(m);

  const char* question = "";  // the question the continue step answers
  // Why the INS file could not be opened: told after the screen's text
  // when the file is there.
  FileError refused;
  for (;;) {
    if (!dialogue) {
      std::memcpy(m.cur_ins_name, m.ins_name, sizeof m.cur_ins_name);
      refused = open_ins(m, m.ins_name);
      if (!refused) run_ins_file(m);
      if (fault == kNameOk) {
        fault = kInsNotFound;
        dialogue = true;
      } else {
        writef(m, kNotFoundText, m.ins_name, m.name);
        tell_refused(m, refused);
        question = "Do you want to re-enter the product name?";
      }
    }
    if (dialogue) {
      if (fault != kNoProduct) {
        write_str(m, "  Command line error:\n\n           ");
        if (fault == kInsNotFound) write_str(m, m.ins_name);
        write_str(m, fault == kBadDrive      ? "Bad drive code."
                     : fault == kInsNotFound ? " not found."
                                             : "File name not properly formed.");
        if (fault == kInsNotFound) tell_refused(m, refused);
      }
      write_str(m, "\n\n");
      write_str(m, kIntroduction);
      question = "Would you like to continue?";
      dialogue = false;
    }
    // The continue step.
    if (!yes_no(m, {.kind = Ask::Kind::kQuestion, .title = question})) {
      write_str(m, "\n Returning you to the system...\n");
      end_program(0);
    }
    line_ends(m, 2 * kClearLines);
    choose_ins_file(m);
  }
}

void choose_ins_file(Machine& m) {
  std::vector<std::string> names;
  m.files->list_ins_files(names);  // a directory that cannot be read holds none
  if (names.size() > kChooserMax) names.resize(kChooserMax);
  if (names.empty()) {
    write_str(m, "\n\n\nThere are currently no INS files on this drive.\n");
    write_str(m, "Returning you to the system.");
    end_program(1);
  }
  write_str(m, "\n\n\nYou can INSTALL Quorvane products using any of the\n");
  write_str(m, "following INS files:\n\n");
  for (const std::string& n : names) {
    write_str(m, n);
    write_char(m, '\n');
  }
  write_char(m, '\n');
  write_str(m, "Enter the INS file you wish to select: ");
  Ask a{.kind = Ask::Kind::kInsFile};
  for (const std::string& n : names) a.items.push_back({0, n});
  filename_entry(m, m.input, std::move(a));
  const char* answer = reinterpret_cast<const char*>(m.input);
  filename_check(m, std::string_view(answer, strnlen(answer, kInputSize)));
  form_ins_name(m);
  write_str(m, "\n\n");
}

}  // namespace qv
