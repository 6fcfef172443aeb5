// tkxlate: converts a text file between the extended character set, TK
// format and the codings of other ZR products (see docs/tkxlate.md).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/data_folder.h"
#include "common/kit_version.h"
#include "console.h"
#include "shell.h"

namespace {

const char* const kUsage =
    "Usage: tkxlate [INPUT [OUTPUT [OPTION [TABLE]]]]\n"
    "       tkxlate --help | --version\n"
    "Converts the text file INPUT into OUTPUT. With no argument, shows a menu,\n"
    "asks for the files and converts as many as wanted; otherwise converts one\n"
    "file and asks only for what the command line leaves out.\n"
    "  OPTION  A  extended character set -> TK format\n"
    "          B  TK format -> extended character set\n"
    "          C  other ZR products -> TK format, through a table\n"
    "          D  TK format -> other ZR products, through a table read backwards\n"
    "          E  full character set conversion, byte for byte through a table\n"
    "          F  exit\n"
    "  TABLE   the number of a table in TKXLATE.TBL (current directory), for\n"
    "          C, D and E; without it the tables are listed and one is asked for\n"
    "Exit status: 0 done, 1 error, 3 the input ended before the program did.\n"
    "Example: tkxlate letter.txt letter.tk c 5\n";


}  // namespace

int main(int argc, char** argv) {
  // Each argument is one name or word, as the shell split the command line.
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  // --help and --version act only as the one argument of the command line;
  // anywhere else they are a file name or an option letter.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) {
    std::fputs(args[0] == "--help" ? kUsage : qvkit::version_text("tkxlate", "TKXLATE V1.1").c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  tkx::host::open_standard_fds();
  tkx::host::install_signal_handlers();
  tkx::HostConsole console;
  tkx::Shell shell(console, qvkit::data_folder());
  int status = shell.run(args);
  console.close();
  return status;
}
