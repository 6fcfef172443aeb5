// cmake --install lays the kit out as a user finds it: the programs in bin/,
// the data folder that qvinstall --help names, the documentation.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "support/process.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::run_program;

std::string real(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

TEST(Install, LaysOutProgramsDataAndDocsUnderThePrefix) {
  ScratchDir prefix;
  RunResult r = run_program(QV_CMAKE_COMMAND, RunOptions{.args = {"--install", QV_BUILD_DIR, "--prefix", prefix.path()},
                                                         .timeout_ms = 60000});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const char* file : {"bin/qvinstall", "bin/tkxlate", "bin/insdis", "bin/insasm", "share/qvkit/QVDEMO.EXE",
                           "share/qvkit/QVDEMO.INS", "share/doc/qvkit/README.md", "share/doc/qvkit/LICENSE",
                           "share/doc/qvkit/copyright", "share/doc/qvkit/docs/ins-format.md",
                           "share/doc/qvkit/docs/qvinstall.md", "share/doc/qvkit/docs/tkxlate.md",
                           "share/doc/qvkit/bench/README.md", "share/doc/qvkit/examples/qvdemo.ins.txt"})
    EXPECT_TRUE(prefix.exists(file)) << file;
  // The manual pages go compressed, where the build found gzip.
  const auto has_page = [&](const std::string& page) { return prefix.exists(page + ".gz") || prefix.exists(page); };
  for (const char* page : {"share/man/man1/qvinstall.1", "share/man/man1/tkxlate.1", "share/man/man1/insdis.1",
                           "share/man/man1/insasm.1", "share/man/man5/instext.5", "share/man/man5/tkxlate.tbl.5"})
    EXPECT_TRUE(has_page(page)) << page;
  // The checker, with its page, whenever the tree builds it.
  if (access(testsupport::bin_path("inscheck").c_str(), X_OK) == 0) {
    EXPECT_TRUE(prefix.exists("bin/inscheck"));
    EXPECT_TRUE(has_page("share/man/man1/inscheck.1"));
  }
  // The sample table file ships whenever the tree has one.
  if (access(QV_SOURCE_DIR "/examples/TKXLATE.TBL", F_OK) == 0) {
    EXPECT_TRUE(prefix.exists("share/qvkit/TKXLATE.TBL"));
    // Where there is no copy, the installed converter reads that one.
    ScratchDir empty;
    RunResult list = run_program(prefix.file("bin/tkxlate"), RunOptions{.args = {"--list"}, .dir = empty.path()});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_TRUE(list.out.starts_with("Tables of " + real(prefix.file("share/qvkit")) + "/TKXLATE.TBL:\n"))
        << list.out;
  }

  // The installed help names the installed data folder, wherever the prefix.
  RunResult help = run_program(prefix.file("bin/qvinstall"), RunOptions{.args = {"--help"}});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find(real(prefix.file("share/qvkit")) + "."), std::string::npos) << help.out;
}

TEST(Install, TheBuildTreeHelpNamesTheBuildTreeDataFolder) {
  RunResult help = run_program(testsupport::bin_path("qvinstall"), RunOptions{.args = {"--help"}});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find(real(QV_DATA_BUILD_DIR) + "."), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
}

// A copy of the program taken away from its installation has no data
// folder: its help says so instead of naming a folder that is not there.
TEST(Install, TheHelpOfACopyWithoutItsDataFolderSaysSo) {
  ScratchDir dir;
  ASSERT_EQ(run_program("/bin/cp", RunOptions{.args = {testsupport::bin_path("qvinstall"), dir.file("qvinstall")}})
                .exit_code,
            0);
  RunResult help = run_program(dir.file("qvinstall"), RunOptions{.args = {"--help"}});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("come in the kit's data folder, but this copy of qvinstall has\nno data folder beside it.\n"),
            std::string::npos)
      << help.out;
  EXPECT_EQ(help.out.find("share/qvkit"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("Example: cp"), std::string::npos) << help.out;
}

}  // namespace
