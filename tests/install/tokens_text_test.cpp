// Text variable tokens: 9, 25, 30, 38, 39, 46 and 48.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ins_machine.h"
#include "support/ins_builder.h"

using testsupport::Ins;
using testsupport::InsMachine;

namespace {

// Clears the whole slot before copying, so the text's ending zero comes from the memset and not
// from the copy. Nothing checks v or the length: the text must be shorter than qv::kTextSize, and
// callers here pass at most 39 characters.
void set(InsMachine& im, int v, const std::string& s) {
  std::memset(im.m->text[v], 0, qv::kTextSize);
  std::memcpy(im.m->text[v], s.data(), s.size());
}

// The longest text that fits: its characters take bytes 0 to 38 and leave byte 39 for the zero.
const std::string k39(39, 'x');

TEST(ReadLine, StoresAtMost39CharactersOfTheLine) {
  struct Case {
    std::string input, stored;
  };
  // Ten digits, 26 small letters and 14 capitals, all different, so the stored text shows which
  // part was kept: the first 39 end in "ABC".
  const std::string fifty = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  const Case cases[] = {
      {"hello world\n", "hello world"},
      {fifty + "\n", fifty.substr(0, 39)},
      {std::string(300, 'z') + "\n", std::string(39, 'z')},  // longer than the input buffer
      {"\n", ""},
      {"dos line\r\n", "dos line"},
      {"no line end", "no line end"},  // the end of the input ends the line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    Ins f;
    f.header().op("readln", {3}).print("|next").op("exit");
    InsMachine im(f.build(), c.input);
    set(im, 3, "old text");
    // In these tests run() gives 2 when the program reaches its exit token and -1 when the run is
    // broken off before it.
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.text(3), c.stored);
    // Checked apart from the text, because a full 39 characters put the ending zero in the last
    // byte looked at here.
    EXPECT_EQ(im.m->text[3][39], 0);
    EXPECT_EQ(im.out(), "|next");
  }
}

TEST(ReadLine, ReadsOneLineAtATimeAndEndsTheRunWhenInputHasEnded) {
  Ins f;
  // The two lines supply the first two reads; the third finds nothing, so neither "|never" nor the
  // exit token is reached.
  f.header().op("readln", {1}).op("readln", {2}).print("|two read").op("readln", {3}).print("|never").op("exit");
  InsMachine im(f.build(), "first\nsecond\n");
  EXPECT_EQ(im.run(), -1);
  // Status 3 marks the end of the input; the fatal report further down leaves 1 with the same -1
  // from run().
  EXPECT_EQ(im.status, 3);
  EXPECT_EQ(im.text(1), "first");
  EXPECT_EQ(im.text(2), "second");
  EXPECT_EQ(im.out(), "|two read\nReturning you to the system.\n");
}

TEST(SetText, LiteralAndCopyFormsThenPrint) {
  struct Case {
    std::string what;
    // A function rather than a list of operands, since the literal form also needs a line of text
    // straight after its operands.
    std::function<void(Ins&)> token;
    std::string v5;
  };
  const std::string long_literal(45, 'L');
  // The second operand picks the form: 1 takes the literal that follows, while 0, 2 and 255 alike
  // copy the text variable named by the third operand.
  const Case cases[] = {
      {"literal", [](Ins& f) { f.op("settext", {5, 1}).line("Drive B:"); }, "Drive B:"},
      {"empty literal", [](Ins& f) { f.op("settext", {5, 1}).line(""); }, ""},
      {"literal of 39", [](Ins& f) { f.op("settext", {5, 1}).line(k39); }, k39},
      {"literal of 45 is cut", [&](Ins& f) { f.op("settext", {5, 1}).line(long_literal); }, std::string(39, 'L')},
      {"copy, M = 0", [](Ins& f) { f.op("settext", {5, 0, 6, 0}); }, "from six"},
      {"copy, M = 2", [](Ins& f) { f.op("settext", {5, 2, 6, 0}); }, "from six"},
      {"copy, M = 255", [](Ins& f) { f.op("settext", {5, 255, 6, 0}); }, "from six"},
      {"copy of itself", [](Ins& f) { f.op("settext", {5, 0, 5, 0}); }, "a much longer old text"},
      {"copy of an empty text", [](Ins& f) { f.op("settext", {5, 0, 7, 0}); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ins f;
    f.header();
    c.token(f);
    f.op("prtext", {5}).print("|").op("exit");
    InsMachine im(f.build());
    set(im, 5, "a much longer old text");
    set(im, 6, "from six");
    EXPECT_EQ(im.run(), 2);
    // The old text has 22 characters and "from six" only 8, so a store that forgot the ending zero
    // would leave old characters behind the new ones.
    EXPECT_EQ(im.text(5), c.v5);
    EXPECT_EQ(im.m->text[5][39], 0);
    EXPECT_EQ(im.text(6), "from six");
    EXPECT_EQ(im.out(), c.v5 + "|");  // 25 writes the text as it is, no line end
  }
}

TEST(Join, JoinsThreeTextsCutAt39AlsoWhenTheTargetIsASource) {
  struct Case {
    int d, a, b, c;
    std::string joined;
  };
  // Variables: 1 = "abc", 2 = "defg", 3 = "hi", 4 = 20 x 'p', 5 = 25 x 'q', 6 = "".
  const std::string p20(20, 'p'), q25(25, 'q');
  // The joined text can't be built straight in D: with D = 2, writing "abc" there first would
  // destroy "defg" before it is read. In the last row 25 q and twice 20 p make 65 characters, and
  // the cut leaves 25 q and 39 - 25 = 14 p.
  const Case cases[] = {
      {0, 1, 2, 3, "abcdefghi"},
      {1, 1, 2, 3, "abcdefghi"},  // D is A
      {2, 1, 2, 3, "abcdefghi"},  // D is B
      {3, 1, 2, 3, "abcdefghi"},  // D is C
      {0, 6, 1, 6, "abc"},
      {0, 6, 6, 6, ""},
      {0, 1, 1, 1, "abcabcabc"},
      {0, 4, 5, 1, p20 + std::string(19, 'q')},  // 48 characters, cut at 39
      {5, 4, 5, 5, p20 + std::string(19, 'q')},  // and with D as B and C
      {4, 5, 4, 4, q25 + std::string(14, 'p')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.d << " = " << c.a << " " << c.b << " " << c.c);
    Ins f;
    f.header().op("join", {c.d, c.a, c.b, c.c}).op("exit");
    InsMachine im(f.build());
    set(im, 0, "old");
    set(im, 1, "abc");
    set(im, 2, "defg");
    set(im, 3, "hi");
    set(im, 4, p20);
    set(im, 5, q25);
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.text(c.d), c.joined);
    EXPECT_EQ(im.m->text[c.d][39], 0);
    // A source keeps its text unless it is also the target.
    if (c.d != 1) {
      EXPECT_EQ(im.text(1), "abc");
    }
  }
}

TEST(CharCode, CodeOfTheKthCharacterOrX) {
  struct Case {
    std::string text;
    int k, x, value;
  };
  // K counts from 1, and X is the answer for K = 0 or K past the end. "Hello" with K = 6 must give
  // 9, not the ending zero that stands there. Code E9h must come out as 233; read as a signed
  // character it would be -23.
  const Case cases[] = {
      {"Hello", 1, 9, 'H'},     {"Hello", 5, 9, 'o'},   {"Hello", 6, 9, 9},   {"Hello", 255, 9, 9},
      {"", 1, 77, 77},          {"Hello", 0, 42, 42},   {"\xE9t\xE9", 1, 0, 0xE9},  // codes are 0-255
      {"ab", 3, 255, 255},      {k39, 39, 0, 'x'},      {k39, 40, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " k " << c.k);
    Ins f;
    f.header().op("charcode", {2, 20, c.k, c.x}).op("exit");
    InsMachine im(f.build());
    set(im, 2, c.text);
    // No case expects -5, so a result that was never stored is noticed.
    im.m->num[20] = -5;
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.m->num[20], c.value);
  }
}

// Token 38 reading into text 4 and splitting it into 5, 6 and 7, which hold
// "dd", "nn" and "ee" before; the flags start the other way round.
struct NameCase {
  // Here before and s are text 4 ahead of the run and after it; keys is the input and echo the
  // whole output.
  std::string what, before, keys, echo, s;
  bool good;
  std::string d, n, e;
};

TEST(ReadName, ReadsChecksAndSplitsTheName) {
  // Typed names are stored in capitals, but an old name kept with <RETURN> is split as it stands.
  // A refused name such as "A:" still replaces text 4; only the split is held back.
  const NameCase cases[] = {
      {"typed with a drive", "", "b:work.txt\r", "B:WORK.TXT", "B:WORK.TXT", true, "B:", "WORK", "TXT"},
      {"typed without drive or extension", "old", "readme\r", "README", "README", true, "", "README", ""},
      {"<RETURN> keeps the old name", "a:old.doc", "\r", "<RETURN>\n", "a:old.doc", true, "a:", "old", "doc"},
      {"<RETURN> with a bad old name", "q:abc", "\r", "<RETURN>\n", "q:abc", false, "dd", "nn", "ee"},
      {"<RETURN> with nothing", "", "\r", "<RETURN>\n", "", false, "dd", "nn", "ee"},
      {"a drive alone", "", "a:\r", "A:", "A:", false, "dd", "nn", "ee"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    Ins f;
    f.header().op("readname", {4, 5, 6, 7}).op("exit");
    InsMachine im(f.build(), c.keys);
    set(im, 4, c.before);
    set(im, 5, "dd");
    set(im, 6, "nn");
    set(im, 7, "ee");
    // A good name must leave both flags 0 and a bad one both 1, so from 0 and 1 either outcome has
    // to change one of them.
    im.m->num[50] = 0;
    im.m->num[57] = 1;
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.out(), c.echo);
    EXPECT_EQ(im.text(4), c.s);
    EXPECT_EQ(im.text(5), c.d);
    EXPECT_EQ(im.text(6), c.n);
    EXPECT_EQ(im.text(7), c.e);
    EXPECT_EQ(im.m->num[50], c.good ? 0 : 1);
    EXPECT_EQ(im.m->num[57], c.good ? 0 : 1);
  }
}

// The INS program tests the flags that token 38 leaves with token 13.
TEST(ReadName, FlagsSteerTheProgram) {
  Ins f;
  f.header()
      .at("ask").op("readname", {0, 1, 2, 3})
      .op("jumpif", {1}).word(57).word(1).byte(1).ref("bad")
      .print("|name ").op("prtext", {2}).op("exit")
      .at("bad").print("|bad").op("jump").ref("ask");
  InsMachine im(f.build(), "\rmain.c\r");
  EXPECT_EQ(im.run(), 2);
  // The first <RETURN> finds no old name, so flag 57 is 1 and the jump goes to "bad" and back to
  // "ask". MAIN.C then clears the flag, and the program falls through to print the name part.
  EXPECT_EQ(im.out(), "<RETURN>\n|badMAIN.C|name MAIN");
}

TEST(ReadDrive, AcceptsOnlyEmptyOrALetterAToPWithItsColon) {
  struct Case {
    std::string keys, echo, stored;
  };
  // An empty answer takes a letter or <RETURN>, a letter alone takes the colon or backspace, and a
  // full answer takes <RETURN> or backspace. Some literals are split because a hex escape would
  // swallow a following letter such as d or E as another digit.
  const Case cases[] = {
      {"c:\r", "C:", "C:"},
      {"P:\r", "P:", "P:"},
      {"c\r:\r", "C\x07:", "C:"},                    // <RETURN> after the letter alone rings the bell
      {"\r", "<RETURN>\n", ""},
      {"c\b\r", "C\b \b<RETURN>\n", ""},
      {"c\x7f" "d:\r", "C\b \bD:", "D:"},
      {"c:\b\b\r", "C:\b \b\b \b<RETURN>\n", ""},
      {"q:1\b e:\r", "\x07\x07\x07\x07\x07" "E:", "E:"},  // q, the colon, 1, backspace and blank ring the bell
      {"cd:\r", "C\x07:", "C:"},
      {"c::x\r", "C:\x07\x07", "C:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    Ins f;
    f.header().op("readdrive", {8}).op("exit");
    InsMachine im(f.build(), c.keys);
    set(im, 8, "Z:");
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.out(), c.echo);
    // Unlike token 38, <RETURN> alone doesn't keep the old "Z:" but empties the text.
    EXPECT_EQ(im.text(8), c.stored);
    EXPECT_EQ(im.con.rest(), "");
  }
}

TEST(ReadDrive, EndOfInputWhileTheAnswerIsOpenReturnsToTheSystem) {
  Ins f;
  f.header().op("readdrive", {8}).op("exit");
  InsMachine im(f.build(), "c");
  set(im, 8, "Z:");
  EXPECT_EQ(im.run(), -1);
  EXPECT_EQ(im.status, 3);
  EXPECT_EQ(im.out(), "C\nReturning you to the system.\n");
  // The letter was echoed, but the variable changes only once the answer is finished.
  EXPECT_EQ(im.text(8), "Z:");
}

// An operand naming a variable beyond the tables ends the run through the
// fatal report before anything is read or written.
TEST(TextTokens, VariableNumbersBeyondTheTablesEndWithTheFatalReport) {
  // Each row is raw bytes, the token number first and then its operands. Where the bad number
  // comes last, as in 38, 0, 1, 2, 25, the valid operands before it must not have been acted on
  // either.
  const std::vector<std::vector<int>> programs = {
      {9, 25},           {25, 25},          {30, 25, 1, 'a', 0}, {30, 0, 0, 25, 0}, {30, 0, 0, 255, 0},
      {38, 25, 1, 2, 3}, {38, 0, 1, 2, 25}, {39, 25, 1, 2, 3},   {39, 0, 1, 2, 200}, {46, 25, 0, 1, 0},
      {46, 0, 70, 1, 0}, {46, 0, 255, 1, 0}, {48, 25},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(testing::PrintToString(p));
    Ins f;
    f.header();
    for (int b : p) f.byte(b);
    f.op("exit");
    // These keys would satisfy the reading tokens, so one that read before checking its operands
    // would leave less than the whole input in rest().
    InsMachine im(f.build(), "line\rc:\r");
    im.m->debug = 1;
    // Token 38 leaves 0 or 1 in this flag, so 7 shows that it was not touched.
    im.m->num[50] = 7;
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 1);
    // Searching backwards from position 0 can match only at the very start, so nothing may be
    // printed ahead of the report.
    EXPECT_EQ(im.out().rfind("\n\n  A fatal error occured while processing TEST.INS", 0), 0u) << im.out();
    EXPECT_NE(im.out().find("  Error: Bad variable number.\n"), std::string::npos);
    EXPECT_EQ(im.con.rest(), "line\rc:\r");
    EXPECT_EQ(im.m->num[50], 7);
  }
}

}  // namespace
