// The sample examples/TKXLATE.TBL: its tables say what their titles promise
// (checked against the PC character set's shapes), and the program converts
// with it, there and back.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/pc_charset.h"
#include "engine.h"
#include "fakes.h"
#include "messages.h"
#include "support/process.h"
#include "table.h"

namespace tkx {
namespace {

using testing::MemorySource;
using testing::ScriptedConsole;
using testsupport::bin_path;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchDir;

std::string sample() {
  std::ifstream in(QV_EXAMPLES_DIR "/TKXLATE.TBL", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TranslationTable built(int number, bool reversed = false) {
  MemorySource src(sample());
  ScriptedConsole con("");
  TranslationTable t{};
  set_up_table(con, src, "TKXLATE.TBL", reversed, number, t);
  return t;
}

TEST(SampleTable, TablesHoldWhatTheirTitlesSay) {
  const std::string file = sample();
  ASSERT_FALSE(file.empty());
  for (char c : file) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "plain ASCII, LF line ends";
  MemorySource src(file);
  TableReader r(src);
  std::vector<TableInfo> tables = scan_tables(r);
  ASSERT_EQ(tables.size(), 4u);
  // The list writes a title straight after its number: each begins with a
  // blank.
  EXPECT_TRUE(tables[0].title.starts_with(" PC set -> ISO-8859-1 (E); 75 unmapped"));
  EXPECT_TRUE(tables[1].title.starts_with(" ISO-8859-1 -> PC character set"));
  EXPECT_TRUE(tables[2].title.starts_with(" PC character set -> plain 7-bit ASCII"));
  EXPECT_TRUE(tables[3].title.starts_with(" Letters rotated by 13"));

  // 1: every PC byte whose shape Latin-1 has, to that Latin-1 byte, and no
  // other; 2 is 1 read backwards.
  // The title's count is that of the bytes 80h-FFh without one.
  TranslationTable to_latin1 = built(1);
  int unmapped = 0;
  for (int b = 0; b < 256; ++b) {
    char16_t u = pccharset::kPcGlyphs[b];
    bool shared = b >= 0x80 && u >= 0xA0 && u <= 0xFF;
    EXPECT_EQ(to_latin1[static_cast<size_t>(b)], shared ? u : 0) << std::hex << b;
    if (b >= 0x80 && !shared) ++unmapped;
  }
  EXPECT_EQ(unmapped, 75);
  EXPECT_EQ(built(2), built(1, true));

  // 3: every byte 80h-FFh to a printable 7-bit character; é to e.
  TranslationTable to_ascii = built(3);
  for (int b = 0x80; b < 0x100; ++b) {
    EXPECT_GE(to_ascii[static_cast<size_t>(b)], 0x20) << std::hex << b;
    EXPECT_LT(to_ascii[static_cast<size_t>(b)], 0x7F) << std::hex << b;
  }
  EXPECT_EQ(to_ascii[0x82], 'e');
  EXPECT_EQ(to_ascii[0xC9], '+');

  // 4: the letters, 13 on, and nothing else.
  TranslationTable rot = built(4);
  EXPECT_EQ(rot['A'], 'N');
  EXPECT_EQ(rot['n'], 'a');
  int entries = 0;
  for (int b = 0; b < 256; ++b) {
    if (rot[static_cast<size_t>(b)] == 0) continue;
    ++entries;
    EXPECT_EQ(rot[rot[static_cast<size_t>(b)]], b);
  }
  EXPECT_EQ(entries, 52);
}

class SampleRun : public ::testing::Test {
 protected:
  void SetUp() override { dir.write("TKXLATE.TBL", sample()); }
  std::string convert(const std::string& text, const std::string& option, const std::string& table) {
    dir.write("in.txt", text);
    RunOptions o;
    o.args = {"in.txt", "out.txt", option, table};
    // A whole string, not the literal: GCC 12 at -O3 takes the inlined
    // assignment of a literal for an overlapping copy (false -Wrestrict).
    o.input = std::string("y");  // out.txt exists from the run before
    o.dir = dir.path();
    RunResult r = run_program(bin_path("tkxlate"), o);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return dir.read("out.txt");
  }
  ScratchDir dir;
};

TEST_F(SampleRun, ConvertsThereAndBack) {
  // PC text with its end mark, only characters Latin-1 has: "Café £5, ½".
  const std::string pc = "Caf\x82 \x9c" "5, \xab\r\n\x1a";
  const std::string latin1 = "Caf\xe9 \xa3" "5, \xbd\r\n\x1a";
  std::string out = convert(pc, "e", "1");
  EXPECT_EQ(out.substr(0, latin1.size() + 1), latin1 + "\x1a");
  EXPECT_EQ(convert(out, "e", "2").substr(0, pc.size()), pc);
  // Plain ASCII, a frame ("╔═╗") too.
  EXPECT_EQ(convert("Caf\x82 \x9c" "5, \xab \xc9\xcd\xbb\r\n\x1a", "e", "3").substr(0, 17), "Cafe L5, / +-+\r\n\x1a");

  const std::string text = "Hello, World\r\n\x1a";
  std::string tk = convert(text, "c", "4");
  EXPECT_EQ(tk.substr(0, 9), "\x1b" "U\x1c\x1b" "r\x1c\x1by\x1c");
  EXPECT_EQ(convert(tk, "d", "4").substr(0, text.size()), text);
  EXPECT_EQ(convert(convert(text, "e", "4"), "e", "4").substr(0, text.size()), text);
}

}  // namespace
}  // namespace tkx
