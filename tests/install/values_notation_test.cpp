// The byte value notation, the number conversion and digit value under it, and
// token 36, which reads a line and stores its byte value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/bytevalue.h"
#include "ins_machine.h"
#include "support/ins_builder.h"

using testsupport::Ins;
using testsupport::InsMachine;

namespace {

TEST(DigitValue, DigitsAndLettersUpToTheRadix) {
  struct Case {
    char c;
    int radix, value;
  };
  const Case cases[] = {
      {'0', 10, 0}, {'9', 10, 9},   {'A', 10, -1}, {'a', 16, 10}, {'F', 16, 15}, {'f', 16, 15},
      {'G', 16, -1}, {'g', 16, -1}, {'z', 36, 35}, {'/', 16, -1}, {':', 16, -1}, {'@', 16, -1},
      {'`', 16, -1}, {'[', 36, -1}, {' ', 10, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.c << " in radix " << c.radix);
    EXPECT_EQ(qv::digit_value(static_cast<std::uint8_t>(c.c), c.radix), c.value);
  }
  EXPECT_EQ(qv::digit_value(0xC1, 36), -1);  // only a-z are upper-cased
}

TEST(NumberConversion, LeadingDigitsWrappingAt16Bits) {
  struct Case {
    std::string s;
    int radix;
    unsigned value;
  };
  const Case cases[] = {
      {"1bh", 16, 0x1B},   {"FFFF", 16, 0xFFFF}, {"10000", 16, 0},     {"123456", 16, 0x3456},
      {"65535", 10, 65535}, {"65536", 10, 0},    {"99999", 10, 34463}, {"123abc", 10, 123},
      {"", 10, 0},          {"x12", 10, 0},      {"-5", 10, 0},        {"1B", 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(qv::number_conversion(c.s, c.radix), c.value);
  }
}

// Token 36 reads a line and stores its byte value; the table covers the
// byte value notation through it.
TEST(ReadCode, ByteValueOfTheLine) {
  struct Case {
    std::string line;
    int value;
  };
  const Case cases[] = {
      {"", 0},         {"ESC", 27},        {"esc", 27},    {"Esc", 27},          {"FF", 12},  // the name wins
      {"FFH", 255},    {"1BH", 27},        {"1bh", 27},    {"1B", 1},            {"27", 27},
      {"7", 7},        {"A", 65},          {"a", 97},      {" ", 32},            {"^", 0x5E},
      {"\xE9", 0xE9},  {"^[", 27},         {"^M", 13},     {"^a", 1},            {"^A", 1},
      {"^^", 0x1E},    {"^AB", 0},         {"DEL", 0},     {"NUL", 0},           {"us", 31},
      {"SUB", 26},     {"BS", 8},          {"300", 300},   {"12345H", 0x2345},   {"10000H", 0},
      {"99999", -31073}, {"-5", 0},        {"-", 0},       {"-ESC", 0},          {"H", 72},
      {"0H", 0},       {"ESCAPE", 0},      {std::string("7\0" "9", 3), 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Ins f;
    f.header().op("readcode", {12}).print("|").op("exit");
    InsMachine im(f.build(), c.line + "\n");
    im.m->num[12] = 1111;
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.m->num[12], c.value);
    EXPECT_EQ(im.out(), "|");  // nothing echoed
  }
}

TEST(ReadCode, UpperCasesTheAnswerOnlyWhenItGetsPastTheShortForms) {
  struct Case {
    std::string answer, after;
  };
  const Case cases[] = {{"esc", "ESC"}, {"1bh", "1BH"}, {"7", "7"}, {"a", "a"}, {"^a", "^a"}, {"xyz9", "XYZ9"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    std::uint8_t buf[16] = {};
    std::memcpy(buf, c.answer.data(), c.answer.size());
    qv::byte_value(buf, sizeof buf);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf)), c.after);
  }
  // The answer ends at the end of its buffer when no NUL comes first.
  std::uint8_t full[3] = {'1', 'b', 'h'};
  EXPECT_EQ(qv::byte_value(full, sizeof full), 0x1B);
}

TEST(ReadCode, ReadsTheLineBeforeItsVariableAndEndsAtTheEndOfInput) {
  {
    Ins f;
    f.header().op("readcode", {70}).op("exit");
    InsMachine im(f.build(), "ESC\n");
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 1);  // 'Bad variable number.', after the line was read
    EXPECT_EQ(im.con.rest(), "");
    EXPECT_EQ(im.m->ins.pc, im.m->ins.bytes.size() - 1);
  }
  {
    Ins f;
    f.header().op("readcode", {1}).print("|never").op("exit");
    InsMachine im(f.build(), "");
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 3);
    EXPECT_EQ(im.out(), "\nReturning you to the system.\n");
  }
  {  // a line longer than the input buffer is cut to fit
    Ins f;
    f.header().op("readcode", {1}).op("exit");
    InsMachine im(f.build(), std::string(400, '1') + "\n");
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.m->input[qv::kInputSize - 1], 0);
  }
}

}  // namespace
