// tkxlate: converts a text file between the extended character set, TK
// format and the codings of other ZR products (see docs/tkxlate.md).
#include <algorithm>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "common/data_folder.h"
#include "common/kit_version.h"
#include "batch.h"
#include "console.h"
#include "options.h"
#include "shell.h"

namespace {

// Builds the help text from a fixed head, a middle that depends on `data_folder`, and a fixed
// tail. An empty `data_folder` stands for no folder at all, so the sentence then ends "then in the
// data folder (this copy has none)."; otherwise the path itself stands there.
std::string usage(const std::string& data_folder) {
  // The head is wrapped in std::string because two string literals cannot be joined with +; each +
  // after it then appends to a string.
  return std::string(
             "Usage: tkxlate --from FORM --to FORM [-o OUTPUT | --in-place] [OPTION...] [FILE...]\n"
             "       tkxlate --table N [--from other --to tk | --from tk --to other] [OPTION...] [FILE...]\n"
             "       tkxlate --list\n"
             "       tkxlate [INPUT [OUTPUT [OPTION [TABLE]]]]\n"
             "       tkxlate --help | --version\n"
             "Converts text between the TK format, the PC character set and UTF-8, and\n"
             "through the tables of TKXLATE.TBL between the TK format and other codings.\n"
             "  -f, --from FORM    the form of the FILEs, and of the results:\n"
             "  -t, --to FORM        tk     the TK format (7-bit, escape sequences)\n"
             "                       pc     the PC's 8-bit character set, in 128-byte records\n"
             "                       utf8   UTF-8 text as Linux keeps it (LF line ends)\n"
             "                       other  another product's coding, with --table\n"
             "      --table N      through table N of TKXLATE.TBL: alone, every byte (the\n"
             "                     menu's E); --from other --to tk is C, --from tk --to other D\n"
             "  -o, --output OUT   the result of the one FILE, or the directory for the\n"
             "                     results (each named after its FILE); - is standard output,\n"
             "                     where the results go without -o, --suffix or --in-place\n"
             "      --suffix .EXT  each result named after its FILE with the extension .EXT,\n"
             "                     beside it (or in the directory of -o)\n"
             "      --in-place     each FILE replaced by its result\n"
             "  -y, --yes          replace existing results without asking\n"
             "  -q, --quiet        no progress lines\n"
             "      --list         the tables of TKXLATE.TBL, and which file that is\n"
             "A FILE - (or none) is standard input. With results on standard output, every\n"
             "message goes to standard error. TKXLATE.TBL is looked for in the current\n"
             "directory, then in ") +
         (data_folder.empty() ? std::string("the data folder (this copy has none)") : data_folder) +
         ".\n"
         "Without those options: INPUT is converted into OUTPUT with OPTION and TABLE,\n"
         "and what they leave out is asked for; with no argument at all, a menu.\n"
         "  OPTION  A  extended character set (pc) -> TK format\n"
         "          B  TK format -> extended character set (pc)\n"
         "          C  other ZR products -> TK format, through a table\n"
         "          D  TK format -> other ZR products, through a table read backwards\n"
         "          E  full character set conversion, byte for byte through a table\n"
         "          F  exit\n"
         "Exit status: 0 done, 1 error, 2 wrong options, 3 the input ended before the\n"
         "program did.\n"
         "Examples: tkxlate --from tk --to utf8 -o letter.txt letter.tk\n"
         "          tkxlate --from utf8 --to tk --yes -o letter.tk letter.txt\n"
         "          tkxlate letter.txt letter.tk c 5\n";
}

// Returns an exit status, not a bool: 0 when the flush succeeds, 1 when it fails. Flushing here
// brings out an error in writing the buffered text while the status can still be chosen; at exit
// it would be too late.
int print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// The option form: parse, check, run.
int option_form(const std::vector<std::string>& args, const std::string& data_folder) {
  // The variant holds either the request or the text of an error. The error is tested first and
  // returned on, so the std::get below cannot throw.
  std::variant<tkx::Request, std::string> parsed = tkx::parse_request(args);
  if (const std::string* e = std::get_if<std::string>(&parsed)) return tkx::usage_error(*e);
  const tkx::Request& request = std::get<tkx::Request>(parsed);
  // Help and version are answered before the descriptors and signal handlers are set up and before
  // the conversion is checked. With both set, help wins.
  if (request.help) return print(usage(data_folder));
  if (request.version) return print(qvkit::version_text("tkxlate", "TKXLATE V1.1"));
  // Both calls come before the first work on files, so that the handlers stand before a temporary
  // output file can exist that a signal would have to delete.
  tkx::host::open_standard_fds();
  tkx::host::install_signal_handlers();
  // Tested before conversion_of(), so that a listing does not depend on a valid choice of forms.
  if (request.list) return tkx::list_tables(data_folder);
  // A second check: a request that parsed well may still describe no conversion, and its message
  // then takes the same way out through usage_error().
  std::variant<tkx::Conversion, std::string> conversion = tkx::conversion_of(request);
  if (const std::string* e = std::get_if<std::string>(&conversion)) return tkx::usage_error(*e);
  return tkx::run_batch(request, std::get<tkx::Conversion>(conversion), data_folder);
}

}  // namespace

// Picks one of two command lines, the option form or the older one run by the shell, and returns
// its status. `args` leaves out the program name: an argc of 3 gives argv[1] and argv[2], and an
// argc of 0 gives an empty list, since std::min keeps the start from passing the end.
int main(int argc, char** argv) {
  // Each argument is one name or word, as the shell split the command line.
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  // Fetched once and handed to whichever form runs, so that the help text and the table search
  // name the same folder.
  const std::string data_folder = qvkit::data_folder();
  if (tkx::is_option_form(args)) return option_form(args, data_folder);
  // --help and --version act only as the one argument of the old command
  // line; anywhere else they are a file name or an option letter.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) {
    // The size is tested before args[0] is read, as `args` may be empty here.
    return print(args[0] == "--help" ? usage(data_folder) : qvkit::version_text("tkxlate", "TKXLATE V1.1"));
  }

  // The same set-up, in the same order, as in option_form(), done before the console is made.
  tkx::host::open_standard_fds();
  tkx::host::install_signal_handlers();
  tkx::HostConsole console;
  // Made after the console it is given, and therefore destroyed before it.
  tkx::Shell shell(console, data_folder);
  // The status is kept in a variable so that the console can be closed between the end of the run
  // and the return.
  int status = shell.run(args);
  console.close();
  return status;
}
