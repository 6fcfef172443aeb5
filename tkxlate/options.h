// The option form of the command line, beside the old positional one:
//   tkxlate --from FORM --to FORM [-o OUTPUT | --in-place] [--suffix .EXT]
//           [--yes] [-q] [FILE...]
//   tkxlate --table N [--from other --to tk | --from tk --to other] ...
//   tkxlate --list
// A command line is in this form when one of its arguments is one of these
// options (as a word of its own, or --NAME=VALUE); any other is the old form,
// whatever it holds, so that no old command line changes its meaning.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine.h"

namespace tkx {

// The forms a text can be in: the TK format, the PC character set as it
// stands (records, the 1Ah end, as option B writes it), UTF-8 text as Linux
// keeps it, and the coding of another product that a table of TKXLATE.TBL
// gives.
enum class Form { kTk, kPc, kUtf8, kOther };

struct Request {
  std::optional<Form> from;
  std::optional<Form> to;
  std::optional<int> table;
  std::optional<std::string> output;  // -o: a file, a directory, or "-"
  std::optional<std::string> suffix;
  bool in_place = false;
  bool yes = false;
  bool quiet = false;
  bool list = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> inputs;  // none: standard input ("-")
};

// What a request converts with: one of the menu's rules (with a table for
// C, D and E), or a way to or from UTF-8.
struct Conversion {
  std::variant<Rule, Utf8Way> how;
};

// Whether `args` (the arguments after the program's name) are in the option
// form.
bool is_option_form(const std::vector<std::string>& args);

// The request, or the usage error to tell (without "tkxlate: ").
std::variant<Request, std::string> parse_request(const std::vector<std::string>& args);

// The conversion a request asks for, or the usage error.
std::variant<Conversion, std::string> conversion_of(const Request& request);

// Tells a usage error on standard error ("tkxlate: WHAT" and the pointer to
// --help) and returns its exit status, 2.
int usage_error(const std::string& what);

}  // namespace tkx
