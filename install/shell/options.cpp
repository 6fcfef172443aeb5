#include "shell/options.h"

#include <cerrno>
#include <cstdlib>
#include <functional>

#include "shell/startup.h"

namespace qv {

namespace {

// The value of a number option: a whole number above 0 (S of --max-seconds
// may have a fraction).
bool take_number(CommandLine& cl, const std::string& name, const std::string& value) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(value.c_str(), &end);
  const bool whole = name != "--max-seconds";
  if (errno != 0 || end == value.c_str() || *end != 0 || !(v > 0) || v > 1e15 ||
      (whole && value.find_first_not_of("0123456789") != std::string::npos)) {
    cl.error = "option " + name + " needs a number above 0, not " + value;
    return false;
  }
  if (name == "--max-runs") cl.max_runs = static_cast<std::uint64_t>(v);
  if (name == "--max-depth") cl.max_depth = static_cast<std::uint64_t>(v);
  if (name == "--max-seconds") cl.max_seconds = v;
  return true;
}

// Takes the long option A; NEXT gives the word after it ("" when there is
// none) for its value. False, with the error set, when it is wrong.
bool take_option(CommandLine& cl, const std::string& a, const std::function<std::string()>& next) {
  if (a == "--dry-run") {
    cl.dry_run = true;
  } else if (a == "--backup") {
    cl.backup = true;
  } else if (a == "--force") {
    cl.force = true;
  } else if (a == "--help") {
    cl.help = true;
  } else if (a == "--version") {
    cl.version = true;
  } else if (a == "--explore") {
    cl.explore = true;
  } else if (a == "-C") {
    const std::string dir = next();
    if (dir.empty()) {
      cl.error = "option -C needs a DIR";
      return false;
    }
    cl.directories.push_back(dir);
  } else {
    const std::size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    const bool dir = name == "--directory";
    const bool number = name == "--max-runs" || name == "--max-depth" || name == "--max-seconds";
    std::string* file = name == "--report"    ? &cl.report
                        : name == "--record"  ? &cl.record
                        : name == "--answers" ? &cl.answers
                        : name == "--undo"    ? &cl.undo
                        : name == "--graph"   ? &cl.graph
                        : dir                 ? &cl.directories.emplace_back()
                                              : nullptr;
    if (!file && !number) {
      cl.error = "unknown option " + a;
      return false;
    }
    const std::string value = eq != std::string::npos ? a.substr(eq + 1) : next();
    if (value.empty()) {
      cl.error = "option " + name + (number ? " needs a number" : dir ? " needs a DIR" : " needs a FILE");
      return false;
    }
    if (number) return take_number(cl, name, value);
    *file = value;
  }
  return true;
}

bool is_option(const std::string& a) { return a == "-C" || (a.size() > 2 && a.compare(0, 2, "--") == 0); }

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  std::vector<std::string> words, after;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options && a == "--") {
      options = false;
    } else if (options && is_option(a)) {
      // An argument of its own: its FILE is the next argument whole, blanks
      // and all.
      if (!take_option(cl, a, [&] { return i + 1 < args.size() ? args[++i] : std::string(); })) return cl;
    } else {
      for (std::string& w : split_words(a)) (options ? words : after).push_back(std::move(w));
    }
  }
  // A long option among the words of one argument is taken out too, with
  // the next word for its FILE.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--") {
      after.insert(after.begin(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    if (!is_option(words[i])) {
      cl.words.push_back(words[i]);
    } else if (!take_option(cl, words[i], [&] { return i + 1 < words.size() ? words[++i] : std::string(); })) {
      return cl;
    }
  }
  cl.words.insert(cl.words.end(), after.begin(), after.end());
  // A product named by a path: its directory is entered last, the name
  // left for the old rules (none when the path ends in '/').
  if (!cl.words.empty()) {
    std::string& product = cl.words[0];
    const std::size_t slash = product.rfind('/');
    if (slash != std::string::npos) {
      cl.product_dir = slash == 0 ? "/" : product.substr(0, slash);
      product.erase(0, slash + 1);
    }
  }
  // An exploration reads no keys and changes no file (an undo would put
  // files back on disk instead of exploring).
  if (cl.explore && (!cl.record.empty() || !cl.answers.empty() || cl.backup))
    cl.error = "--explore cannot be used with --record, --answers or --backup";
  else if (cl.explore && !cl.undo.empty())
    cl.error = "--explore cannot be used with --undo";
  return cl;
}

}  // namespace qv
