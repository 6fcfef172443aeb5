// The value entry of tokens 10, 33 and 42 in each radix, the character entry
// (45), the decimal entry (53), the radix token 43 and the value display 26.
#include <gtest/gtest.h>

#include <string>

#include "ins_machine.h"
#include "support/ins_builder.h"
#include "texts.h"
#include "tokens/value_entry.h"

using testsupport::Ins;
using testsupport::InsMachine;

namespace {

const std::string B = "\a";      // the bell
const std::string W = "\b \b";   // one column wiped
std::string W3 = W + W + W;
std::string W5 = W3 + W + W;

constexpr int kSentinel = 1234;

// Token TOKEN into numeric variable 7 after token 43 set RADIX; a "|" printed
// after it shows where PC went on. Token 42's table position is far beyond
// the file: an answer that is stored must not look at it.
std::string entry_program(int radix, int token) {
  Ins f;
  f.header().op("radix", {radix}).tok(token, {7});
  if (token == 42) f.word(0xFFF0);
  f.print("|").op("exit");
  return f.build();
}

struct Answer {
  int radix, token;
  std::string keys;
  int stored;
  std::string shown;
  int radix_after;
};

void expect_answers(const std::vector<Answer>& cases) {
  for (const Answer& c : cases) {
    SCOPED_TRACE(testing::Message() << "radix " << c.radix << ", token " << c.token << ", keys "
                                    << testing::PrintToString(c.keys));
    InsMachine im(entry_program(c.radix, c.token), c.keys);
    im.m->num[7] = kSentinel;
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.m->num[7], static_cast<std::int16_t>(c.stored));
    EXPECT_EQ(im.out(), c.shown + "|");
    EXPECT_EQ(im.m->radix, c.radix_after);
    EXPECT_EQ(im.con.rest(), "");
  }
}

TEST(ValueEntry, Decimal) {
  expect_answers({
      {2, 33, "300\r255\r", 255, "300" + W3 + "255\n", 2},  // a byte above 255 is wiped
      {2, 33, "2555\r", 255, "255" + B + "\n", 2},          // three digits at most
      {2, 10, "65536\r65535\r", -1, "65536" + W5 + "65535\n", 2},
      {2, 10, "09999\r", 9999, "09999\n", 2},  // five digits, below "65535" as text
      {2, 10, "99999\r1\r", 1, "99999" + W5 + "1\n", 2},
      {2, 10, "123456\r", 12345, "12345" + B + "\n", 2},
      {2, 42, "70000\r7\r", 7, "70000" + W5 + "7\n", 2},  // a name answer typed as a number
      {2, 33, "1a-h\r", 1, "1" + B + B + B + "\n", 2},
      {2, 10, "12\b3\r", 13, "12" + W + "3\n", 2},
      {2, 33, "\x7f" "5\x7f" "6\r", 6, B + "5" + W + "6\n", 2},  // nothing to erase: the bell
      {1, 33, "#300\r7\r", 7, "#300" + W3 + "7\n", 2},  // the radix key stays on the screen
      {2, 33, "#,\r", -1, "#" + B, 2},                    // a second radix key is refused
      {2, 33, "5,\r", 5, "5" + B + "\n", 2},
      {2, 33, ":\b255\r", 255, ":" + W + "255\n", 2},  // radix and limit of the start are back
  });
}

TEST(ValueEntry, Hexadecimal) {
  expect_answers({
      {2, 10, ",1bh\r", 0x1B, ",1Bh\n", 1},  // and the radix stays hexadecimal
      {1, 10, "h1hh2\b2\r", 0x12, B + "1h" + B + B + W + "2\n", 1},  // backspace takes only the h
      {1, 33, "1ff\r", 0x1F, "1F" + B + "\n", 1},
      {1, 10, "FFFF\r", -1, "FFFF\n", 1},  // the same as no answer
      {1, 10, "g12345\r", 0x1234, B + "1234" + B + "\n", 1},
      {1, 42, "abcd\r", 0xABCD, "ABCD\n", 1},
      {1, 10, ",\b#5\r", 5, "," + W + "#5\n", 2},  // erased to nothing, a radix key counts again
      {1, 10, "1h\b\b\r", -1, "1h" + W + W, 1},
      {1, 33, ".h\r", 0x101, "." + B + "\n", 1},
  });
}

TEST(ValueEntry, Characters) {
  expect_answers({
      {3, 10, "\x1b" "A\r", 0x1B41, "^[A\n", 3},
      {3, 10, "\x1b" "A\b\bB\r", 'B', "^[A" + W + W + W + "B\n", 3},  // ^[ takes two columns
      {3, 33, "ab\r", 'a', "a" + B + "\n", 3},
      {3, 33, "\x03\r", 3, "^C\n", 3},  // Ctrl-C is a character here
      {2, 33, ":\x03\r", 3, ":^C\n", 3},
      {3, 10, ",41\r", 0x41, ",41\n", 1},  // a radix key first, an ordinary character later
      {3, 33, "::\r", ':', "::\n", 3},
      {3, 10, "a,\r", 'a' * 256 + ',', "a,\n", 3},
      {3, 10, "#\x80~\r", -1, "#" + B + B, 2},  // decimal now
      {2, 10, ":\x80~\r", 0x80 * 256 + '~' - 65536, ":.~\n", 3},
      {3, 33, ".x\r", 0x101, "." + B + "\n", 3},
      {2, 33, ":\r", -1, ":", 3},
  });
}

TEST(ValueEntry, NoAnswerAndDotInEveryRadixAndKind) {
  std::vector<Answer> cases;
  for (int radix = 1; radix <= 3; ++radix) {
    for (int token : {10, 33, 42}) {
      cases.push_back({radix, token, "\r", -1, "", radix});
      cases.push_back({radix, token, ".\r", 0x101, ".\n", radix});
      cases.push_back({radix, token, ".\b\r", -1, "." + W, radix});
    }
  }
  expect_answers(cases);
}

TEST(ValueEntry, CtrlCEndsTheRunUnlessTheRadixIsCharacters) {
  struct Case {
    int radix;
    std::string keys, shown;
  };
  const Case cases[] = {{1, "1\x03", "1"}, {2, "4\x03", "4"}, {3, ",\x03", ","}, {2, "#\x03", "#"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    InsMachine im(entry_program(c.radix, 33), c.keys);
    im.m->num[7] = kSentinel;
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 0);
    EXPECT_EQ(im.out(), c.shown + "\nReturning you to the system.\n");
    EXPECT_EQ(im.m->num[7], kSentinel);
  }
}

TEST(ValueEntry, NameInCharactersIsLeftInTheInputBuffer) {
  Ins f;
  f.header().op("readln", {1});  // V would stand here: it must not be read
  {
    InsMachine im(f.build(), "abc\r");
    im.m->radix = 3;
    const std::uint32_t pc = im.m->ins.pc;
    bool stored = true;
    EXPECT_FALSE(im.ends([&](qv::Machine& m) { stored = qv::value_entry(m, qv::kNameValue); }));
    EXPECT_FALSE(stored);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(im.m->input), 4), std::string("abc\0", 4));
    EXPECT_EQ(im.m->ins.pc, pc);
    EXPECT_EQ(im.m->radix, 3);
    EXPECT_EQ(im.out(), "abc\n");
  }
  {  // 255 characters at most; the buffer keeps its 0 byte after them
    InsMachine im(f.build(), std::string(300, 'x') + "\r");
    im.m->radix = 3;
    EXPECT_FALSE(im.ends([&](qv::Machine& m) { qv::value_entry(m, qv::kNameValue); }));
    EXPECT_EQ(im.out(), std::string(255, 'x') + std::string(45, '\a') + "\n");
    EXPECT_EQ(im.m->input[254], 'x');
    EXPECT_EQ(im.m->input[255], 0);
  }
  {  // control characters take two columns each; erased to nothing, <RETURN> is no answer
    InsMachine im(f.build(), std::string(255, '\x01') + std::string(255, '\b') + "\r");
    im.m->radix = 3;
    bool stored = false;
    EXPECT_FALSE(im.ends([&](qv::Machine& m) { stored = qv::value_entry(m, qv::kNameValue); }));
    EXPECT_TRUE(stored);
    EXPECT_EQ(im.m->num[9], -1);  // V was the next byte, 9
    std::string shown;
    for (int i = 0; i < 255; ++i) shown += "^A";
    for (int i = 0; i < 510; ++i) shown += W;
    EXPECT_EQ(im.out(), shown);
  }
}

TEST(ValueEntry, BadRadixOrVariableEndsThroughTheFatalReport) {
  for (int radix : {0, 4, 255}) {
    for (int token : {10, 33, 42, 53}) {
      SCOPED_TRACE(testing::Message() << "radix " << radix << " token " << token);
      InsMachine im(entry_program(radix, token), "5\r");
      im.m->debug = 1;
      EXPECT_EQ(im.run(), -1);
      EXPECT_EQ(im.status, 1);
      EXPECT_EQ(im.con.rest(), "5\r");  // before any key is read
      EXPECT_NE(im.out().find("Error: Bad radix value\n"), std::string::npos);
    }
  }
  {  // V is read once the answer is typed
    Ins f;
    f.header().op("readbyte", {70}).op("exit");
    InsMachine im(f.build(), "5\r");
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 1);
    EXPECT_EQ(im.con.rest(), "");
    // appended, not "lit" + string: GCC 12 at -O2 and up warns of a false -Wrestrict there
    EXPECT_EQ(im.out(), std::string("5").append(testsupport::fatal_report("TEST.INS")));
  }
}

TEST(CharacterEntry, TakesOneKeyLiterallyAndLeavesTheRadixAtCharacters) {
  struct Case {
    int radix;
    std::string keys;
    int stored;
    std::string shown;
  };
  const Case cases[] = {
      {2, "\r\x1b\r", 27, B + "^[\n"},  // an answer is required
      {1, ",\r", ',', ",\n"},           // no radix keys
      {2, ".\r", '.', ".\n"},           // no dot marker
      {2, "xy\bz\r", 'z', "x" + B + W + "z\n"},
      {2, "\b\x03\r", 3, B + "^C\n"},
      {2, "\x1b\b\xff\r", 0xFF, "^[" + W + W + ".\n"},
      {9, "q\r", 'q', "q\n"},  // the radix it finds is not used
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    InsMachine im(entry_program(c.radix, 45), c.keys);
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.m->num[7], c.stored);
    EXPECT_EQ(im.out(), c.shown + "|");
    EXPECT_EQ(im.m->radix, 3);
    EXPECT_EQ(im.con.rest(), "");
  }
}

TEST(DecimalEntry, AByteOrAMarker) {
  struct Case {
    std::string keys;
    int stored;
    std::string shown;
  };
  const Case cases[] = {
      {"-\r", 0x102, "-\n"},
      {".\r", 0x101, ".\n"},
      {"12\r", 12, "12"},  // no line end after a number
      {"\r", -1, ""},
      {"300\r5\r", 5, "300" + W3 + "5"},
      {"2555\r", 255, "255" + B},
      {"-5\r", 0x102, "-" + B + "\n"},
      {"-\b7\r", 7, "-" + W + "7"},
      {".\b\r", -1, "." + W},
      {"5-.\r", 5, "5" + B + B},
      {",#:\r", -1, B + B + B},  // no radix keys
      {"\b0\r", 0, B + "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    InsMachine im(entry_program(2, 53), c.keys);
    im.m->num[7] = kSentinel;
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.m->num[7], c.stored);
    EXPECT_EQ(im.out(), c.shown + "|");
    EXPECT_EQ(im.m->radix, 2);
    EXPECT_EQ(im.con.rest(), "");
  }
}

TEST(DecimalEntry, AnyOtherRadixIsFatalAtTheFirstKeyAfterAMarker) {
  struct Case {
    int radix;
    std::string keys, shown, rest;
  };
  const Case cases[] = {
      {1, "5\r", "", "\r"},
      {1, ".5\r", ".", "\r"},
      {3, "-\x03\r", "-", "\r"},  // Ctrl-C is a key in radix 3, and fatal here
      {3, "\r", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    InsMachine im(entry_program(c.radix, 53), c.keys);
    im.m->num[7] = kSentinel;
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 1);
    EXPECT_EQ(im.out(), c.shown + testsupport::fatal_report("TEST.INS"));
    EXPECT_EQ(im.con.rest(), c.rest);
    EXPECT_EQ(im.m->num[7], kSentinel);
  }
}

TEST(ShowValue, EachRadix) {
  struct Case {
    int r, current, x;
    std::string shown;
  };
  const Case cases[] = {
      {1, 2, 0x1B, "1bh"},   {1, 2, -1, "ffffh"},  {1, 2, 0, "0h"},          {2, 1, -1, "-1"},
      {2, 1, 300, "300"},    {2, 1, -32768, "-32768"}, {3, 2, 0x4142, "AB"}, {3, 2, 0x0D, "^M"},
      {3, 2, -1, "^?"},      {3, 2, 'A', "A"},     {3, 2, 0xC8, "."},        {3, 2, 255, "."},
      {3, 2, 0x1B41, "^[A"}, {3, 2, 0x7FFF, "\x7f."}, {3, 2, 0x100, "^A^@"}, {3, 2, -128, "^\xC0"},
      {3, 2, 0x7F, "\x7f"},  {0, 1, 0x1B, "1bh"},  {0, 2, -1, "-1"},         {0, 3, 0x4142, "AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "R " << c.r << " x " << c.x);
    Ins f;
    f.header().op("prvalue", {c.r, 9}).print("|").op("exit");
    InsMachine im(f.build());
    im.m->radix = static_cast<std::int16_t>(c.current);
    im.m->num[9] = static_cast<std::int16_t>(c.x);
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.out(), c.shown + "|");
    EXPECT_EQ(im.m->radix, c.current);
  }
}

TEST(ShowValue, BadRadixIsFatal) {
  struct Case {
    int r, current;
  };
  for (const Case& c : {Case{4, 2}, Case{255, 1}, Case{0, 0}, Case{0, 7}}) {
    SCOPED_TRACE(testing::Message() << "R " << c.r << " current " << c.current);
    Ins f;
    f.header().op("radix", {c.current}).op("prvalue", {c.r, 9}).op("exit");
    InsMachine im(f.build());
    im.m->debug = 1;
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 1);
    EXPECT_NE(im.out().find("Error: Bad radix value\n"), std::string::npos);
  }
}

}  // namespace
