// The patch list and its writer, patch_ (23), the range writer (6) and the
// signature search (41), on product files in a scratch directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/insfile.h"
#include "format/opcodes.h"
#include "ins_machine.h"
#include "support/ins_builder.h"
#include "support/process.h"
#include "tokens/patches.h"

using testsupport::Ins;
using testsupport::flags;
using testsupport::InsMachine;
using testsupport::preset_flags;
using testsupport::set_text;
using testsupport::step;

namespace {




// The labels of the patch list in the writer's order.
std::vector<int> labels(const qv::Machine& m) {
  std::vector<int> out;
  m.patches.each_in_order([&](const qv::PatchNode& n) { out.push_back(n.label); });
  return out;
}

// A file of SIZE dots with BYTES put in at AT.
std::string dots(std::size_t size, std::size_t at = 0, const std::string& bytes = "") {
  std::string s(size, '.');
  s.replace(at, bytes.size(), bytes);
  return s.substr(0, size < at + bytes.size() ? at + bytes.size() : size);
}

// Every test has a current directory in memory of its own.
class PatchTest : public ::testing::Test {
 protected:
  testsupport::MemoryDir dir;
};

// Token 23: format, label (word), len, fileno, count, then a variable number
// or the literal bytes.
Ins& patch(Ins& f, int format, std::uint16_t label, int len, int fileno, int count, std::initializer_list<int> rest) {
  return f.op("patch", {format}).word(label).bytes({len, fileno, count}).bytes(rest);
}

// ---- 23 patch_ ----

TEST_F(PatchTest, PatchAssemblesItsBytesByFormatAndKind) {
  const std::string x39(39, 'x');
  struct Case {
    std::string what;
    std::function<void(Ins&)> token;
    std::size_t at;     // file position of the patch (label; the base offset is 0)
    std::string bytes;  // what it writes there
  };
  // Text 3 holds "ABC", text 4 "\x03abc", text 5 39 x, text 6 "Hello world";
  // numeric 4 holds 1234h, 5 the label 20h, 6 -2; the input buffer begins "ANSWER!".
  const Case cases[] = {
      {"text, padded to len", [](Ins& f) { patch(f, 1, 0x10, 5, 1, 0, {3}); }, 0x10, "ABC  "},
      {"text, cut to len", [](Ins& f) { patch(f, 1, 0x10, 2, 1, 0, {3}); }, 0x10, "AB"},
      {"text of 39, len beyond 40", [](Ins& f) { patch(f, 1, 0x10, 45, 1, 0, {5}); }, 0x10, x39 + std::string(6, ' ')},
      {"numeric, low byte", [](Ins& f) { patch(f, 1, 0x10, 9, 1, 1, {4}); }, 0x10, "\x34"},
      {"numeric, word", [](Ins& f) { patch(f, 1, 0x10, 9, 1, 2, {4}); }, 0x10, "\x34\x12"},
      {"numeric, negative word", [](Ins& f) { patch(f, 1, 0x10, 9, 1, 2, {6}); }, 0x10, "\xfe\xff"},
      {"counted string", [](Ins& f) { patch(f, 1, 0x10, 9, 1, 3, {4}); }, 0x10, "\x03" "abc"},
      {"count byte beyond the variable: the variable's 40 bytes", [](Ins& f) { patch(f, 1, 0x10, 9, 1, 3, {6}); },
       0x10, "Hello world" + std::string(29, '\0')},
      {"the input buffer", [](Ins& f) { patch(f, 1, 0x10, 99, 1, 7, {3}); }, 0x10, "ANSWER!"},
      {"literal, padded to len", [](Ins& f) { patch(f, 0, 0x10, 4, 1, 2, {0x1b, 0x45}); }, 0x10, "\x1b\x45  "},
      {"literal, cut to len", [](Ins& f) { patch(f, 0, 0x10, 1, 1, 2, {0x1b, 0x45}); }, 0x10, "\x1b"},
      {"literal, len beyond 40", [](Ins& f) { patch(f, 0, 0x10, 45, 1, 2, {'h', 'i'}); }, 0x10,
       "hi" + std::string(43, ' ')},
      {"no literal bytes, only blanks", [](Ins& f) { patch(f, 0, 0x10, 3, 1, 0, {}); }, 0x10, "   "},
      {"other format bits have no meaning", [](Ins& f) { patch(f, 0xFC, 0x10, 1, 1, 1, {'q'}); }, 0x10, "q"},
      {"label from numeric variable 5", [](Ins& f) { patch(f, 2, 5, 1, 1, 1, {'z'}); }, 0x20, "z"},
      {"both bits", [](Ins& f) { patch(f, 3, 5, 9, 1, 2, {4}); }, 0x20, "\x34\x12"},
      {"label 0 is never written", [](Ins& f) { patch(f, 0, 0, 1, 1, 1, {'z'}); }, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("PROD.COM", dots(100));
    Ins f;
    f.header().op("open", {1});
    c.token(f);
    f.print("|after").op("exit");
    InsMachine im(f.build(), "", &dir.fs);
    set_text(im, 1, "PROD.COM");
    set_text(im, 3, "ABC");
    set_text(im, 4, "\x03" "abc");
    set_text(im, 5, x39);
    set_text(im, 6, "Hello world");
    set_text(im, 7, "next door");
    im.m->num[4] = 0x1234;
    im.m->num[5] = 0x20;
    im.m->num[6] = -2;
    ASSERT_TRUE(step(im));
    std::memcpy(im.m->input, "ANSWER!", 7);
    EXPECT_EQ(im.run(), 2);
    im.end();  // closes the product file, as the program's end does
    EXPECT_EQ(im.out(), "|after");
    EXPECT_EQ(dir.read("PROD.COM"), dots(100, c.at, c.bytes));
    EXPECT_EQ(labels(*im.m), std::vector<int>{static_cast<int>(c.at)});
  }
}

TEST_F(PatchTest, PatchFlagTracesEachPatch) {
  auto head = [](int format, const char* label, int len, int fileno, int count) {
    return "\nentering patch_\nformat = " + std::to_string(format) + "\nlabel = " + label + "H\nlen = " +
           std::to_string(len) + "\nfileno = " + std::to_string(fileno) + "\ncount = " + std::to_string(count) + "\n";
  };
  struct Case {
    std::string what;
    std::function<void(Ins&)> token;
    std::string out;
  };
  const Case cases[] = {
      {"literal", [](Ins& f) { patch(f, 0, 0x1A2B, 4, 1, 2, {0x1b, 0x45}); },
       head(0, "1a2b", 4, 1, 2) + "hard coded patch contains: \n1b 45 20 20 \n"},
      {"text", [](Ins& f) { patch(f, 1, 0x10, 5, 3, 0, {3}); },
       head(1, "10", 5, 3, 0) + "patch text variable = 3 contains ABC\n"},
      {"numeric byte", [](Ins& f) { patch(f, 1, 0x10, 0, 1, 1, {4}); },
       head(1, "10", 0, 1, 1) + "patch variable = 4 contains 1234H\n"},
      {"negative word", [](Ins& f) { patch(f, 1, 0x10, 0, 1, 2, {6}); },
       head(1, "10", 0, 1, 2) + "patch variable = 6 contains fffeH\n"},
      {"counted string", [](Ins& f) { patch(f, 1, 0x10, 0, 1, 3, {4}); },
       head(1, "10", 0, 1, 3) + "patch length delimited string. textvar = 4\ncontains: 0361 62 63 \n"},
      {"input buffer: the head only", [](Ins& f) { patch(f, 1, 0x10, 0, 1, 9, {4}); }, head(1, "10", 0, 1, 9)},
      {"indirect label: the variable's number", [](Ins& f) { patch(f, 2, 5, 1, 255, 1, {'z'}); },
       head(2, "5", 1, 255, 1) + "hard coded patch contains: \n7a \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ins f;
    f.header();
    c.token(f);
    f.op("exit");
    InsMachine im(f.build(), "", &dir.fs);
    im.m->report_patches = true;
    set_text(im, 3, "ABC");
    set_text(im, 4, "\x03" "abc");
    im.m->num[4] = 0x1234;
    im.m->num[5] = 0x20;
    im.m->num[6] = -2;
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.out(), c.out);
  }
}

TEST_F(PatchTest, PatchWithAVariableOutsideTheTablesIsFatal) {
  const std::function<void(Ins&)> tokens[] = {
      [](Ins& f) { patch(f, 1, 0x10, 5, 1, 0, {25}); },
      [](Ins& f) { patch(f, 1, 0x10, 5, 1, 3, {25}); },
      [](Ins& f) { patch(f, 1, 0x10, 5, 1, 2, {70}); },
      [](Ins& f) { patch(f, 2, 70, 1, 1, 1, {'z'}); },
  };
  for (const auto& token : tokens) {
    Ins f;
    f.header();
    token(f);
    f.op("exit");
    InsMachine im(f.build(), "", &dir.fs);
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 1);
    EXPECT_TRUE(im.m->patches.empty());
  }
}

// ---- the patch list and the writer ----

TEST_F(PatchTest, WithNoProductFileNothingIsWrittenAndPatchesWait) {
  dir.write("PROD.COM", dots(32));
  dir.write("OTHER.COM", dots(32));
  Ins f;
  f.header();
  patch(f, 0, 0x10, 2, 1, 2, {'A', 'B'});
  f.op("wrpatch").word(0).word(0).op("open", {1}).op("wrpatch").word(0).word(0).op("exit");
  InsMachine im(f.build(), "", &dir.fs);
  set_text(im, 1, "PROD.COM");
  ASSERT_TRUE(step(im));
  ASSERT_TRUE(step(im));
  EXPECT_EQ(dir.read("PROD.COM"), dots(32));
  EXPECT_EQ(dir.read("OTHER.COM"), dots(32));
  EXPECT_EQ(im.run(), 2);
  im.end();  // closes the product file, as the program's end does
  EXPECT_EQ(dir.read("PROD.COM"), dots(32, 0x10, "AB"));
  EXPECT_EQ(dir.read("OTHER.COM"), dots(32));
}

// Two product files: ONE.COM from text 1 (file number 1), TWO.COM from
// text 2 (file number 2). Fileno 3 means both.
TEST_F(PatchTest, EachPatchIsWrittenOnceIntoEachFileItIsMeantFor) {
  dir.write("ONE.COM", dots(32));
  dir.write("TWO.COM", dots(32));
  Ins f;
  f.header().op("open", {1});
  patch(f, 0, 0x10, 2, 2, 2, {'x', 'x'});  // for file 2 only: waits
  patch(f, 0, 0x10, 3, 1, 3, {'o', 'n', 'e'});  // same label: replaces it
  patch(f, 0, 0x14, 2, 3, 2, {'Z', 'Z'});  // written into file 1 now
  patch(f, 0, 0x13, 2, 3, 2, {'A', 'B'});  // 14h is written: not again
  f.op("wrpatch").word(0).word(0).op("close").op("open", {2}).op("wrpatch").word(0).word(0).op("wrpatch").word(0)
      .word(0).op("exit");
  InsMachine im(f.build(), "", &dir.fs);
  set_text(im, 1, "ONE.COM");
  set_text(im, 2, "TWO.COM");
  EXPECT_EQ(im.run(), 2);
  im.end();  // closes the product file, as the program's end does
  EXPECT_EQ(labels(*im.m), (std::vector<int>{0x10, 0x13, 0x14}));
  EXPECT_EQ(dir.read("ONE.COM"), dots(32, 0x10, "oneABZ"));
  // Into file 2 every patch for it goes once, in label order; the replaced
  // patch never.
  EXPECT_EQ(dir.read("TWO.COM"), dots(32, 0x13, "AZZ"));
}

TEST_F(PatchTest, OnlyFileNumbersOneToEightReceivePatches) {
  struct Case {
    int var, fileno;
    bool written;
  };
  const Case cases[] = {{1, 0x01, true}, {1, 0xFE, false}, {8, 0x80, true}, {8, 0x7F, false},
                        {9, 0xFF, false}, {0, 0xFF, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text " << c.var << " fileno " << c.fileno);
    dir.write("PROD.COM", dots(16));
    Ins f;
    f.header().op("open", {c.var});
    patch(f, 0, 4, 1, c.fileno, 1, {'P'});
    f.op("exit");
    InsMachine im(f.build(), "", &dir.fs);
    set_text(im, c.var, "PROD.COM");
    EXPECT_EQ(im.run(), 2);
    im.end();  // closes the product file, as the program's end does
    EXPECT_EQ(dir.read("PROD.COM"), c.written ? dots(16, 4, "P") : dots(16));
  }
}

TEST_F(PatchTest, PositionIsLabelPlusBaseOffsetModulo65536) {
  struct Case {
    std::uint16_t base, label;
    std::size_t at;
  };
  const Case cases[] = {{0xFF00, 0x0103, 3}, {0x0080, 0x0010, 0x90}, {0x0000, 0x0042, 0x42}, {0x0010, 0xFFF8, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dir.write("PROD.COM", dots(0x100));
    Ins f;
    f.header().op("open", {1});
    patch(f, 0, c.label, 2, 1, 2, {'@', '@'});
    f.op("exit");
    InsMachine im(f.build(), "", &dir.fs);
    set_text(im, 1, "PROD.COM");
    im.m->base = c.base;
    EXPECT_EQ(im.run(), 2);
    im.end();  // closes the product file, as the program's end does
    EXPECT_EQ(dir.read("PROD.COM"), dots(0x100, c.at, "@@"));
  }
}

// Labels are filed by their wrapped difference: FFFFh comes before 0001h, so
// with both pending the patch at 0001h is written last and wins where they
// overlap (base 2: FFFFh is position 1, 0001h position 3).
TEST_F(PatchTest, WriterWalksInWrappedLabelOrder) {
  for (bool low_first : {true, false}) {
    SCOPED_TRACE(low_first);
    dir.write("PROD.COM", dots(8));
    Ins f;
    f.header();
    if (low_first) patch(f, 0, 0x0001, 1, 1, 1, {'A'});
    patch(f, 0, 0xFFFF, 4, 1, 4, {'B', 'B', 'B', 'B'});
    if (!low_first) patch(f, 0, 0x0001, 1, 1, 1, {'A'});
    f.op("open", {1}).op("wrpatch").word(0).word(0).op("exit");
    InsMachine im(f.build(), "", &dir.fs);
    set_text(im, 1, "PROD.COM");
    im.m->base = 2;
    EXPECT_EQ(im.run(), 2);
    im.end();  // closes the product file, as the program's end does
    EXPECT_EQ(labels(*im.m), (std::vector<int>{0xFFFF, 0x0001}));
    EXPECT_EQ(dir.read("PROD.COM"), dots(8, 1, "BBAB"));
  }
}

// Labels 8000h or more apart compare in a cycle (1 < 6000h < C000h < 1), so
// the order of filing decides the order of the walk.
TEST_F(PatchTest, TreeShapeFollowsTheOrderOfFiling) {
  struct Case {
    std::vector<int> filed, walked;
  };
  const Case cases[] = {
      {{0x0001, 0x6000, 0xC000}, {0xC000, 0x0001, 0x6000}},
      {{0x6000, 0xC000, 0x0001}, {0x0001, 0x6000, 0xC000}},
      {{0x0010, 0x0005, 0x0020, 0x0005, 0x0010}, {0x0005, 0x0010, 0x0020}},
  };
  for (const Case& c : cases) {
    InsMachine im("");
    for (int label : c.filed) qv::treeptch(*im.m, 1, static_cast<std::uint16_t>(label), 1);
    EXPECT_EQ(labels(*im.m), c.walked);
  }
}

TEST_F(PatchTest, TreeptchTakesAtMostTheInputBuffer) {
  InsMachine im("");
  im.m->input[qv::kInputSize - 1] = 'e';
  qv::treeptch(*im.m, 1, 0x10, 300);
  qv::treeptch(*im.m, 1, 0x20, -5);
  const qv::PatchNode* big = im.m->patches.find(0x10);
  const qv::PatchNode* none = im.m->patches.find(0x20);
  ASSERT_TRUE(big && none);
  EXPECT_EQ(big->bytes.size(), static_cast<std::size_t>(qv::kInputSize));
  EXPECT_EQ(big->bytes.back(), 'e');
  EXPECT_EQ(none->bytes.size(), 0u);
}

// A loop that files a patch for every label 0, 1, 2 ... with the file open:
// filing and writing a patch cost the same however many came before, so
// 4000 rounds (12000 tokens) fit in an allowance of 16384 tokens, which
// would run out within the loop if the writer passed the written patches
// again and again.
TEST_F(PatchTest, PatchingInALoopCostsNoMoreThanItsTokens) {
  Ins f;
  f.header().op("open", {1}).at("loop");
  patch(f, 2, 0, 1, 1, 1, {'x'});
  f.op("arith", {0, 1, '+'}).word(0).word(1).op("jumpif", {1}).word(0).word(4000).byte(2).ref("loop").print("|done")
      .op("exit");
  dir.write("PROD.COM", dots(16));
  InsMachine im(f.build(), "", &dir.fs);
  set_text(im, 1, "PROD.COM");
  im.m->steps_left = 1u << 14;
  im.m->debug = 1;
  EXPECT_EQ(im.run(), 2) << im.out().substr(0, 300);
  EXPECT_EQ(im.out(), "|done");
  im.end();
  // Label 0 is never written.
  EXPECT_TRUE(dir.read("PROD.COM") == "." + std::string(3999, 'x'));
}

TEST_F(PatchTest, RangeWriterWritesOnlyLabelsInItsRange) {
  dir.write("PROD.COM", dots(0x300));
  Ins f;
  f.header();
  patch(f, 0, 0x0FF, 1, 1, 1, {'a'});
  patch(f, 0, 0x100, 1, 1, 1, {'b'});
  patch(f, 0, 0x1FF, 1, 1, 1, {'c'});
  patch(f, 0, 0x200, 1, 1, 1, {'d'});
  f.op("open", {1}).op("wrpatch").word(0x100).word(0x1FF).op("wrpatch").word(0x2FF).word(0).op("exit");
  InsMachine im(f.build(), "", &dir.fs);
  set_text(im, 1, "PROD.COM");
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(step(im));
  EXPECT_EQ(im.m->range_lo, 0);
  EXPECT_EQ(im.m->range_hi, 0);
  std::string want = dots(0x300);
  want[0x100] = 'b';
  want[0x1FF] = 'c';
  EXPECT_EQ(testsupport::product_bytes(im), want);
  EXPECT_EQ(dir.read("PROD.COM"), dots(0x300));  // until the close
  // High 0: every label, whatever low says.
  EXPECT_EQ(im.run(), 2);
  want[0x0FF] = 'a';
  want[0x200] = 'd';
  EXPECT_EQ(testsupport::product_bytes(im), want);
  im.end();
  EXPECT_EQ(dir.read("PROD.COM"), want);
}

// The patches go into the working copy; a file that cannot take it when it
// is closed (a full disk) stays as it was opened, and the close says that it
// does not hold what was written.
TEST_F(PatchTest, CloseReportsAWorkingCopyThatDidNotReachTheFile) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full);
    dir.write("PROD.COM", dots(100));
    Ins f;
    f.header().op("open", {1});
    patch(f, 0, 0x0010, 1, 1, 1, {'P'});
    patch(f, 0, 0x1000, 1, 1, 1, {'Q'});
    f.op("close").op("exit");
    InsMachine im(f.build(), "", &dir.fs);
    set_text(im, 1, "PROD.COM");
    if (full) dir.fs.full_after(200);
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.m->num[qv::kFailure], full ? 1 : 0);
    EXPECT_EQ(im.m->num[qv::kWriteError], full ? 1 : 0);
    EXPECT_EQ(im.m->product, nullptr);
    std::string want = dots(100);
    if (!full) want = dots(0x1001, 0x10, "P").replace(0x1000, 1, "Q").replace(100, 0x1000 - 100, std::string(0x1000 - 100, '\0'));
    EXPECT_EQ(dir.read("PROD.COM"), want);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"PROD.COM"});
  }
}

// ---- 41 the signature search ----

TEST_F(PatchTest, SignatureSearchSetsTheBaseOffset) {
  struct Case {
    std::string what, file, sig;
    std::uint16_t a;
    int v;                // numeric variable 6 afterwards
    std::uint16_t base;   // 1234h when it is kept
    std::string flags;    // 50-59
  };
  const std::string found = "0..0......";
  const Case cases[] = {
      {"image from address 100h on", dots(0x300, 0x103, "QVIM"), "QVIM", 0x203, 2, 0xFF00, found},
      {"image 128 bytes in", dots(0x300, 0x180, "QVIM"), "QVIM", 0x100, 1, 0x0080, found},
      {"any other offset", dots(0x300, 0x10, "QVIM"), "QVIM", 0, 9, 0x0010, found},
      {"an offset that wraps", dots(0x300, 0, "QVIM"), "QVIM", 0x10, 9, 0xFFF0, found},
      {"first byte at 1023", dots(2000, 1023, "QVIM"), "QVIM", 0, 9, 1023, found},
      {"first byte at 1024: not found", dots(2000, 1024, "QVIM"), "QVIM", 0, 0, 0x1234, found},
      {"a mismatch is the next candidate", dots(0x300, 2, "ABCABCD"), "ABCD", 0, 9, 5, found},
      {"a mismatch at 1023 is still a candidate", dots(2000, 1022, "AABCD"), "ABCD", 0, 9, 1023, found},
      {"the match at 1 is missed", dots(2000, 0, "AAAAB"), "AAAB", 0, 0, 0x1234, found},
      {"and the next one found", dots(2000, 0, "AAAAB").replace(0x20, 4, "AAAB"), "AAAB", 0, 9, 0x20, found},
      {"500 bytes without it", dots(500), "QVIM", 0, 0, 0x1234, "1..1......"},
      {"the file ends inside a match", dots(0x20, 0x1E, "QV"), "QVIM", 0, 0, 0x1234, "1..1......"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("PROD.COM", c.file);
    Ins f;
    f.header().op("open", {1}).op("signature").raw(c.sig).word(c.a).bytes({6, 0}).print("|after").op("exit");
    InsMachine im(f.build(), "", &dir.fs);
    set_text(im, 1, "PROD.COM");
    im.m->num[6] = 77;
    im.m->base = 0x1234;
    ASSERT_TRUE(step(im));
    preset_flags(*im.m);
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.m->num[6], c.v);
    EXPECT_EQ(im.m->base, c.base);
    EXPECT_EQ(flags(*im.m), c.flags);
    EXPECT_EQ(im.out(), "|after");
  }
}

TEST_F(PatchTest, SignatureSearchWithNoProductFileFindsNothing) {
  Ins f;
  f.header().op("signature").raw("QVIM").word(0).bytes({6, 0}).op("exit");
  InsMachine im(f.build(), "", &dir.fs);
  im.m->num[6] = 77;
  im.m->base = 0x1234;
  preset_flags(*im.m);
  EXPECT_EQ(im.run(), 2);
  EXPECT_EQ(im.m->num[6], 0);
  EXPECT_EQ(im.m->base, 0x1234);
  EXPECT_EQ(flags(*im.m), "1..1......");
}

// ---- through the program ----

TEST(PatchEndToEnd, ProgramFindsTheImageAndPatchesItFromAPipe) {
  testsupport::ScratchDir dir;
  // The image starts 128 bytes into the file; its address 100h holds the
  // signature, and the patch goes to address 104h.
  dir.write("prod.com", dots(0x200, 0x180, "QVIM"));
  Ins f;
  f.header().op("settext", {1, 1}).line("PROD.COM").op("open", {1}).op("signature").raw("QVIM").word(0x100)
      .bytes({10, 0});
  patch(f, 0, 0x104, 3, 1, 3, {'N', 'E', 'W'});
  f.op("close").op("jumpif", {1}).word(10).word(1).byte(1).ref("found").print("not found\n").op("exit")
      .at("found").print("found\n").op("exit");
  dir.write("DEMO.INS", f.build());
  auto r = testsupport::run_program(testsupport::bin_path("qvinstall"),
                                    {.args = {"demo", "-patch"}, .input = "x", .dir = dir.path()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("\nentering patch_\nformat = 0\nlabel = 104H\nlen = 3\nfileno = 1\ncount = 3\n"
                       "hard coded patch contains: \n4e 45 57 \nfound\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(dir.read("prod.com"), dots(0x200, 0x180, "QVIMNEW"));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"DEMO.INS", "prod.com"}));
}

}  // namespace
