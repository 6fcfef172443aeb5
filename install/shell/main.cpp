// qvinstall: runs a product's INS file.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "core/machine.h"
#include "host/console.h"
#include "host/disk_files.h"
#include "shell/startup.h"
#include "tokens/product.h"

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

// How far from the program's own directory the data folder lies (bin/ to
// share/qvkit/ of the same installation or build tree).
#ifndef QV_BIN_TO_DATA
#define QV_BIN_TO_DATA "../share/qvkit"
#endif

// The data folder with the demonstration product and the sample table
// file, beside the directory this program was started from.
std::string data_folder() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return QV_BIN_TO_DATA;
  std::string path(exe, static_cast<std::size_t>(n));
  path.erase(path.rfind('/') + 1);
  path += QV_BIN_TO_DATA;
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) ? std::string(real) : path;
}

std::string help_text() {
  const std::string data = data_folder();
  return std::string(kUsage) + "The demonstration product (QVDEMO.EXE, QVDEMO.INS) and a sample\n" +
         "TKXLATE.TBL are in " + data + ".\n" +
         "Example: cp " + data + "/QVDEMO.* . && qvinstall qvdemo\n";
}

const char* const kVersion = "qvinstall (QV INSTALL Release 4.00)\n";

// Written when memory runs out where no fatal error number covers it (the
// chooser's name list, the console's buffers): the run cannot go on.
const char kNoMemory[] = "\n\nNot enough memory: this session cannot continue.\n";

}  // namespace

int main(int argc, char** argv) {
  // The words as the installer sees them: the arguments joined and split
  // again at blanks and tabs, since the command line knows no quoting.
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line.push_back(' ');
    line += argv[i];
  }
  const std::vector<std::string> words = qv::split_words(line);

  // --help and --version act only as the one word of the command line;
  // anywhere else they are a product name or an ignored word.
  if (words.size() == 1 && (words[0] == "--help" || words[0] == "--version")) {
    std::fputs(words[0] == "--help" ? help_text().c_str() : kVersion, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  // A file size limit makes a write fail, which the run tells and survives,
  // instead of ending the run with a product file's new copy half made.
  std::signal(SIGXFSZ, SIG_IGN);

  auto console = qv::make_std_console();
  qv::DiskFileSystem disk;
  qv::Files files(disk);
  qv::Machine m;
  m.con = console.get();
  m.files = &files;
  int status = 0;
  try {
    qv::run_install(m, words);
  } catch (const qv::ProgramEnd& end) {
    status = end.status;
  } catch (const std::bad_alloc&) {
    // What was written so far goes out first; the message itself needs no
    // memory.
    try {
      console->flush();
    } catch (const std::bad_alloc&) {
    }
    if (::write(STDOUT_FILENO, kNoMemory, sizeof kNoMemory - 1) < 0) {
      // Output errors are not looked at.
    }
    status = 1;
  }
  // Every end closes the product file still open, so what was written is on
  // disk.
  try {
    status = qv::close_product_at_end(m, status);
  } catch (const std::bad_alloc&) {
    // The file stays as it was opened.
    if (::write(STDOUT_FILENO, kNoMemory, sizeof kNoMemory - 1) < 0) {
      // Output errors are not looked at.
    }
    status = 1;
  }
  console->flush();
  console->restore();
  return status;
}
