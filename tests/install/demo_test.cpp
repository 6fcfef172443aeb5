// The quick start's main job: the demonstration product installed through
// the real programs, with the keys a user would type.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>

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

  // Terminal B on page 1, printer C, the owner's name, 42h lines, done.
  auto r = run_program(bin_path("qvinstall"),
                       RunOptions{.args = {"qvdemo"}, .input = "xabybcycJoe Bloggs\nd,42h\r\r", .dir = dir.path()});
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

// demo_show writes the names as the programs write PC text: the PC's shapes
// on a UTF-8 terminal (ë is 89h, ü 81h), the bytes as they stand on a pipe.
TEST(Demo, ShowWritesPcShapesOnAUtf8Terminal) {
  ScratchDir dir;
  ASSERT_EQ(run_program(bin_path("make_demo"), RunOptions{.args = {dir.path()}}).exit_code, 0);
  auto r = run_program(bin_path("qvinstall"),
                       RunOptions{.args = {"qvdemo"}, .input = "xcZo\x89 M\x81ller\n\r", .dir = dir.path()});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  testsupport::PtySession s(bin_path("demo_show"), RunOptions{.dir = dir.path(), .env = {{"LC_ALL", "C.UTF-8"}}});
  auto shown = s.wait();
  EXPECT_EQ(shown.exit_code, 0);
  EXPECT_NE(shown.out.find("Owner:          Zo\xC3\xAB M\xC3\xBCller\r\n"), std::string::npos) << shown.out;
  auto piped = run_program(bin_path("demo_show"), RunOptions{.dir = dir.path(), .env = {{"LC_ALL", "C.UTF-8"}}});
  EXPECT_NE(piped.out.find("Owner:          Zo\x89 M\x81ller\n"), std::string::npos) << piped.out;
}

TEST(Demo, ReturnAtOnceLeavesTheFactorySettings) {
  ScratchDir dir;
  ASSERT_EQ(run_program(bin_path("make_demo"), RunOptions{.args = {dir.path()}}).exit_code, 0);
  const std::string factory = dir.read("QVDEMO.EXE");
  auto r = run_program(bin_path("qvinstall"), RunOptions{.args = {"qvdemo"}, .input = "x\r", .dir = dir.path()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir.read("QVDEMO.EXE"), factory);
}

// The lines per page are one byte of the program file: the value entry for a
// byte takes nothing larger, and an answer without a number (<RETURN> alone,
// "." alone) leaves the setting as it was.
TEST(Demo, LinesPerPageTakeOnlyWhatTheProgramFileHolds) {
  struct Case {
    const char* keys;  // after D in the menu
    const char* echo;  // what the answer shows
    int stored;
  };
  const Case cases[] = {
      {"72\r", "72\n", 72},
      {",4bh\r", ",4Bh\n", 75},
      {"255\r", "255\n", 255},
      {"300\r120\r", "300\b \b\b \b\b \b120\n", 120},
      {"99999\r\r", "999\a\a\b \b\b \b\b \b", 66},
      {"\r", "", 66},
      {".\r", ".\n", 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.keys)));
    ScratchDir dir;
    ASSERT_EQ(run_program(bin_path("make_demo"), RunOptions{.args = {dir.path()}}).exit_code, 0);
    auto r = run_program(bin_path("qvinstall"),
                         RunOptions{.args = {"qvdemo"}, .input = std::string("xd") + c.keys + "\r", .dir = dir.path()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(std::string("(up to 255, such as 66; ,42 for hexadecimal): ") + c.echo), std::string::npos)
        << r.out;
    EXPECT_TRUE(r.out.ends_with("   QVDEMO.EXE is set up.\n")) << r.out;
    EXPECT_EQ(static_cast<unsigned char>(dir.read("QVDEMO.EXE").at(0x80 + 0x1B0)), c.stored);
  }
}

// Every entry's name fits the name field of its choice list, so the program
// file holds it whole: the demonstration INS file's listing says both.
TEST(Demo, EveryEntryNameFitsItsNameField) {
  ScratchDir dir;
  ASSERT_EQ(run_program(bin_path("make_demo"), RunOptions{.args = {dir.path()}}).exit_code, 0);
  auto listing = run_program(bin_path("insdis"), RunOptions{.args = {"QVDEMO.INS"}, .dir = dir.path()});
  ASSERT_EQ(listing.exit_code, 0);
  const std::regex choice(R"(\bchoice (L[0-9A-F]{4}),)");
  const std::regex field(R"(\bnamefield [0-9A-F]+h, \d+, (\d+)$)");
  const std::regex label(R"(\| (L[0-9A-F]{4}):)");
  const std::regex entry(R"re(\bentry "([^"]*)")re");
  std::map<std::string, std::size_t> width;  // entries label -> name field width
  std::string list, entries;
  int checked = 0;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, choice)) list = m[1];
    if (std::regex_search(line, m, field) && !list.empty()) width[list] = std::stoul(m[1]);
    if (std::regex_search(line, m, label)) entries = m[1];
    if (std::regex_search(line, m, entry)) {
      ASSERT_TRUE(width.contains(entries)) << line;
      EXPECT_LE(m[1].length(), width[entries]) << line;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 17);
}

}  // namespace
