// insdis and insasm as programs: the demonstration INS file there and back,
// the errors they report and their exit status, and the files they leave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/process.h"

using testsupport::bin_path;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::run_program;

namespace {

RunResult run(const std::string& name, std::vector<std::string> args, const ScratchDir& dir) {
  RunOptions opts;
  opts.args = std::move(args);
  opts.dir = dir.path();
  return run_program(bin_path(name), opts);
}

TEST(Programs, TheDemonstrationInsFileComesBackByteForByte) {
  ScratchDir dir;
  ASSERT_EQ(run("make_demo", {dir.path()}, dir).exit_code, 0);

  const RunResult listing = run("insdis", {"QVDEMO.INS"}, dir);
  ASSERT_EQ(listing.exit_code, 0) << listing.err;
  EXPECT_EQ(listing.err, "");
  EXPECT_NE(listing.out.find("header \"QVDEMO installation file\", \"Written by make_demo\""), std::string::npos);
  EXPECT_EQ(listing.out.find(" db "), std::string::npos) << "every byte of the demonstration file is decoded";
  dir.write("QVDEMO.TXT", listing.out);

  const RunResult back = run("insasm", {"QVDEMO.TXT", "-o", "BACK.INS"}, dir);
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_EQ(back.err, "");
  EXPECT_EQ(dir.read("BACK.INS"), dir.read("QVDEMO.INS"));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"BACK.INS", "QVDEMO.EXE", "QVDEMO.INS", "QVDEMO.TXT"}));
}

// Errors name the file and the line; nothing is written, and an INS file of
// the name given keeps what it held.
TEST(Programs, InsasmReportsErrorsWithLinesAndLeavesTheOutputAlone) {
  ScratchDir dir;
  dir.write("BAD.TXT", "header \"x\"\n  jmp there\nopen 300\n");
  dir.write("OLD.INS", "old bytes");
  const RunResult r = run("insasm", {"BAD.TXT", "-o", "OLD.INS"}, dir);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "BAD.TXT:2: unknown mnemonic jmp\nBAD.TXT:3: expected a byte (0 to 255), not 300\n");
  EXPECT_EQ(dir.read("OLD.INS"), "old bytes");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"BAD.TXT", "OLD.INS"}));
}

TEST(Programs, CommandLinesAndFilesThatFail) {
  ScratchDir dir;
  dir.write("OK.TXT", "header \"x\"\nexit\n");
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
    const char* err;  // part of standard error
  };
  const Case cases[] = {
      {"insdis", {"MISSING.INS"}, 1, "insdis: MISSING.INS: No such file or directory"},
      {"insdis", {"."}, 1, "insdis: .: Is a directory"},
      {"insdis", {"OK.TXT", "-o", "./OK.TXT"}, 2, "insdis: ./OK.TXT: the listing would replace the INS file"},
      {"insasm", {"MISSING.TXT", "-o", "A.INS"}, 1, "insasm: MISSING.TXT: No such file or directory"},
      {"insasm", {"OK.TXT", "-o", "NO/SUCH/DIR.INS"}, 1, "insasm: NO/SUCH/DIR.INS: No such file or directory"},
      {"insasm", {"OK.TXT", "-o", "./OK.TXT"}, 2, "insasm: ./OK.TXT: the INS file would replace the text it is built from"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.program << " " << testing::PrintToString(c.args));
    const RunResult r = run(c.program, c.args, dir);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"OK.TXT"});
    EXPECT_EQ(dir.read("OK.TXT"), "header \"x\"\nexit\n");
  }
}

// A text far longer than the listing of any file insdis lists is refused
// unread (here a sparse file of 300 MiB), not taken into memory.
TEST(Programs, InsasmRefusesATextLongerThanAnyListing) {
  ScratchDir dir;
  dir.write("HUGE.TXT", "");
  ASSERT_EQ(truncate(dir.file("HUGE.TXT").c_str(), 300L << 20), 0);
  const RunResult r = run("insasm", {"HUGE.TXT", "-o", "A.INS"}, dir);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "insasm: HUGE.TXT: larger than 268435456 bytes, not the text of an INS file\n");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"HUGE.TXT"});
}

// The INS file is written under a temporary name, but ends with the
// permissions of the file it replaces, or those of any new file.
TEST(Programs, InsasmGivesTheInsFileTheUsualPermissions) {
  ScratchDir dir;
  dir.write("OK.TXT", "header \"x\"\nexit\n");
  dir.write("OLD.INS", "old bytes");
  ASSERT_EQ(chmod(dir.file("OLD.INS").c_str(), 0640), 0);
  auto mode_after = [&](const std::string& name) {
    RunOptions opts;
    opts.args = {"OK.TXT", "-o", name};
    opts.dir = dir.path();
    opts.child_setup = [] { umask(022); };
    EXPECT_EQ(run_program(bin_path("insasm"), opts).exit_code, 0);
    struct stat st {};
    EXPECT_EQ(stat(dir.file(name).c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode_after("NEW.INS"), 0644u);
  EXPECT_EQ(mode_after("OLD.INS"), 0640u);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"NEW.INS", "OK.TXT", "OLD.INS"}));
}

// Only a regular file is replaced. A FIFO (as a device) named as the output is
// refused and stays what it was; a symbolic link stays a link while the file it
// names gets the INS file; a link that names no file is refused rather than
// followed to create a file wherever it points.
TEST(Programs, InsasmReplacesOnlyARegularFile) {
  ScratchDir dir;
  dir.write("OK.TXT", "header \"x\"\nexit\n");
  ASSERT_EQ(run("insasm", {"OK.TXT", "-o", "WANT.INS"}, dir).exit_code, 0);
  const std::string want = dir.read("WANT.INS");
  ASSERT_EQ(mkfifo(dir.file("PIPE").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.file("SUB").c_str(), 0755), 0);
  dir.write("SUB/REAL.INS", "old bytes");
  ASSERT_EQ(symlink("SUB/REAL.INS", dir.file("LINK.INS").c_str()), 0);
  ASSERT_EQ(symlink("LINK.INS", dir.file("LINK2.INS").c_str()), 0);
  ASSERT_EQ(symlink("NOWHERE.INS", dir.file("DANGLING.INS").c_str()), 0);

  RunResult r = run("insasm", {"OK.TXT", "-o", "PIPE"}, dir);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "insasm: PIPE: not a regular file\n");
  struct stat st {};
  ASSERT_EQ(lstat(dir.file("PIPE").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  r = run("insasm", {"OK.TXT", "-o", "SUB"}, dir);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "insasm: SUB: not a regular file\n");

  r = run("insasm", {"OK.TXT", "-o", "DANGLING.INS"}, dir);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "insasm: DANGLING.INS: a symbolic link to no file\n");

  for (const char* link : {"LINK.INS", "LINK2.INS"}) {
    SCOPED_TRACE(link);
    dir.write("SUB/REAL.INS", "old bytes");
    r = run("insasm", {"OK.TXT", "-o", link}, dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(lstat(dir.file(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(dir.read("SUB/REAL.INS"), want);
  }
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"DANGLING.INS", "LINK.INS", "LINK2.INS", "OK.TXT", "PIPE", "SUB",
                                                  "WANT.INS"}));
}

// The listing goes to standard output; a full device is a failure, not a
// listing cut short in silence.
TEST(Programs, InsdisReportsAListingItCouldNotWrite) {
  ScratchDir dir;
  dir.write("A.INS", std::string(4000, '\x16'));
  RunOptions opts;
  opts.args = {dir.file("A.INS")};
  opts.child_setup = [] {
    const int full = open("/dev/full", O_WRONLY);
    if (full >= 0) dup2(full, STDOUT_FILENO);
  };
  const RunResult r = run_program(bin_path("insdis"), opts);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("insdis: standard output: No space left on device"), std::string::npos) << r.err;
}

}  // namespace

// The tools are built from the INS format module alone: no part of the
// interpreter (a handler, xcute, the fatal report, the machine) is linked in.
TEST(Programs, TheToolsHoldNoPartOfTheInterpreter) {
  for (const char* tool : {"insdis", "insasm"}) {
    SCOPED_TRACE(tool);
    RunOptions opts;
    opts.args = {"-C", bin_path(tool)};
    const RunResult nm = run_program("/usr/bin/nm", opts);
    ASSERT_EQ(nm.exit_code, 0) << nm.err;
    ASSERT_NE(nm.out.find("qv::kOpcodes"), std::string::npos) << "the opcode table is linked in";
    for (const char* part : {"qv::tok_", "qv::xcute", "qv::fatal", "qv::Machine", "qv::kHandlers", "qv::getitem"})
      EXPECT_EQ(nm.out.find(part), std::string::npos) << part;
  }
}
