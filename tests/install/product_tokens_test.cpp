// Product files (tokens 31, 32, 12, 47) and whole-file operations (2, 34,
// 35), with their status flags: on files in memory, and on the real disk
// where directories, FIFOs and links are what a case is about.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/insfile.h"
#include "format/opcodes.h"
#include "host/disk_files.h"
#include "ins_machine.h"
#include "support/ins_builder.h"
#include "support/process.h"

using testsupport::Ins;
using testsupport::pattern;
using testsupport::flags;
using testsupport::InsMachine;
using testsupport::preset_flags;
using testsupport::set_text;
using testsupport::step;

namespace {




// Returns the variable's whole 40-byte buffer, 0 bytes included, so a case can check padding and a
// leading count byte as well as the text before the first 0.
std::string var_bytes(const InsMachine& im, int v) {
  return std::string(reinterpret_cast<const char*>(im.m->text[v]), qv::kTextSize);
}

// Every test has a current directory in memory of its own: a name without a
// drive is a file there.
class ProductTest : public ::testing::Test {
 protected:
  testsupport::MemoryDir dir;
};

// A scratch directory on disk as the current directory, for what only a
// real disk holds: directories, FIFOs, links.
class ProductDiskTest : public ::testing::Test {
 protected:
  // Must stay the first member: members are initialised in declaration order, and dir binds to a
  // part of cwd.
  testsupport::ScratchCwd cwd;
  testsupport::ScratchDir& dir = cwd.dir;
  qv::DiskFileSystem disk;
};

// ---- 31 open, 32 close ----

TEST_F(ProductDiskTest, OpenFindsAnExistingFileAndNeverCreatesOne) {
  dir.write("prod.com", "product");
  ASSERT_EQ(mkdir(dir.file("SUBDIR").c_str(), 0700), 0);
  // No process opens the write end, so an open that waited for a writer would hang the test
  // instead of failing it.
  ASSERT_EQ(mkfifo(dir.file("PIPE.COM").c_str(), 0600), 0);
  struct Case {
    std::string name;
    bool opens;
    // One character for each numeric variable from 50 to 59, with '.' where the value from
    // preset_flags is still in place. "1.1....0.." thus means 50 and 52 were set to 1, 57 was set
    // to 0 and the other seven were not touched.
    std::string flags;  // 50-59 after token 31
  };
  const Case cases[] = {
      {"prod.com", true, "0.0....0.."},
      {"PROD.COM", true, "0.0....0.."},  // found whatever the case on disk
      {"MISSING.COM", false, "1.1....0.."},
      {"SUBDIR", false, "1.1....0.."},    // not a file
      {"PIPE.COM", false, "1.1....0.."},  // opened without waiting for a writer, then refused
      {"SUB/PROD.COM", false, "1.1....0.."},  // a path is refused as a missing file
      {"A*.COM", false, "1.0....1.."},    // fails the file-name check
      {"", false, "1.0....1.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ins f;
    f.header().op("open", {3}).op("exit");
    InsMachine im(f.build(), "", &disk);
    set_text(im, 3, c.name);
    // Has to come before the run: it marks every flag, so that a flag the token wrote as 0 can be
    // told from one it left alone.
    preset_flags(*im.m);
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(flags(*im.m), c.flags);
    EXPECT_EQ(im.m->product != nullptr, c.opens);
    EXPECT_EQ(im.m->fileno, 3);  // recorded whether or not the open succeeded
    EXPECT_EQ(im.out(), "");
  }
  // Names come back in byte order, capitals first. MISSING.COM is not among them, so a failed open
  // left nothing behind.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"PIPE.COM", "SUBDIR", "prod.com"}));
}

// The first open is run as a single step so that the object it made can be compared with the one
// held after the second open was refused.
TEST_F(ProductTest, OpenWhileOpenKeepsTheOpenFileAndItsNumber) {
  dir.write("ONE.COM", "1");
  dir.write("TWO.COM", "2");
  Ins f;
  f.header().op("open", {1}).op("open", {2}).op("exit");
  InsMachine im(f.build(), "", &dir.fs);
  set_text(im, 1, "ONE.COM");
  set_text(im, 2, "TWO.COM");
  ASSERT_TRUE(step(im));
  const qv::ProductFile* first = im.m->product.get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(im.run(), 2);
  // No preset here, so flags that nobody wrote read 0: the refused open raised 50 and 52.
  EXPECT_EQ(flags(*im.m), "1010000000");
  EXPECT_EQ(im.m->product.get(), first);
  // A new object could in principle sit at the old address, so the content is checked too: ONE.COM
  // holds '1' and TWO.COM holds '2'.
  EXPECT_EQ(im.m->product->read(), '1');
  // Taking the new number would send the patches meant for file 2 into file 1.
  EXPECT_EQ(im.m->fileno, 1);
}

TEST_F(ProductTest, CloseEndsTheOpenFileOrFailsWithNoneOpen) {
  dir.write("PROD.COM", "x");
  Ins f;
  f.header().op("open", {1}).op("close").op("exit");
  InsMachine im(f.build(), "", &dir.fs);
  set_text(im, 1, "PROD.COM");
  preset_flags(*im.m);
  EXPECT_EQ(im.run(), 2);
  // Both tokens ran after the preset, so this is their combined trace. The second half of the test
  // shows that close writes 50, 52, 53 and 54; the 0 in 57 is left from the open.
  EXPECT_EQ(flags(*im.m), "0.000..0..");
  EXPECT_EQ(im.m->product, nullptr);

  Ins g;
  g.header().op("close").op("exit");
  InsMachine none(g.build(), "", &dir.fs);
  preset_flags(*none.m);
  EXPECT_EQ(none.run(), 2);
  EXPECT_EQ(flags(*none.m), "1.100.....");
}

// ---- 12 fetch ----

struct FetchCase {
  std::string what;
  std::string file;       // the product file's bytes
  // Kind 0 reads text, 1 a byte, 2 a word, 3 a counted string and 4 nothing. v is the number of a
  // text variable for kinds 0 and 3, and of a numeric variable for kinds 1 and 2.
  int kind, indirect, v;
  // The position itself, or with indirect set the number of the numeric variable that holds it.
  std::uint16_t p;
  // Added to the position in 16 bits: 0xFFF4 + 0x000E is 0x10002, which wraps to 2, so the byte
  // fetched from "01234567" is '2'.
  std::uint16_t base;
  std::string flags;      // 50-59 after the fetch
  std::function<void(const InsMachine&)> check;
};

TEST_F(ProductTest, FetchReadsEachKindAtPositionPlusBase) {
  // A text variable has 40 bytes and plain text keeps one for its closing 0, so 39 of these 50 are
  // stored.
  const std::string fifty(50, 'p');
  // Here the count byte takes the first of the 40 bytes, which leaves room for 39 characters. The
  // stored count is lowered from 45 to 39 to match what is really there.
  const std::string counted45 = std::string(1, 45) + std::string(45, 'c');
  // Numeric variable 7 holds 3 for the indirect cases; text and numeric
  // variable 5 hold "old" and 99 before every case.
  const FetchCase cases[] = {
      {"text ended by its 0 byte", std::string("..He\tl\rl\no\0zz", 13), 0, 0, 5, 2, 0, "0.00...0..",
       [](const InsMachine& im) { EXPECT_EQ(im.text(5), "He\tl\rl\no"); }},
      {"text ended by a byte that is not text", "He\x80llo", 0, 0, 5, 0, 0, "0.00...0..",
       [](const InsMachine& im) { EXPECT_EQ(im.text(5), "He"); }},
      {"text of 50 printable bytes: the first 39", fifty, 0, 0, 5, 0, 0, "0.00...0..",
       [&](const InsMachine& im) { EXPECT_EQ(im.text(5), fifty.substr(0, 39)); }},
      {"text cut by the end of the file", "..abc", 0, 0, 5, 2, 0, "1.01...0..",
       [](const InsMachine& im) { EXPECT_EQ(var_bytes(im, 5), "abc" + std::string(37, '\0')); }},
      {"byte", "..\xC8", 1, 0, 5, 2, 0, "0.00...0..", [](const InsMachine& im) { EXPECT_EQ(im.m->num[5], 200); }},
      {"byte at the end of the file", "..", 1, 0, 5, 2, 0, "1.01...0..",
       [](const InsMachine& im) { EXPECT_EQ(im.m->num[5], -1); }},
      {"word, low byte first", "\x34\x12", 2, 0, 5, 0, 0, "0.00...0..",
       [](const InsMachine& im) { EXPECT_EQ(im.m->num[5], 0x1234); }},
      {"word cut after its first byte", "\x34", 2, 0, 5, 0, 0, "1.01...0..",
       [](const InsMachine& im) { EXPECT_EQ(im.m->num[5], -1); }},
      {"counted string, no 0 added", "\x03" "abc" "zz", 3, 0, 5, 0, 0, "0.00...0..",
       [](const InsMachine& im) { EXPECT_EQ(var_bytes(im, 5).substr(0, 4), "\x03" "abc"); }},
      {"counted string longer than a variable", counted45, 3, 0, 5, 0, 0, "0.00...0..",
       [](const InsMachine& im) {
         EXPECT_EQ(var_bytes(im, 5), std::string(1, 39) + std::string(39, 'c'));
         EXPECT_EQ(im.text(6), "next door");  // nothing beyond the variable
       }},
      {"counted string cut by the end of the file", "\x05" "ab", 3, 0, 5, 0, 0, "1.01...0..",
       [](const InsMachine& im) { EXPECT_EQ(var_bytes(im, 5).substr(0, 4), std::string("\x05" "ab\0", 4)); }},
      {"kind 4 reads nothing", "", 4, 0, 5, 0, 0, "0.00...0..",
       [](const InsMachine& im) {
         EXPECT_EQ(im.m->num[5], 99);
         EXPECT_EQ(im.text(5), "old");
       }},
      {"indirect: numeric variable 7 (3) plus the base offset (2)", "01234567", 1, 1, 5, 7, 2, "0.00...0..",
       [](const InsMachine& im) { EXPECT_EQ(im.m->num[5], '5'); }},
      {"the position wraps at 65536", "01234567", 1, 0, 5, 0xFFF4, 0x000E, "0.00...0..",
       [](const InsMachine& im) { EXPECT_EQ(im.m->num[5], '2'); }},
      {"beyond the end of the file", "01", 1, 0, 5, 400, 0, "1.01...0..",
       [](const InsMachine& im) { EXPECT_EQ(im.m->num[5], -1); }},
  };
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("PROD.COM", c.file);
    Ins f;
    // The print after the fetch checks the token's length: if any kind took too many or too few
    // operand bytes, the interpreter would go on at the wrong place and "|next" would not be the
    // whole output.
    f.header().op("open", {1}).op("fetch", {c.kind, c.indirect, c.v}).word(c.p).byte(0).print("|next").op("exit");
    InsMachine im(f.build(), "", &dir.fs);
    set_text(im, 1, "PROD.COM");
    set_text(im, 5, "old");
    // The next text variable acts as a guard, so that a counted string written past the end of
    // variable 5 would show.
    set_text(im, 6, "next door");
    im.m->num[5] = 99;
    im.m->num[7] = 3;
    im.m->base = c.base;
    // The open is run before the preset, so the flags compared below are those of the fetch alone.
    ASSERT_TRUE(step(im));
    preset_flags(*im.m);
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(flags(*im.m), c.flags);
    c.check(im);
    EXPECT_EQ(im.out(), "|next");
  }
}

// Position 9 is past the end of a one-byte file, so the first fetch raises 50 and 53. The second
// reads position 0 and must clear both, because the end met earlier belongs to that fetch and not
// to the open file.
TEST_F(ProductTest, FetchAfterAFailedFetchStartsAfresh) {
  dir.write("PROD.COM", "x");
  Ins f;
  f.header().op("open", {1}).op("fetch", {1, 0, 5}).word(9).byte(0).op("fetch", {1, 0, 5}).word(0).byte(0).op("exit");
  InsMachine im(f.build(), "", &dir.fs);
  set_text(im, 1, "PROD.COM");
  ASSERT_TRUE(step(im));
  ASSERT_TRUE(step(im));
  EXPECT_EQ(flags(*im.m), "1001000000");
  ASSERT_TRUE(step(im));
  EXPECT_EQ(flags(*im.m), "0000000000");
  EXPECT_EQ(im.m->num[5], 'x');
}

// With no file, a byte fetch raises 52 for the missing file and also 53, and stores the same -1 as
// a read at the end of a file.
TEST_F(ProductTest, FetchWithNoProductFileFailsAsAtTheEndOfAFile) {
  dir.write("OTHER.COM", "untouched");
  Ins f;
  f.header().op("fetch", {1, 0, 5}).word(0).byte(0).op("fetch", {4, 0, 5}).word(0).byte(0).op("exit");
  InsMachine im(f.build(), "", &dir.fs);
  im.m->num[5] = 99;
  preset_flags(*im.m);
  ASSERT_TRUE(step(im));
  EXPECT_EQ(im.m->num[5], -1);
  EXPECT_EQ(flags(*im.m), "1.11...0..");
  // Even a kind that reads nothing does not succeed without a file.
  ASSERT_TRUE(step(im));
  EXPECT_EQ(flags(*im.m), "1.10...0..");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"OTHER.COM"});
  EXPECT_EQ(dir.read("OTHER.COM"), "untouched");
}

// A read of the product file that fails (an I/O error on a file that
// opened) is no end of the file: the token can only see an end, but the
// reason is told on standard error and the run ends with status 1. The
// same for a fetch, the signature search and the screen line, and once a
// file.
TEST_F(ProductTest, AReadThatFailsIsToldNotTakenForTheEnd) {
  // Three programs that reach the product file through different tokens. They are left without an
  // ending here; the loop adds the same print and exit to each.
  Ins fetch, search, screen;
  fetch.header().op("open", {1}).op("fetch", {1, 0, 5}).word(0).byte(0).op("fetch", {1, 0, 5}).word(1).byte(0);
  search.header().op("open", {1}).op("signature").raw("QVD4").word(0).bytes({6, 0});
  screen.header().op("open", {1}).op("screen", {4});
  for (Ins* f : {&fetch, &search, &screen}) {
    // At 204 bytes the file is long enough for both fetches and for the 161 bytes of a screen
    // line, so none of these can fail for lack of data.
    dir.write("PROD.COM", "QVD4" + std::string(200, 'x'));
    // Set again for each program, after the file has been written and before the machine opens it.
    dir.fs.fail(qv::FileOp::kRead, 1, EIO);
    InsMachine im(f->print("|end").op("exit").build(), "", &dir.fs);
    set_text(im, 1, "PROD.COM");
    im.run();
    // The program itself runs on to its exit token, as the "|end" below shows; the read error
    // appears only in the final status.
    EXPECT_EQ(im.end(), 1);
    // An exact comparison, so the fetch program, which has two fetches on the same bad file, must
    // still give one line.
    EXPECT_EQ(im.con.err, "qvinstall: PROD.COM: Input/output error\n");
    EXPECT_TRUE(im.out().ends_with("|end")) << im.out();
  }
}

TEST_F(ProductTest, FetchOfACountedStringIsTracedWithThePatchFlag) {
  // The literals are split because a \x escape takes every hex digit that follows: "\x1bE" would
  // be read as one escape, not as the byte 1b and the letter E.
  dir.write("PROD.COM", "\x03" "abc" "\x02" "\x1b" "E");
  Ins f;
  f.header().op("open", {1}).op("fetch", {3, 0, 5}).word(0).byte(0).op("fetch", {3, 0, 6}).word(4).byte(0)
      .op("fetch", {0, 0, 7}).word(1).byte(0).op("exit");
  InsMachine im(f.build(), "", &dir.fs);
  set_text(im, 1, "PROD.COM");
  im.m->report_patches = true;
  EXPECT_EQ(im.run(), 2);
  // The trace shows the count byte and the characters in hex. The third fetch is of kind 0 and
  // adds no line, so only counted strings are traced.
  EXPECT_EQ(im.out(), "\nString fetched: 03 61 62 63 \nString fetched: 02 1b 45 ");
  // Read as plain text from position 1, the same bytes give "abc", ended by the 02 that is not
  // text.
  EXPECT_EQ(im.text(7), "abc");
}

TEST_F(ProductTest, FetchWithAVariableOutsideTheTablesIsFatal) {
  dir.write("PROD.COM", "abc");
  for (int kind : {0, 1, 3}) {
    SCOPED_TRACE(kind);
    Ins f;
    // The limit depends on the kind: 25 is too high for a text variable but is a valid numeric
    // one, so the byte fetch needs 70 to fall outside its table.
    f.header().op("open", {1}).op("fetch", {kind, 0, kind == 1 ? 70 : 25}).word(0).byte(0).op("exit");
    InsMachine im(f.build(), "", &dir.fs);
    set_text(im, 1, "PROD.COM");
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 1);
  }
}

// ---- 47 the screen line ----

std::string cells(std::initializer_list<std::pair<char, int>> cs, std::size_t total = 161) {
  std::string s;
  for (auto [ch, attr] : cs) {
    s += ch;
    s += static_cast<char>(attr);
  }
  s.resize(total, '\0');
  return s;
}

// In an attribute the low four bits are the foreground, the next three the background and the top
// bit blinking. The PC numbers its colours in another order than the terminal does: 0x1E is
// foreground 14, bright yellow, sent as 93, on background 1, blue, sent as 44. 0xCF has the top
// bit set, so a 5 is added. After the last cell the colours are reset and the cursor goes back to
// that cell.
TEST_F(ProductTest, ScreenLineDrawsTheCellsInTheirColours) {
  std::string full;
  for (int k = 0; k < 80; ++k) full += std::string("x\x07");
  // Takes the place of the 0 in byte 161. The drawing has to stop by count after column 80, and
  // the Z must not appear.
  full += 'Z';  // no 0 after 80 cells
  std::string all80;
  for (int k = 0; k < 80; ++k) all80 += "\x1b[25;" + std::to_string(k + 1) + "H\x1b[0;37;40mx";
  struct Case {
    std::string what, file;
    // Position 1 plus the base gives 3, past the three dots of the first case. 0xFFFE plus 2 wraps
    // to 0, the start of the file.
    std::uint16_t at;  // numeric variable 4; the base offset is 2
    std::string out;
  };
  const Case cases[] = {
      {"grey on black, bright yellow on blue, blinking bright white on red",
       "..." + cells({{'A', 0x07}, {'b', 0x1E}, {'!', 0xCF}}), 1,
       "\x1b[25;1H\x1b[0;37;40mA\x1b[25;2H\x1b[0;93;44mb\x1b[25;3H\x1b[0;97;41;5m!\x1b[0m\x1b[25;3H"},
      {"black on cyan, green on magenta, dark grey on brown",
       cells({{'1', 0x30}, {'2', 0x52}, {'3', 0x68}}), 0xFFFE,
       "\x1b[25;1H\x1b[0;30;46m1\x1b[25;2H\x1b[0;32;45m2\x1b[25;3H\x1b[0;90;43m3\x1b[0m\x1b[25;3H"},
      {"control and graphics bytes as the PC's glyphs, never as control codes",
       cells({{'\x1b', 0x07}, {'\x07', 0x07}, {'\xb3', 0x07}, {'\x0a', 0x07}}), 0xFFFE,
       "\x1b[25;1H\x1b[0;37;40m\xe2\x86\x90\x1b[25;2H\x1b[0;37;40m\xe2\x80\xa2\x1b[25;3H\x1b[0;37;40m\xe2\x94\x82"
       "\x1b[25;4H\x1b[0;37;40m\xe2\x97\x99\x1b[0m\x1b[25;4H"},
      {"80 cells and no end", full, 0xFFFE, all80 + "\x1b[0m\x1b[25;80H"},
      {"first character 0: nothing", cells({{'\0', 0x07}, {'A', 0x07}}), 0xFFFE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("PROD.COM", c.file);
    Ins f;
    f.header().op("open", {1}).op("screen", {4}).op("exit");
    InsMachine im(f.build(), "", &dir.fs);
    set_text(im, 1, "PROD.COM");
    // Numeric variables are signed 16-bit, so 0xFFFE is stored as -2 and still has to work as an
    // unsigned position.
    im.m->num[4] = static_cast<std::int16_t>(c.at);
    im.m->base = 2;
    ASSERT_TRUE(step(im));
    preset_flags(*im.m);
    // Raised by hand so that the test shows a successful screen line clearing an earlier failure,
    // even when there is nothing to draw.
    im.m->num[qv::kFailure] = 1;
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.out(), c.out);
    EXPECT_EQ(flags(*im.m), "0.........");
  }
}

// NO_COLOR: the same cells at the same places, without their colours.
TEST_F(ProductTest, ScreenLineWithoutColours) {
  dir.write("PROD.COM", cells({{'A', 0x07}, {'\xc9', 0x1E}}));
  Ins f;
  f.header().op("open", {1}).op("screen", {4}).op("exit");
  InsMachine im(f.build(), "", &dir.fs);
  // Set on the console before the run. The cursor moves and the glyph for 0xC9 stay; the colour
  // codes and the closing reset go.
  im.con.colour = false;
  set_text(im, 1, "PROD.COM");
  EXPECT_EQ(im.run(), 2);
  EXPECT_EQ(im.out(), "\x1b[25;1HA\x1b[25;2H\xe2\x95\x94\x1b[25;2H");
}

TEST_F(ProductTest, ScreenLineShortOfABlockShowsNothing) {
  // One byte short of the 161 that are read. The A and the 0 after it would be enough to draw
  // from, but an incomplete block is not used at all.
  dir.write("PROD.COM", cells({{'A', 7}}, 160));
  for (bool open : {true, false}) {
    SCOPED_TRACE(open);
    Ins f;
    f.header();
    if (open) f.op("open", {1});
    f.op("screen", {4}).op("exit");
    InsMachine im(f.build(), "", &dir.fs);
    set_text(im, 1, "PROD.COM");
    if (open) {
      // Gets the open out of the way before the preset, so both rounds compare the flags of the
      // screen token alone.
      ASSERT_TRUE(step(im));
    }
    preset_flags(*im.m);
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.out(), "");
    EXPECT_EQ(flags(*im.m), "...1......");  // the failure flag untouched
  }
}

// ---- 2 copy ----

TEST_F(ProductTest, CopyMakesAWholeCopy) {
  // The sizes cover an empty file, one byte, both sides of 1024, an exact multiple of it and a
  // longer file that is not a multiple, where a copy made in blocks is most likely to lose or
  // repeat its tail.
  for (std::size_t size : {0u, 1u, 1023u, 1024u, 1025u, 2048u, 5000u}) {
    SCOPED_TRACE(size);
    dir.write("src.dat", pattern(size));
    dir.write("DST.DAT", std::string(7000, 'o'));  // longer than the copy: emptied first
    Ins f;
    // The destination comes first: variable 1 names the new file and variable 2 the source.
    f.header().op("copy", {1, 2}).op("exit");
    InsMachine im(f.build(), "", &dir.fs);
    set_text(im, 1, "DST.DAT");
    set_text(im, 2, "SRC.DAT");
    preset_flags(*im.m);
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(flags(*im.m), "000000.0..");
    EXPECT_EQ(dir.read("DST.DAT"), pattern(size));
    EXPECT_EQ(dir.read("src.dat"), pattern(size));
  }
}

// Flag 52 stands for a source that cannot be used, 51 for a destination that cannot, including one
// that is the source itself, and 57 for a name that fails the check.
TEST_F(ProductDiskTest, CopyFailuresLeaveTheirFlagAndSpareTheFiles) {
  ASSERT_EQ(mkdir(dir.file("SUBDIR").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(dir.file("PIPE.DAT").c_str(), 0600), 0);
  struct Case {
    // a is the destination and b the source, in the order of the token's operands.
    std::string what, a, b, flags;
  };
  const Case cases[] = {
      {"missing source", "DST.DAT", "NONE.DAT", "101000.0.."},
      {"source is a FIFO", "DST.DAT", "PIPE.DAT", "101000.0.."},
      {"source is a directory", "DST.DAT", "SUBDIR", "101000.0.."},
      {"same file by another case", "src.dat", "SRC.DAT", "110000.0.."},
      {"same file through a link", "LINK.DAT", "SRC.DAT", "110000.0.."},
      {"destination is a directory", "SUBDIR", "SRC.DAT", "110000.0.."},
      {"destination refused", "SUBDIR/X.DAT", "SRC.DAT", "110000.0.."},
      {"bad destination name", "D?T.DAT", "SRC.DAT", "100000.1.."},
      {"bad source name", "DST.DAT", "S[C.DAT", "100000.1.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("src.dat", "source bytes");
    dir.write("DST.DAT", "old destination");
    // link() fails if the name exists, so the old link goes first. Making it anew each round keeps
    // it on the current src.dat.
    unlink(dir.file("LINK.DAT").c_str());
    ASSERT_EQ(link(dir.file("src.dat").c_str(), dir.file("LINK.DAT").c_str()), 0);
    Ins f;
    f.header().op("copy", {1, 2}).op("exit");
    InsMachine im(f.build(), "", &disk);
    set_text(im, 1, c.a);
    set_text(im, 2, c.b);
    preset_flags(*im.m);
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(flags(*im.m), c.flags);
    // This matters most in the two same-file cases: emptying the destination before noticing that
    // it is the source would destroy the only copy.
    EXPECT_EQ(dir.read("src.dat"), "source bytes");
    EXPECT_EQ(dir.read("DST.DAT"), "old destination");
  }
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"DST.DAT", "LINK.DAT", "PIPE.DAT", "SUBDIR", "src.dat"}));
}

TEST_F(ProductTest, CopyToADriveGoesToItsDirectory) {
  dir.fs.map_drive('B', "/b");
  dir.write("SRC.DAT", "bytes");
  Ins f;
  f.header().op("copy", {1, 2}).op("exit");
  InsMachine im(f.build(), "", &dir.fs);
  // The lower-case letter must find the drive that was mapped as 'B'.
  set_text(im, 1, "b:COPY.DAT");
  set_text(im, 2, "SRC.DAT");
  EXPECT_EQ(im.run(), 2);
  EXPECT_EQ(im.m->num[qv::kFailure], 0);
  EXPECT_EQ(dir.read("/b/COPY.DAT"), "bytes");
  EXPECT_FALSE(dir.exists("COPY.DAT"));
}

// A destination that cannot take the whole copy (a full disk): the copy
// stops and says so.
TEST_F(ProductTest, CopyThatCannotWriteItAllSetsTheWriteErrorFlag) {
  dir.write("SRC.DAT", pattern(5000));
  Ins f;
  f.header().op("copy", {1, 2}).op("exit");
  InsMachine im(f.build(), "", &dir.fs);
  set_text(im, 1, "DST.DAT");
  set_text(im, 2, "SRC.DAT");
  preset_flags(*im.m);
  // Called after SRC.DAT is written, so the limit hits the copy: it gets 1500 of its 5000 bytes
  // out before the writes fail.
  dir.fs.full_after(1500);
  EXPECT_EQ(im.run(), 2);
  EXPECT_EQ(flags(*im.m), "100010.0..");
  // The incomplete DST.DAT is removed, so a later step cannot take it for a good copy.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"SRC.DAT"});
}

// ---- 34 delete, 35 rename ----

TEST_F(ProductDiskTest, DeleteRemovesOneFile) {
  ASSERT_EQ(mkdir(dir.file("SUBDIR").c_str(), 0700), 0);
  struct Case {
    std::string name, flags;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"OLD.DAT", "0......00.", {"SUBDIR", "keep.dat"}},
      {"KEEP.DAT", "0......00.", {"OLD.DAT", "SUBDIR"}},  // found whatever the case on disk
      {"NONE.DAT", "1......01.", {"OLD.DAT", "SUBDIR", "keep.dat"}},
      {"SUBDIR", "1......01.", {"OLD.DAT", "SUBDIR", "keep.dat"}},
      {"*.DAT", "1......10.", {"OLD.DAT", "SUBDIR", "keep.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are put back every round, since the first two cases each remove one of them.
    dir.write("OLD.DAT", "o");
    dir.write("keep.dat", "k");
    Ins f;
    f.header().op("delete", {1}).op("exit");
    InsMachine im(f.build(), "", &disk);
    set_text(im, 1, c.name);
    preset_flags(*im.m);
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(flags(*im.m), c.flags);
    EXPECT_EQ(dir.list(), c.left);
  }
}

// A replaced target keeps its spelling on disk, "b.dat", while a new one takes the name as given,
// "B.DAT". Flag 59 reports a failed rename and 57 a bad name.
TEST_F(ProductTest, RenameReplacesTheTargetOrLeavesItAsItWas) {
  struct Case {
    std::string what;
    bool a_exists, b_exists;
    std::string a, b, flags;
    std::vector<std::string> left;
    std::string b_holds;  // what the file named B (on disk: "b.dat" or "B.DAT") holds afterwards
  };
  const Case cases[] = {
      {"to a new name", true, false, "A.DAT", "B.DAT", "0......0.0", {"B.DAT"}, "from a"},
      {"over an existing file", true, true, "A.DAT", "B.DAT", "0......0.0", {"b.dat"}, "from a"},
      {"of a missing file", false, true, "A.DAT", "B.DAT", "1......0.1", {"b.dat"}, "old b"},
      {"bad new name", true, true, "A.DAT", "B;DAT", "1......1.0", {"a.dat", "b.dat"}, "old b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The directory in memory lives as long as the test, so what the previous case left has to be
    // cleared before this one sets up its files.
    for (const std::string& n : dir.list()) dir.fs.remove("./" + n);
    if (c.a_exists) dir.write("a.dat", "from a");
    if (c.b_exists) dir.write("b.dat", "old b");
    Ins f;
    f.header().op("rename", {1, 2}).op("exit");
    InsMachine im(f.build(), "", &dir.fs);
    set_text(im, 1, c.a);
    set_text(im, 2, c.b);
    preset_flags(*im.m);
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(flags(*im.m), c.flags);
    EXPECT_EQ(dir.list(), c.left);
    // In every case the file named B sorts last in the list, whichever way it is spelled.
    EXPECT_EQ(dir.read(c.left.back()), c.b_holds);
  }
}

// ---- file operations in a loop ----

// A loop that works on files without reading a key: every file operation,
// and every block a copy moves, counts against the tokens allowed between
// two key reads, so the loop ends as an endless loop long before it could
// run for hours. Each round is the body and two tokens of loop.
TEST_F(ProductTest, FileOperationsCountAgainstTheEndlessLoopGuard) {
  struct Case {
    std::string what;
    std::function<void(Ins&)> body;
    std::size_t source;  // bytes of SRC.DAT
    int rounds;
    std::uint32_t allowance;
    bool endless;
  };
  const auto copy = [](Ins& f) { f.op("copy", {1, 2}); };
  const Case cases[] = {
      {"copies of a small file", copy, 100, 200, 1u << 20, false},
      {"copies of 100 KB: every block counts", copy, 100 * 1024, 200, 1u << 20, true},
      {"copies of 100 KB with the full allowance", copy, 100 * 1024, 200, qv::kStepsPerKey, false},
      {"renames back and forth", [](Ins& f) { f.op("rename", {2, 3}).op("rename", {3, 2}); }, 100, 200, 1u << 20, true},
      {"opens and closes", [](Ins& f) { f.op("open", {2}).op("close"); }, 100, 300, 1u << 20, true},
      {"deletes of a missing file", [](Ins& f) { f.op("delete", {3}); }, 100, 300, 1u << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("SRC.DAT", pattern(c.source));
    Ins f;
    f.header().at("loop");
    c.body(f);
    // The two loop tokens count the rounds and jump back to "loop" until c.rounds is reached; only
    // then is "|done" printed.
    f.op("arith", {0, 1, '+'}).word(0).word(1).op("jumpif", {1}).word(0).word(static_cast<std::uint16_t>(c.rounds))
        .byte(2)
        .ref("loop").print("|done").op("exit");
    InsMachine im(f.build(), "", &dir.fs);
    set_text(im, 1, "DST.DAT");
    set_text(im, 2, "SRC.DAT");
    set_text(im, 3, "OTHER.DAT");
    // Replaces the machine's own allowance, so that the guard trips after a short run. No key is
    // read in the loop, so nothing refills it.
    im.m->steps_left = c.allowance;
    im.m->debug = 1;
    EXPECT_EQ(im.run(), c.endless ? -1 : 2);
    EXPECT_EQ(im.out().find("  Error: Endless loop.\n") != std::string::npos, c.endless) << im.out().substr(0, 300);
    EXPECT_EQ(im.out().find("|done") != std::string::npos, !c.endless);
    // The guard may stop the program between the two renames, so the file can be under either
    // name, but it must not be lost.
    EXPECT_TRUE(dir.exists("SRC.DAT") || dir.exists("OTHER.DAT"));
  }
}

}  // namespace
