// The tools' command-line manners: --help and --version on standard output
// with exit status 0, a wrong command line on standard error with 2, a file
// that fails as "PROGRAM: FILE: reason" with 1.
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

const char* const kTools[] = {"insdis", "insasm", "make_demo", "demo_show"};

RunResult run(const std::string& tool, std::vector<std::string> args, const std::string& dir = "") {
  return run_program(bin_path(tool), RunOptions{.args = std::move(args), .dir = dir});
}

TEST(ToolCli, HelpAndVersionGoToStandardOutput) {
  for (const std::string tool : kTools) {
    SCOPED_TRACE(tool);
    const RunResult help = run(tool, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: " + tool + " ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("\n  --help "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\n  --version "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\nExample: " + tool + " "), std::string::npos) << help.out;

    const RunResult version = run(tool, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out.rfind(tool + " (QV set-up kit) ", 0), 0u) << version.out;
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 3);  // version, copyright, licence

    // Help that cannot be written is no success.
    RunOptions full{.args = {"--help"}};
    full.child_setup = [] {
      const int fd = open("/dev/full", O_WRONLY);
      if (fd >= 0) dup2(fd, STDOUT_FILENO);
    };
    EXPECT_EQ(run_program(bin_path(tool), full).exit_code, 1);
  }
}

TEST(ToolCli, WrongCommandLinesAreUsageErrors) {
  ScratchDir dir;
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"insdis", {"--bogus"}},        {"insdis", {"--help", "A.INS"}}, {"insasm", {"--version", "x"}},
      {"make_demo", {"a", "b"}},      {"make_demo", {"-x"}},           {"make_demo", {""}},
      {"demo_show", {"A.EXE", "B"}},  {"demo_show", {"--bogus"}},
  };
  for (const auto& [tool, args] : cases) {
    SCOPED_TRACE(tool + " " + testing::PrintToString(args));
    const RunResult r = run(tool, args, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage: " + tool + " ", 0), 0u) << r.err;
    EXPECT_TRUE(dir.list().empty());
  }
}

TEST(ToolCli, FileErrorsNameTheProgramAndTheFile) {
  ScratchDir dir;
  dir.write("SHORT.EXE", "QVD4");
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
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
