// Token 21 (arithmetic), token 42 with its name tables, and value answers
// through the real program from a pipe.
#include <gtest/gtest.h>

#include <string>

#include "ins_machine.h"
#include "support/ins_builder.h"
#include "support/process.h"
#include "texts.h"

using testsupport::Ins;
using testsupport::InsMachine;

namespace {

TEST(Arith, OperatorsWrapIn16Bits) {
  struct Case {
    char op;
    int x, y, result;
  };
  const Case cases[] = {
      {'+', 32767, 1, -32768},   {'+', -1, -1, -2},        {'-', -32768, 1, 32767},  {'-', 5, 7, -2},
      {'*', 300, 300, 24464},    {'*', -1, -1, 1},         {'*', -300, 2, -600},     {'/', -7, 2, -3},
      {'/', 7, -2, -3},          {'/', 7, 2, 3},           {'/', -32768, -1, -32768},
      {'&', 0x0F0F, 0x00FF, 0x000F}, {'|', 0x0F0F, 0x00FF, 0x0FFF}, {'&', -1, 0x1234, 0x1234},
      {'x', 1, 2, 1111},         {'%', 7, 2, 1111},        {'/', 7, 0, 1111},  // no result: D keeps its value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.op << " " << c.y);
    Ins f;
    f.header().op("arith", {4, 0, c.op}).word(static_cast<std::uint16_t>(c.x)).word(static_cast<std::uint16_t>(c.y));
    f.print("|").op("exit");
    InsMachine im(f.build());
    im.m->num[4] = 1111;
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.m->num[4], c.result);
    EXPECT_EQ(im.out(), "|");
  }
}

TEST(Arith, ModeBitsNameVariables) {
  struct Case {
    int mode, x, y, result;
  };
  // Variables: 10 = 100, 11 = 7, 69 = -3; D is 10.
  const Case cases[] = {
      {0, 10, 11, 21},     // literals 10 and 11
      {1, 10, 11, 111},    // variable 10 and the literal 11
      {2, 10, 11, 17},     // the literal 10 and variable 11
      {3, 10, 11, 107},    // both variables
      {3, 69, 69, -6},
      {0xFC, 10, 11, 21},  // only bits 0 and 1 count
      {0xFF, 11, 10, 107},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    Ins f;
    f.header().op("arith", {10, c.mode, '+'}).word(static_cast<std::uint16_t>(c.x))
        .word(static_cast<std::uint16_t>(c.y)).op("exit");
    InsMachine im(f.build());
    im.m->num[10] = 100;
    im.m->num[11] = 7;
    im.m->num[69] = -3;
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.m->num[10], c.result);
    EXPECT_EQ(im.m->num[11], 7);
  }
}

TEST(Arith, VariableNumbersBeyondTheTableAreFatal) {
  struct Case {
    int d, mode, x, y;
  };
  for (const Case& c : {Case{70, 0, 1, 2}, Case{1, 1, 70, 2}, Case{1, 2, 1, 0xFFFF}, Case{255, 3, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.d << " " << c.mode << " " << c.x << " " << c.y);
    Ins f;
    f.header().op("arith", {c.d, c.mode, '+'}).word(static_cast<std::uint16_t>(c.x))
        .word(static_cast<std::uint16_t>(c.y)).op("exit");
    InsMachine im(f.build());
    im.m->debug = 1;
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 1);
    EXPECT_NE(im.out().find("Error: Bad variable number.\n"), std::string::npos);
  }
}

// Token 42 into numeric variable 5, in the radix given, with this table:
std::string lookup_program(int radix) {
  Ins f;
  f.header().op("radix", {radix}).op("readlookup", {5}).ref("table").print("|").op("exit");
  f.at("table");
  auto entry = [&](const char* name, std::uint16_t value) { f.raw(name).word(value); };
  entry("ESC   ", 0x1B);
  entry("CR    ", 0x0D);
  entry("ABCDEF", 0x1234);
  entry("TABLE ", 0x55);
  entry("TAB   ", 0x09);
  entry("A+B   ", 0x77);  // a + ends the name part of an answer: never matched
  f.byte(' ');           // the end; nothing of it is read past its first byte
  return f.build();
}

TEST(ReadLookup, NamesTypedInCharactersAreLookedUp) {
  struct Case {
    std::string answer;
    int value;
  };
  const Case cases[] = {
      {"ESC", 0x1B},        {"esc", 0x1B},         {"Cr", 0x0D},
      {"ABCDEF", 0x1234},   {"ABCDEFG", 0x1234},   // only six characters count
      {"ABCDE", 0},         {"TAB", 0x09},         {"TABL", 0},  // not a longer name that begins with it
      {"TABLE", 0x55},      {"CR+1F", 0x2C},       {"cr+1f", 0x2C},
      {"CR+", 0x0D},        {"CR+zz", 0x0D},       {"CR+FFF4", 0x01},  // the sum wraps
      {"NOPE+10", 0},       {"+5", 0},             {"A+B", 0},
      {"ABCDEFGHI+1", 0x1235},   // the + is the tenth character
      {"ABCDEFGHIJ+1", 0x1234},  // the + is past the first ten
      {"esc+1+2", 0x1C},
      {" ", 0},             {"\x1b", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    InsMachine im(lookup_program(3), c.answer + "\r");
    im.m->num[5] = 1111;
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.m->num[5], c.value);
    EXPECT_EQ(im.m->radix, 3);
    EXPECT_TRUE(im.out().ends_with("\n|"));  // PC went on after the table's position
  }
}

TEST(ReadLookup, OtherAnswersAreStoredAndTheTableIsSkipped) {
  struct Case {
    int radix;
    std::string keys;
    int value, radix_after;
  };
  const Case cases[] = {
      {2, "300\r", 300, 2},  {3, "#42\r", 42, 2}, {1, "1b\r", 0x1B, 1},   {3, ",1b\r", 0x1B, 1},
      {3, "\r", -1, 3},      {3, ".\r", 0x101, 3}, {2, ":\b\r", -1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    InsMachine im(lookup_program(c.radix), c.keys);
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.m->num[5], c.value);
    EXPECT_EQ(im.m->radix, c.radix_after);
    EXPECT_EQ(im.out().back(), '|');
  }
}

TEST(ReadLookup, ALongAnswerStaysInsideTheInputBuffer) {
  InsMachine im(lookup_program(3), std::string(300, 'e') + "\r");
  EXPECT_EQ(im.run(), 2);
  EXPECT_EQ(im.m->num[5], 0);
  InsMachine plus(lookup_program(3), "esc+" + std::string(300, '1') + "\r");
  EXPECT_EQ(plus.run(), 2);
  EXPECT_EQ(plus.m->num[5], static_cast<std::int16_t>(0x1B + 0x1111));  // the offset wraps
}

// A table that never ends runs into the end of the file or of the positions
// an INS file can have: it fails there as any read past the end does,
// instead of wrapping round to the start of the file.
TEST(ReadLookup, ATableRunningOffTheFileIsFatal) {
  auto program = [](std::uint16_t table, const std::string& at_table) {
    Ins f;
    f.header().op("radix", {3}).op("readlookup", {5}).word(table).print("|").op("exit");
    std::string bytes = f.build();
    if (at_table.empty()) return bytes;
    bytes.resize(table, 'Z');
    return bytes + at_table;
  };
  struct Case {
    std::string what, file;
  };
  const Case cases[] = {
      {"no end entry", program(40, "ESC   ")},
      {"table beyond the file", program(0x4000, "")},
      {"next entry past 64K", program(0xFFF8, "ABCDEF\x01\x02")},
      {"value past 64K", program(0xFFFC, "A   ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InsMachine im(c.file, "a\r");
    im.m->num[5] = 1111;
    im.m->debug = 1;
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 1);
    EXPECT_NE(im.out().find("Error: Token fetch.\n"), std::string::npos);
    EXPECT_EQ(im.m->num[5], 1111);
  }
}

// Token 42 whose table position fills the last two positions of the 64K: PC
// ends past FFFFh, where the next fetch fails, also when the name was looked
// up, instead of going on at position 0.
TEST(ReadLookup, ATokenEndingAtTheLastPositionDoesNotWrapRound) {
  for (const std::string keys : {"esc\r", "#5\r"}) {
    SCOPED_TRACE(keys);
    Ins f;
    f.header().at("table").raw("ESC   ").word(0x1B).byte(' ');
    std::string bytes = f.build();
    bytes.resize(0xFFFC, '\0');
    bytes += std::string{42, 5} + static_cast<char>(f.pos("table")) + '\0';
    InsMachine im(bytes, keys);
    im.m->ins.pc = 0xFFFC;
    im.m->radix = 3;
    im.m->debug = 1;
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 1);
    EXPECT_NE(im.out().find("Error: Token fetch.\n"), std::string::npos) << im.out();
    EXPECT_EQ(im.m->num[5], keys[0] == '#' ? 5 : 0x1B);
  }
}

TEST(Values, AnswersThroughTheProgramFromAPipe) {
  Ins f;
  f.header()
      .print("Code? ").op("readbyte", {1})
      .print("Name? ").op("readlookup", {2}).ref("names")
      .print("Key? ").op("readchar", {3})
      .print("Line? ").op("readcode", {4})
      .op("arith", {5, 3, '+'}).word(1).word(2)
      .print("[").op("prvalue", {1, 1}).print(" ").op("prvalue", {2, 5}).print(" ").op("prvalue", {0, 3}).print(" ")
      .op("prvalue", {2, 4})
      .print("]\n").op("exit")
      .at("names").raw("LF    ").word(10).byte(' ');
  testsupport::ScratchDir dir;
  dir.write("VALUES.INS", f.build());
  auto r = testsupport::run_program(testsupport::bin_path("qvinstall"),
                                    {.args = {"values"}, .input = "x,1bh\r:lf+2\r\x03\resc\n", .dir = dir.path()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Code? ,1Bh\nName? :lf+2\nKey? ^C\nLine? [1bh 39 ^C 27]\n"), std::string::npos) << r.out;
}

}  // namespace
