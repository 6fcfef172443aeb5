// A file that is there but cannot be opened or read is never taken for one
// that is not there: the screen's own text stays as it was, the host's
// reason follows on standard error, and the run ends with status 1. On
// files in memory with the failure injected, and on the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "ins_machine.h"
#include "shell/startup.h"
#include "support/ins_builder.h"
#include "support/process.h"

using testsupport::Ins;
using testsupport::InsMachine;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

// Each file the program opens, there and refused (EACCES on its open), and
// not there at all: the same screen and flags either way; only the refusal
// is told, on standard error, and only it ends the run with status 1.
TEST(Refusals, AFileThatIsThereButCannotBeOpenedIsToldOnStandardError) {
  struct Case {
    const char* what;
    std::function<void(Ins&)> program;  // after the header
    std::string file;                   // the file opened, as the program names it
    std::string screen;                 // the end of the screen, either way
    int absent_status;                  // the status when the file is not there
  };
  const Case cases[] = {
      {"a nested INS file", [](Ins& f) { f.op("settext", {1, 1}).line("SUB.INS").op("dofile", {1}); }, "SUB.INS",
       "dofile: file not found: SUB.INS\n", 1},
      {"the product file",
       [](Ins& f) { f.op("settext", {1, 1}).line("PROD.COM").op("open", {1}).op("prvalue", {2, 52}).op("exit"); },
       "PROD.COM", "1", 0},
      {"a copy's source",
       [](Ins& f) {
         f.op("settext", {2, 1}).line("DST.DAT").op("settext", {3, 1}).line("SRC.DAT").op("copy", {2, 3});
         f.op("prvalue", {2, 52}).op("exit");
       },
       "SRC.DAT", "1", 0},
  };
  for (const Case& c : cases) {
    for (bool there : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (there ? ", refused" : ", not there"));
      Ins f;
      f.header();
      c.program(f);
      InsMachine im(f.build());
      if (there) {
        im.mem.put(c.file, "bytes");
        im.mem.fail(qv::FileOp::kOpen, 1, EACCES);
      }
      im.run();
      EXPECT_EQ(im.end(), there ? 1 : c.absent_status);
      EXPECT_TRUE(im.out().ends_with(c.screen) || im.out().find(c.screen + "\n\n  A fatal error") != std::string::npos)
          << im.out();
      EXPECT_EQ(im.con.err, there ? "qvinstall: " + c.file + ": Permission denied\n" : "");
    }
  }
}

// The INS file of the command line and the one the chooser's answer names:
// the dialogue as for a file not there, the reason after its text.
TEST(Refusals, AnInsFileThatCannotBeReadKeepsTheDialogueAndIsTold) {
  Ins f;
  f.header().op("exit");
  const struct {
    std::vector<std::string> words;
    std::string keys;
    std::string text;  // the dialogue's text that the reason follows
  } cases[] = {
      {{"T"}, " N", "  Command line error:\n\n           T.INS not found."},
      {{}, " YT\rN", "   The file T.INS cannot be found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    InsMachine im("", c.keys);
    im.mem.put("T.INS", f.build());
    im.mem.fail(qv::FileOp::kOpen, 1, EACCES);
    EXPECT_TRUE(im.ends([&](qv::Machine& m) { qv::run_install(m, c.words); }));
    EXPECT_EQ(im.end(), 1);
    EXPECT_NE(im.out().find(c.text), std::string::npos) << im.out();
    EXPECT_EQ(im.con.err, "qvinstall: T.INS: Permission denied\n");
  }
}

void make_demo(const ScratchDir& dir) {
  ASSERT_EQ(testsupport::run_program(testsupport::bin_path("make_demo"), RunOptions{.args = {dir.path()}}).exit_code, 0);
}

// On the disk, run by a user whom the permissions refuse (nobody, when the
// tests run as root): a product file that cannot be written, a directory
// where its new copy cannot be made, an INS file that cannot be read.
TEST(Refusals, OnTheDiskTheDemoTellsWhyAndIsNotSetUp) {
  const bool root = geteuid() == 0;
  struct Case {
    const char* what;
    std::function<void(const ScratchDir&)> lock;
    std::string screen;  // found on standard output
    std::string err;
  } cases[] = {
      {"a product file that cannot be written", [](const ScratchDir& d) { ::chmod(d.file("QVDEMO.EXE").c_str(), 0444); },
       "\n   QVDEMO.EXE cannot be found in this directory.\n", "qvinstall: QVDEMO.EXE: Permission denied\n"},
      {"a directory where nothing can be made",
       [](const ScratchDir& d) {
         ::chmod(d.file("QVDEMO.EXE").c_str(), 0666);
         ::chmod(d.path().c_str(), 0555);
       },
       "\nCannot write QVDEMO.EXE: Permission denied\n\n   QVDEMO.EXE could not be written: it is not set up.\n", ""},
      {"an INS file that cannot be read", [](const ScratchDir& d) { ::chmod(d.file("QVDEMO.INS").c_str(), 0); },
       "           qvdemo.INS not found.", "qvinstall: qvdemo.INS: Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    make_demo(dir);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(dir.file("QVDEMO.INS").c_str(), 0644);
    c.lock(dir);
    RunOptions run{.args = {"qvdemo"}, .input = "xabybcycJoe\nd66\r\rN", .dir = dir.path()};
    if (root) {
      run.child_setup = [] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(99);
      };
    }
    const RunResult r = testsupport::run_program(testsupport::bin_path("qvinstall"), run);
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find(c.screen), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("is set up."), std::string::npos);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
