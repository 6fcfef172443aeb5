// The tools' command-line manners: --help and --version on standard output
// with exit status 0, a wrong command line on standard error with 2, a file
// that fails as "PROGRAM: FILE: reason" with 1; for the author tools, options
// anywhere, "--", -h, and "-" for standard input and output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using testsupport::bin_path;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::run_program;

// Each name here is held to the help and version test below, so a tool added to the list must
// follow the same wording.
const char* const kTools[] = {"insdis", "insasm", "inscheck", "make_demo", "demo_show"};
// These also take -h, which may stand after a file name; the last loop of the dash test runs them.
const char* const kAuthorTools[] = {"insdis", "insasm", "inscheck"};

// Sets no standard input and no child set-up, so a test that needs either calls run_program
// itself. An empty dir is for runs that use no files.
RunResult run(const std::string& tool, std::vector<std::string> args, const std::string& dir = "") {
  return run_program(bin_path(tool), RunOptions{.args = std::move(args), .dir = dir});
}

TEST(ToolCli, HelpAndVersionGoToStandardOutput) {
  // The copy into a std::string is needed: "Usage: " + tool would not compile with two plain
  // character pointers.
  for (const std::string tool : kTools) {
    SCOPED_TRACE(tool);
    const RunResult help = run(tool, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with"; the same words further on give npos and fail.
    EXPECT_EQ(help.out.rfind("Usage: " + tool + " ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find(" --help "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find(" --version "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("Example:"), std::string::npos) << help.out;

    const RunResult version = run(tool, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out.rfind(tool + " (QV set-up kit) ", 0), 0u) << version.out;
    // Newline characters are counted, so the last of the three lines has to be ended too.
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 3);  // version, copyright, licence

    // Help that cannot be written is no success.
    RunOptions full{.args = {"--help"}};
    // Every write to /dev/full fails with ENOSPC. Output that is buffered may meet the error only
    // when it is flushed, so a tool has to check its stream at the end to give status 1 here.
    full.child_setup = [] {
      const int fd = open("/dev/full", O_WRONLY);
      if (fd >= 0) dup2(fd, STDOUT_FILENO);
    };
    EXPECT_EQ(run_program(bin_path(tool), full).exit_code, 1);
  }
}

TEST(ToolCli, WrongCommandLinesAreUsageErrors) {
  ScratchDir dir;
  // Too many arguments, an unknown option and an empty name. The empty argument counts as a wrong
  // command line, not as a folder left out.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"make_demo", {"a", "b"}},      {"make_demo", {"-x"}},           {"make_demo", {""}},
      {"demo_show", {"A.EXE", "B"}},  {"demo_show", {"--bogus"}},
  };
  for (const auto& [tool, args] : cases) {
    SCOPED_TRACE(tool + " " + testing::PrintToString(args));
    const RunResult r = run(tool, args, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    // Lower-case "usage:" marks the error on standard error; --help prints "Usage:" on standard
    // output.
    EXPECT_EQ(r.err.rfind("usage: " + tool + " ", 0), 0u) << r.err;
    // The folder starts empty and no case may write to it, so this shows that make_demo refuses
    // its arguments before it makes a file.
    EXPECT_TRUE(dir.list().empty());
  }
}

// The author tools tell what is wrong, then how to learn more.
TEST(ToolCli, AuthorToolsTellAWrongCommandLineAndWhereToLookNext) {
  ScratchDir dir;
  // Only A.INS exists. T.TXT, U.TXT and B.INS are named but never made, so a tool that opened its
  // files before judging the command line would report a missing file with status 1 instead of 2.
  dir.write("A.INS", "x");
  const struct {
    const char* tool;
    std::vector<std::string> args;
    const char* what;
  } cases[] = {
      {"insdis", {"--bogus", "A.INS"}, "unknown option '--bogus'"},
      {"insdis", {"-x", "A.INS"}, "unknown option -x"},
      {"insdis", {"A.INS", "-o"}, "option -o needs an argument"},
      {"insdis", {"A.INS", "--output"}, "option '--output' needs an argument"},
      {"insdis", {"--ascii=yes", "A.INS"}, "option '--ascii' takes no argument"},
      {"insdis", {}, "no INS file named"},
      {"insdis", {"A.INS", "B.INS"}, "one INS file at a time"},
      {"insdis", {""}, "an empty file name"},
      {"insasm", {"T.TXT"}, "no INS file to write (-o FILE.INS)"},
      {"insasm", {"-o", "A.INS"}, "no text named"},
      {"insasm", {"-o", "A.INS", "T.TXT", "U.TXT"}, "one text at a time"},
      {"insasm", {"-o", "A.INS", "-o", "B.INS", "T.TXT"}, "one INS file to write, not two"},
      {"insasm", {"--out=A.INS", "--werror", "T.TXT"}, "unknown option '--werror'"},
      {"inscheck", {}, "no INS file named"},
      {"inscheck", {"--werror"}, "no INS file named"},
      {"inscheck", {"--werror=1", "A.INS"}, "option '--werror' takes no argument"},
      {"inscheck", {"A.INS", ""}, "an empty file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + testing::PrintToString(c.args));
    const RunResult r = run(c.tool, c.args, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    // The whole of standard error is compared, quotes included: insdis with -x must give "insdis:
    // unknown option -x" and then "Try 'insdis --help'.", each on its own line.
    EXPECT_EQ(r.err, std::string(c.tool) + ": " + c.what + "\nTry '" + c.tool + " --help'.\n");
  }
  // Looked at once, after all the cases: a file left by one of them, such as B.INS, would show up
  // here.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"A.INS"});
}

// Options and files in any order, -h and --help anywhere, "--" before a file
// whose name begins with -, and "-" as standard input and output: each form
// of a tool gives what its plain form gives.
TEST(ToolCli, AuthorToolsTakeOptionsAnywhereAndDashForStandardInputAndOutput) {
  ScratchDir dir;
  const std::string text = "header \"Caf\xC3\xA9\"\nprint \"\xE2\x95\x94\"\nexit\n";  // é and a corner in UTF-8
  dir.write("T.TXT", text);
  // The same text under a name that begins with a dash, so that reading it after "--" must give
  // the same INS bytes as T.TXT.
  dir.write("-T.TXT", text);
  // The plain forms run first; their results, ins and listing, are what the cases below are
  // compared with.
  ASSERT_EQ(run("insasm", {"T.TXT", "-o", "A.INS"}, dir.path()).exit_code, 0);
  const std::string ins = dir.read("A.INS");
  // The two UTF-8 bytes C3 A9 have become the single byte 82h, so the text was converted and not
  // just copied.
  EXPECT_NE(ins.find("Caf\x82"), std::string::npos) << "the PC's byte of e acute";
  dir.write("-A.INS", ins);
  const std::string listing = run("insdis", {"A.INS"}, dir.path()).out;
  // An INS file with a finding (a warning: the status stays 0).
  dir.write("W.TXT", "header \"x\"\nprint \"Caf\\xC3\\xA9\"\nexit\n");
  ASSERT_EQ(run("insasm", {"W.TXT", "-o", "W.INS"}, dir.path()).exit_code, 0);
  const std::string finding = run("inscheck", {"W.INS"}, dir.path()).out;
  // An empty finding would look just like the result for A.INS, which has none, and the W.INS
  // cases would then prove nothing.
  ASSERT_NE(finding, "");
  // A file named "-" is no standard input: a listing of standard input may
  // replace it.
  dir.write("-", "an old listing\n");

  struct Case {
    const char* tool;
    std::vector<std::string> args;
    std::string input;  // standard input
    std::string out;    // standard output
    // Null where the case is to write no file; the result is then looked for in `out` alone.
    const char* file;   // a file it writes, and what it holds
    std::string holds;
  };
  const Case cases[] = {
      {"insasm", {"-o", "B.INS", "T.TXT"}, "", "", "B.INS", ins},
      {"insasm", {"--output=B.INS", "T.TXT"}, "", "", "B.INS", ins},
      {"insasm", {"--output", "B.INS", "--", "-T.TXT"}, "", "", "B.INS", ins},
      {"insasm", {"-o", "-", "-"}, text, ins, nullptr, ""},
      {"insdis", {"-"}, ins, listing, nullptr, ""},
      {"insdis", {"--", "-A.INS"}, "", listing, nullptr, ""},
      {"insdis", {"A.INS", "-o", "L.TXT"}, "", "", "L.TXT", listing},
      {"insdis", {"--output=-", "A.INS"}, "", listing, nullptr, ""},
      {"insdis", {"-", "-o", "./-"}, ins, "", "-", listing},
      {"inscheck", {"A.INS", "-", "--", "-A.INS"}, ins, "", nullptr, ""},
      {"inscheck", {"-o", "F.TXT", "A.INS"}, "", "", "F.TXT", ""},
      {"inscheck", {"W.INS", "--output=F.TXT"}, "", "", "F.TXT", finding},
      {"inscheck", {"-o", "-", "W.INS"}, "", finding, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + testing::PrintToString(c.args));
    const RunResult r = run_program(bin_path(c.tool), RunOptions{.args = c.args, .input = c.input, .dir = dir.path()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    if (c.file) {
      EXPECT_EQ(dir.read(c.file), c.holds);
      // Removing the file keeps the B.INS or F.TXT of one case from passing for the output of the
      // next. It also proves that the file was made where it is to be empty, as for inscheck on
      // A.INS with -o F.TXT.
      ASSERT_EQ(unlink(dir.file(c.file).c_str()), 0);
    }
  }
  for (const char* tool : kAuthorTools) {
    SCOPED_TRACE(tool);
    // Without -h, insasm would refuse this command line for want of an output file, so help has to
    // win over the other checks.
    const RunResult help = run(tool, {"A.INS", "-h"}, dir.path());
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out, run(tool, {"--help"}, dir.path()).out);
  }
}

TEST(ToolCli, FileErrorsNameTheProgramAndTheFile) {
  ScratchDir dir;
  // Four bytes that can be read but are not a program file: this failure comes from the contents,
  // not from opening the file.
  dir.write("SHORT.EXE", "QVD4");
  // make_demo names the file it could not write inside the folder it was given, and demo_show
  // without arguments looks for QVDEMO.EXE in the current folder.
  const struct {
    const char* tool;
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {"make_demo", {"NO/SUCH"}, "make_demo: NO/SUCH/QVDEMO.EXE: No such file or directory\n"},
      {"demo_show", {"MISSING.EXE"}, "demo_show: MISSING.EXE: No such file or directory\n"},
      {"demo_show", {"."}, "demo_show: .: Is a directory\n"},
      {"demo_show", {"SHORT.EXE"}, "demo_show: SHORT.EXE: not a QVDEMO program file\n"},
      {"demo_show", {}, "demo_show: QVDEMO.EXE: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + testing::PrintToString(c.args));
    const RunResult r = run(c.tool, c.args, dir.path());
    // Status 1 is for a file that fails; 2 is kept for a wrong command line.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
