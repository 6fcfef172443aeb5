// Token 44 (line ends through the input buffer) and token 49 (centred text).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/machine.h"
#include "ins_machine.h"
#include "support/ins_builder.h"
#include "texts.h"

using testsupport::fatal_report;
using testsupport::Ins;
using testsupport::InsMachine;

namespace {

// N line ends and nothing else; the input buffer holds them and a 0 byte,
// and not a byte more of it is touched.
TEST(LineFeeds, WritesNLineEndsThroughTheInputBuffer) {
  for (int n : {0, 1, 3, 255}) {
    SCOPED_TRACE(n);
    Ins f;
    f.header().op("newlines", {n}).print("|").op("exit");
    InsMachine im(f.build());
    std::memset(im.m->input, 'x', qv::kInputSize);
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.out(), std::string(static_cast<std::size_t>(n), '\n') + "|");
    const std::string input(reinterpret_cast<const char*>(im.m->input), qv::kInputSize);
    EXPECT_EQ(input, std::string(static_cast<std::size_t>(n), '\n') + '\0' +
                         std::string(static_cast<std::size_t>(qv::kInputSize - n - 1), 'x'));
  }
}

struct Centring {
  std::string text;  // text variable 3 before (40 bytes: no 0 byte)
  int width;
  std::string centred;
};

const Centring kCentrings[] = {
    {"  AB ", 10, "    AB    "},
    {"AB", 9, "   AB    "},  // the right margin gets the larger half
    {"     ", 5, "     "},   // blanks only: an empty text, centred
    {"", 0, ""},
    {"", 3, "   "},
    {"\tA B\t", 7, " \tA B\t "},  // only blanks are trimmed; inner ones stay
    {"ABCDE", 5, "ABCDE"},
    // A field of 40: the text takes its place there; the last blank gives way
    // to the 0 byte.
    {"AB", 40, std::string(19, ' ') + "AB" + std::string(18, ' ')},
    {"ABC", 40, std::string(18, ' ') + "ABC" + std::string(18, ' ')},
    {std::string(39, 'A'), 40, std::string(39, 'A')},
    {std::string(40, 'A'), 40, std::string(39, 'A')},
    {std::string(39, 'A'), 39, std::string(39, 'A')},
    // Longer than the field: cut by half the overflow, toward zero.
    {"ABCDEFGH", 4, "ABCDEF"},
    {"ABCDE", 2, "ABCD"},
    {"ABC", 0, "AB"},
    {"ABCDEFGH", -2, "ABC"},
    {"AB", -1, "A"},
    {"AB", -32768, ""},
    {"", -5, ""},
};

// Token 49 on text variable 3; the variables on either side keep every
// byte, and PC goes on after the word.
TEST(Centre, CentresBetweenBlanks) {
  for (const Centring& c : kCentrings) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" in " << c.width);
    Ins f;
    f.header().op("centre", {3}).word(static_cast<std::uint16_t>(c.width)).print("|").op("exit");
    InsMachine im(f.build());
    std::memset(im.m->text[2], '<', qv::kTextSize);
    std::memset(im.m->text[4], '>', qv::kTextSize);
    std::memcpy(im.m->text[3], c.text.data(), c.text.size());
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.out(), "|");
    EXPECT_EQ(im.text(3), c.centred);
    EXPECT_EQ(im.m->text[3][qv::kTextSize - 1], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(im.m->text[2]), qv::kTextSize), std::string(40, '<'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(im.m->text[4]), qv::kTextSize), std::string(40, '>'));
  }
}

// A width above 40 is "Token fetch." with PC after the word (read low byte
// first: 00h 01h is 256); a text variable beyond the table is error 15.
TEST(Centre, RefusesTooWideAFieldAndABadVariable) {
  struct Case {
    int var;
    int width;
    std::string text;
  };
  const Case cases[] = {
      {3, 41, "Token fetch."},
      {3, 0x0100, "Token fetch."},
      {3, 0x7FFF, "Token fetch."},
      {25, 10, "Bad variable number."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.var << " " << c.width);
    Ins f;
    f.header().at("t").op("centre", {c.var}).word(static_cast<std::uint16_t>(c.width)).op("exit");
    InsMachine im(f.build());
    im.m->debug = 1;
    std::strcpy(reinterpret_cast<char*>(im.m->text[3]), "AB");
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 1);
    char pc[64];
    std::snprintf(pc, sizeof pc, "%04xh *PC  = %02xh", f.pos("t") + 4u, (c.width >> 8) & 0xFF);
    EXPECT_EQ(im.out(), fatal_report("TEST.INS") + "  Error: " + c.text + "\n   PC  = " + pc +
                            "\n   RPC = 0000h *RPC = 00h\n\n");
    EXPECT_EQ(im.text(3), "AB");
  }
}

}  // namespace
