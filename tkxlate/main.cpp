// tkxlate: converts a text file between the extended character set, TK
// format and the codings of other ZR products (see docs/tkxlate.md).
#include "console.h"
#include "shell.h"

int main(int argc, char** argv) {
  tkx::host::open_standard_fds();
  tkx::host::install_signal_handlers();
  tkx::HostConsole console;
  tkx::Shell shell(console);
  int status = shell.run(tkx::command_tail(argc, argv));
  console.close();
  return status;
}
