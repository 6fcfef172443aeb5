// qvinstall: runs a product's INS file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "core/machine.h"
#include "host/console.h"
#include "shell/startup.h"

namespace {

const char* const kUsage =
    "Usage: qvinstall [PRODUCT[.ext]] [-debug|-DEBUG] [-trace|-TRACE] [-patch|-PATCH]\n"
    "Runs the INS file PRODUCT.INS, which tailors an installed product to your\n"
    "terminal, printer and preferences. Without a product name, lists the INS\n"
    "files of the current directory and asks for one.\n"
    "  -debug  show the error text and both cursors in a fatal error report\n"
    "  -trace  show every token before it runs\n"
    "  -patch  show the patches as they are written\n"
    "A drive letter d: maps to the directory in $QV_DRIVE_<D> (default: here).\n";

qv::Machine g_machine;

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("qvinstall (QV INSTALL Release 4.00)\n", stdout);
    return 0;
  }
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line.push_back(' ');
    line += argv[i];
  }
  auto console = qv::make_std_console();
  qv::Machine& m = g_machine;
  m.con = console.get();
  int status = 0;
  try {
    qv::run_install(m, qv::split_words(line));
  } catch (const qv::ProgramEnd& end) {
    status = end.status;
  }
  // Every end closes the files still open, so what was written is on disk.
  if (m.product) std::fclose(m.product);
  m.product = nullptr;
  console->flush();
  console->restore();
  return status;
}
