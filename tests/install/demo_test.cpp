// The quick start's main job: the demonstration product installed through
// the real programs, with the keys a user would type.
#include <gtest/gtest.h>

#include "support/process.h"

using testsupport::bin_path;
using testsupport::run_program;
using testsupport::RunOptions;
using testsupport::ScratchDir;

namespace {

TEST(Demo, InstallingTheDemonstrationProductPatchesItsProgramFile) {
  ScratchDir dir;
  ASSERT_EQ(run_program(bin_path("make_demo"), RunOptions{.args = {dir.path()}}).exit_code, 0);
  const std::string factory = dir.read("QVDEMO.EXE");

  // Terminal B on page 1, printer C, the owner's name, 42H lines, done.
  auto r = run_program(bin_path("qvinstall"),
                       RunOptions{.args = {"qvdemo"}, .input = "xabybcycJoe Bloggs\nd42H\n\r", .dir = dir.path()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.ends_with("   QVDEMO.EXE is set up.\n")) << r.out;

  const std::string patched = dir.read("QVDEMO.EXE");
  ASSERT_EQ(patched.size(), factory.size());
  auto show = run_program(bin_path("demo_show"), RunOptions{.dir = dir.path()});
  EXPECT_EQ(show.exit_code, 0);
  EXPECT_EQ(show.out,
            "Terminal:       ANSI screen\n"
            "  clear screen: ESC [ 2 J \n"
            "  cursor home:  ESC [ H \n"
            "Printer:        Dot matrix, ESC E\n"
            "  bold on:      ESC E \n"
            "  bold off:     ESC F \n"
            "Owner:          Joe Bloggs\n"
            "Lines per page: 66\n");
  // Nothing but the settings changed: the header and the signature stay.
  EXPECT_EQ(patched.substr(0, 0x190), factory.substr(0, 0x190));
}

TEST(Demo, ReturnAtOnceLeavesTheFactorySettings) {
  ScratchDir dir;
  ASSERT_EQ(run_program(bin_path("make_demo"), RunOptions{.args = {dir.path()}}).exit_code, 0);
  const std::string factory = dir.read("QVDEMO.EXE");
  auto r = run_program(bin_path("qvinstall"), RunOptions{.args = {"qvdemo"}, .input = "x\r", .dir = dir.path()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir.read("QVDEMO.EXE"), factory);
}

}  // namespace
