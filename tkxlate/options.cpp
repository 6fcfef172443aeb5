/*
 * Reads the option form of the command line in two stages. parse_request walks the words, finds
 * each option's row in one table and has take() store its value or flag in a Request;
 * conversion_of then turns the forms and table number of that Request into a rule or a UTF-8 way.
 * Usage errors travel back as strings in the variant or optional results, and only usage_error
 * writes one out.
 */
#include "options.h"

#include "console.h"

namespace tkx {

namespace {

struct OptionRow {
  const char* name;    // the long form, without "--"
  char letter;         // the short form, or 0
  bool value;          // takes a value (then take() stores it)
  bool Request::*flag;  // else the flag it sets
};

// A row has either value true and a null flag, or value false and a flag. A new row that takes a
// value also needs its own branch in take(), which otherwise drops the value without an error.
constexpr OptionRow kOptionRows[] = {
    {"from", 'f', true, nullptr},
    {"to", 't', true, nullptr},
    {"table", 0, true, nullptr},
    {"output", 'o', true, nullptr},
    {"suffix", 0, true, nullptr},
    {"in-place", 0, false, &Request::in_place},
    {"yes", 'y', false, &Request::yes},
    {"quiet", 'q', false, &Request::quiet},
    {"list", 0, false, &Request::list},
    {"help", 'h', false, &Request::help},
    {"version", 0, false, &Request::version},
};

const OptionRow* by_name(std::string_view name) {
  for (const OptionRow& s : kOptionRows) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

const OptionRow* by_letter(char letter) {
  for (const OptionRow& s : kOptionRows) {
    // A letter of 0 marks a row without a short form, so such rows are passed over.
    if (s.letter != 0 && letter == s.letter) return &s;
  }
  return nullptr;
}

// The name of a long option "--NAME" or "--NAME=VALUE".
std::string long_name(const std::string& arg) {
  // For "--to=pc" the sign is at 4, so two characters from position 2 give "to". The argument must
  // start with "--"; "--=x" gives an empty name, which matches no row.
  const size_t eq = arg.find('=');
  return arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
}

std::optional<Form> form_of(std::string_view word) {
  if (word == "tk") return Form::kTk;
  if (word == "pc") return Form::kPc;
  if (word == "utf8" || word == "utf-8") return Form::kUtf8;
  if (word == "other") return Form::kOther;
  return std::nullopt;
}

// Stores one option's value, or its flag, in the request; the usage error,
// if any.
std::optional<std::string> take(Request& r, const OptionRow& row, const std::string& value) {
  if (row.flag != nullptr) {
    r.*row.flag = true;
    return std::nullopt;
  }
  const std::string name = row.name;
  if (name == "from" || name == "to") {
    std::optional<Form> f = form_of(value);
    if (!f) return "'" + value + "' is no form (tk, pc, utf8, or other with --table)";
    (name == "from" ? r.from : r.to) = f;
  } else if (name == "table") {
    // At most three digits, so std::stoi can neither fail nor overflow: "007" gives 7 and "999" is
    // the largest. Whether the table exists is not tested here.
    if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos) {
      return "'" + value + "' is no table number";
    }
    r.table = std::stoi(value);
  } else if (name == "output") {
    if (value.empty()) return "-o needs a file or directory name";
    r.output = value;
  } else if (name == "suffix") {
    if (value.empty() || value.find('/') != std::string::npos) return "'" + value + "' is no suffix for a name";
    r.suffix = value;
  }
  return std::nullopt;
}

}  // namespace

bool is_option_form(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    // Only a two-character word counts as a short option here, so "-qy" alone does not select this
    // form, though parse_request accepts it. Help and version do not select it either.
    if (a.size() == 2 && a[0] == '-') {
      if (const OptionRow* s = by_letter(a[1]); s != nullptr && s->letter != 'h') return true;
    } else if (a.starts_with("--")) {
      const std::string name = long_name(a);
      if (const OptionRow* s = by_name(name); s != nullptr && name != "help" && name != "version") return true;
    }
  }
  return false;
}

std::variant<Request, std::string> parse_request(const std::vector<std::string>& args) {
  Request r;
  bool options_end = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is an input, standard input, and after "--" even words that begin with a dash are
    // inputs.
    if (options_end || a == "-" || !a.starts_with("-")) {
      r.inputs.push_back(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    if (a.starts_with("--")) {
      const size_t eq = a.find('=');
      const std::string name = long_name(a);
      const OptionRow* row = by_name(name);
      if (row == nullptr) return "unknown option '--" + name + "'";
      std::string value;
      if (eq != std::string::npos) {
        if (!row->value) return "--" + name + " takes no value";
        // The value may be empty, as in "--output="; take() refuses that for the options that need
        // text.
        value = a.substr(eq + 1);
      } else if (row->value) {
        if (i + 1 == args.size()) return "--" + name + " needs a value";
        // The next argument is taken whatever it looks like: "--output --yes" names the output
        // "--yes". Moving i on keeps it from being read again as an option or input.
        value = args[++i];
      }
      if (std::optional<std::string> e = take(r, *row, value)) return *e;
      continue;
    }
    // Short options, one or more in a word; one that takes a value takes
    // the rest of the word, or else the next argument.
    for (size_t k = 1; k < a.size(); ++k) {
      const OptionRow* row = by_letter(a[k]);
      if (row == nullptr) return std::string("unknown option '-") + a[k] + "'";
      std::string value;
      if (row->value) {
        // In "-qofile", q sets its flag and the loop goes on to o, which takes "file" as its
        // value.
        if (k + 1 < a.size()) {
          value = a.substr(k + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return std::string("-") + a[k] + " needs a value";
        }
        // The word is used up, so this ends the inner loop; otherwise the letters of the value
        // would be read as options.
        k = a.size();
      }
      if (std::optional<std::string> e = take(r, *row, value)) return *e;
    }
  }
  // Help and version skip the checks on combinations below, but an unknown option or bad value met
  // in the loop has already returned its error.
  if (r.help || r.version) return r;
  if (r.list) {
    if (r.from || r.to || r.table || r.output || r.suffix || r.in_place || r.yes || !r.inputs.empty()) {
      return "--list takes no other option and no file";
    }
    return r;
  }
  if (r.in_place && (r.output || r.suffix)) return "--in-place takes neither -o nor --suffix";
  // This comes after the --list check, which wants no inputs, and before the --in-place check, so
  // that --in-place without a file is refused as standard input.
  if (r.inputs.empty()) r.inputs.push_back("-");
  if (r.in_place) {
    for (const std::string& in : r.inputs) {
      if (in == "-") return "--in-place replaces files: standard input is none";
    }
  }
  return r;
}

int usage_error(const std::string& what) {
  host::write_all(2, "tkxlate: " + what + "\nTry 'tkxlate --help'.\n");
  return 2;
}

std::variant<Conversion, std::string> conversion_of(const Request& r) {
  const char* const kTableUse =
      "--table N goes alone (every byte through the table: option E), with --from other --to tk (option C) "
      "or with --from tk --to other (option D)";
  // An empty optional equals no form, so --table with only one of --from and --to, or with pc or
  // utf8, ends at the table usage error.
  if (r.table) {
    if (!r.from && !r.to) return Conversion{Rule::kE};
    if (r.from == Form::kOther && r.to == Form::kTk) return Conversion{Rule::kC};
    if (r.from == Form::kTk && r.to == Form::kOther) return Conversion{Rule::kD};
    return kTableUse;
  }
  // Past this point both forms are set, so the switches can dereference them.
  if (!r.from || !r.to) return "say which forms with --from and --to (or use --table, or --list)";
  const std::string same = "--from and --to name the same form: nothing to convert";
  switch (*r.from) {
    case Form::kTk:
      switch (*r.to) {
        case Form::kTk: return same;
        case Form::kPc: return Conversion{Rule::kB};
        case Form::kUtf8: return Conversion{Utf8Way::kFromTk};
        case Form::kOther: return kTableUse;
      }
      break;
    case Form::kPc:
      switch (*r.to) {
        case Form::kTk: return Conversion{Rule::kA};
        case Form::kPc: return same;
        case Form::kUtf8: return Conversion{Utf8Way::kFromPc};
        case Form::kOther: return kTableUse;
      }
      break;
    case Form::kUtf8:
      switch (*r.to) {
        case Form::kTk: return Conversion{Utf8Way::kToTk};
        case Form::kPc: return Conversion{Utf8Way::kToPc};
        case Form::kUtf8: return same;
        case Form::kOther: return kTableUse;
      }
      break;
    case Form::kOther:
      // Without a table number this form cannot be converted, so even "other" to "other" gets the
      // table message and not the one for equal forms.
      return kTableUse;
  }
  // Each pair of the four forms has returned above; this covers a value outside the enumeration,
  // so that the function does not end without a result.
  return kTableUse;
}

}  // namespace tkx
