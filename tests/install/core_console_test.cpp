// The console routines: text lines and blocks of the token stream, the key
// reader, the key pause, yes/no answers, the file-name entry and check, the
// byte dump, and the console tokens 8, 15 and 24.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/insfile.h"
#include "ins_machine.h"
#include "core/console.h"
#include "support/ins_builder.h"

using testsupport::Ins;
using testsupport::InsMachine;

namespace {

const std::string kBack = "\nReturning you to the system.\n";
const std::string kWipe = "\b \b";

std::string times(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Every line of a block starts on a new screen line and the block ends
// without one; the byte after the block is left for the next reader. A text
// line (token 24) stops at its 0 and does not look at a 1 after it.
TEST(TextBlocks, WriteSkipAndLine) {
  const std::string file = Ins().block({"ab", "", "cd"}).byte(0x34).build();
  InsMachine w(file), s(file), l(file);
  EXPECT_FALSE(w.ends([](qv::Machine& m) { qv::write_text_block(m); }));
  EXPECT_EQ(w.out(), "\nab\n\ncd");
  EXPECT_FALSE(s.ends([](qv::Machine& m) { qv::skip_text_block(m); }));
  EXPECT_EQ(s.out(), "");
  EXPECT_EQ(w.m->ins.pc, 9u);
  EXPECT_EQ(s.m->ins.pc, 9u);
  EXPECT_FALSE(l.ends([](qv::Machine& m) { qv::write_text_line(m); }));
  EXPECT_EQ(l.out(), "ab");
  EXPECT_EQ(l.m->ins.pc, 3u);
}

TEST(ConsoleTokens, WriteLinePauseAndFileNameEntry) {
  InsMachine im(Ins().header().print("one\n").op("pause").op("fname", {3}).print("two").op("exit").build(), "xb:f\r");
  EXPECT_EQ(im.run(), 2);
  EXPECT_EQ(im.out(), "one\n\nType any key to continue... " + times(kWipe, 28) + "B:Ftwo");
  EXPECT_EQ(im.text(3), "B:F");
}

// Ctrl-C ends the run (but not in radix 3); the end of the input ends it as
// Ctrl-C does, in every radix; a 0 byte is the first half of a two-byte key.
TEST(KeyReader, CtrlCEndOfInputAndTwoByteKeys) {
  struct Case {
    std::string keys;
    int radix;
    int key;  // -1: the run ends
    std::string rest;
  };
  const Case cases[] = {
      {"ab", 2, 'a', "b"},
      {std::string("\0Hx", 3), 2, 'H', "x"},
      {std::string("\0\0", 2), 2, 0, ""},
      {"\x03x", 2, -1, "x"},
      {"\x03x", 1, -1, "x"},
      {"\x03x", 3, 3, "x"},
      {std::string("\0\x03", 2), 2, -1, ""},
      {"", 2, -1, ""},
      {"", 3, -1, ""},
      {std::string("\0", 1), 2, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "keys of " << c.keys.size() << " bytes, radix " << c.radix);
    InsMachine im("", c.keys);
    im.m->radix = static_cast<std::int16_t>(c.radix);
    int key = -1;
    bool ended = im.ends([&](qv::Machine& m) { key = qv::read_key(m); });
    EXPECT_EQ(ended, c.key < 0);
    if (ended) {
      EXPECT_EQ(im.out(), kBack);
      // Ctrl-C is the user's choice; input that ran out tells so.
      EXPECT_EQ(im.status, c.keys.find('\x03') != std::string::npos ? 0 : 3);
    } else {
      EXPECT_EQ(key, c.key);
      EXPECT_EQ(im.out(), "");
    }
    EXPECT_EQ(im.con.rest(), c.rest);
  }
}

TEST(KeyReader, PauseAndYesNo) {
  struct Case {
    bool question;
    std::string keys;
    int answer;  // -1: the run ends
    std::string out;
  };
  const std::string pause = "\nType any key to continue... " + times(kWipe, 28);
  const Case cases[] = {
      {false, "y", 1, "Y\n\n"},
      {false, "Y", 1, "Y\n\n"},
      {false, "\r", 1, " <RETURN>\n\n"},
      {false, "n", 0, "N\n\n"},
      {false, "1 x\x1bN", 0, "N\n\n"},  // other keys: no echo, no bell
      {false, "\x03", -1, kBack},
      {true, "ay", 1, "(Y/N)? Y\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    InsMachine im("", c.keys);
    int answer = -1;
    bool ended = im.ends([&](qv::Machine& m) { answer = c.question ? qv::yes_no_question(m) : qv::yes_no(m); });
    EXPECT_EQ(ended, c.answer < 0);
    if (!ended) {
      EXPECT_EQ(answer, c.answer);
    }
    EXPECT_EQ(im.out(), c.out);
  }
  InsMachine p("", "\x1bq");
  EXPECT_FALSE(p.ends([](qv::Machine& m) { qv::key_pause(m); }));
  EXPECT_EQ(p.out(), pause);
  EXPECT_EQ(p.con.rest(), "q");
  InsMachine c("", "\x03");
  EXPECT_TRUE(c.ends([](qv::Machine& m) { qv::key_pause(m); }));
  EXPECT_EQ(c.out(), "\nType any key to continue... " + kBack);
}

// The file-name entry into a text variable that held "OLD": what it shows
// and what it leaves.
TEST(FileNameEntry, KeysEchoAndResult) {
  struct Case {
    std::string keys;
    std::string out;
    std::string result;
  };
  const Case cases[] = {
      {"a:bc.txtu\r", "A:BC.TXT\a", "A:BC.TXT"},
      {"q:abcdefgh\r", "Q" + kWipe + "\aABCDEFGH", "ABCDEFGH"},  // beyond P: the letter goes too
      {"ab..c\r", "AB.\aC", "AB.C"},                            // a second dot
      {".a\r", "\aA", "A"},                                     // a dot first
      {"a:.b\r", "A:\aB", "A:B"},                               // a dot right after the drive
      {"ab:c\r", "AB\aC", "ABC"},                               // a colon third
      {"a::b\r", "A:\aB", "A:B"},
      {"p:x\r", "P:X", "P:X"},
      {"@:x\r", "@:X", "@:X"},                                  // below A passes
      {"abcdefghi.jklm\r", "ABCDEFGH\a.JKL\a", "ABCDEFGH.JKL"},
      {"b:12345678x.extx\r", "B:12345678\a.EXT\a", "B:12345678.EXT"},  // the longest line
      {"a_b*c d\r", "A\aB\aC\aD", "ABCD"},                        // forbidden characters
      {"\xe9\r", "\xe9", "\xe9"},                                // bytes from 80h up are name characters
      {"\r", "<RETURN>\n", "OLD"},
      {"abc\b\b\b\r", "ABC" + times(kWipe, 3) + "<RETURN>\n", "OLD"},
      {"\b\x7fx\r", "X", "X"},                                   // nothing to delete
      {"ab\x7f\r", "AB" + kWipe, "A"},
      {"abc\x18" "de\r", "ABC" + times(kWipe, 3) + "DE", "DE"},
      {"ab.c\x19.\r", "AB.C" + times(kWipe, 4) + "\a<RETURN>\n", "OLD"},    // after Ctrl-Y no name: no dot
      {"a:\b.x\r", "A:" + kWipe + ".X", "A.X"},                   // the drive letter counts as a name again
      {"abcdefgh.x\b\bi\r", "ABCDEFGH.X" + times(kWipe, 2) + "\a", "ABCDEFGH"},  // dot gone: name full
      {"a.bcd\be\r", "A.BCD" + kWipe + "E", "A.BCE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    InsMachine im("", c.keys);
    std::strcpy(reinterpret_cast<char*>(im.m->text[5]), "OLD");
    EXPECT_FALSE(im.ends([](qv::Machine& m) { qv::filename_entry(m, m.text[5]); }));
    EXPECT_EQ(im.out(), c.out);
    EXPECT_EQ(im.text(5), c.result);
    EXPECT_EQ(im.con.rest(), "");
  }
}

// The line lives in the input buffer, which is not emptied first: the byte
// after the line is set to 0 after every key, and <RETURN> at once leaves the
// buffer as it was, so the chooser, whose destination is the buffer itself,
// finds its last answer again.
TEST(FileNameEntry, InputBufferAsLineAndDestination) {
  InsMachine im("", "\rab\b\r");
  std::strcpy(reinterpret_cast<char*>(im.m->input), "ZZZZZZ");
  EXPECT_FALSE(im.ends([](qv::Machine& m) { qv::filename_entry(m, m.input); }));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(im.m->input), 7), std::string("ZZZZZZ\0", 7));
  EXPECT_FALSE(im.ends([](qv::Machine& m) { qv::filename_entry(m, m.input); }));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(im.m->input), 7), std::string("A\0\0ZZZ\0", 7));
  EXPECT_EQ(im.out(), "<RETURN>\nAB" + kWipe);
}

// The check's codes and the parts it leaves. The parts start as "Z:",
// "12345678" and "XYZ"; a check that fails undoes nothing and adds no NUL.
TEST(FileNameCheck, CodesAndParts) {
  struct Case {
    std::string s;
    int code;
    std::string drive, name, ext;
  };
  const Case cases[] = {
      {"b:abc.x", 0, "b:", "abc", "x"},
      {"B:AbC.tXt", 0, "B:", "AbC", "tXt"},  // case kept
      {"abc", 0, "", "abc", ""},
      {"a.", 0, "", "a", ""},
      {"abcdefgh.ext", 0, "", "abcdefgh", "ext"},
      {"p:x", 0, "p:", "x", ""},
      {"1:x", 0, "1:", "x", ""},             // below A is no bad drive
      {"\xe9", 0, "", "\xe9", ""},
      {"q:abc", 1, "Z:", "12345678", "XYZ"},
      {"Q:", 1, "Z:", "12345678", "XYZ"},
      {"a:", 2, "a:", "12345678", "XYZ"},
      {"", 2, "", "12345678", "XYZ"},
      {"abc.d.e", 2, "", "abc45678", "dYZ"},
      {"ab_c", 2, "", "ab345678", "XYZ"},
      {"ab c", 2, "", "ab345678", "XYZ"},
      {"a:b:c", 2, "a:", "b2345678", "XYZ"},
      {".txt", 3, "", "12345678", "txt"},
      {"b:.x", 3, "b:", "12345678", "xYZ"},
      {".", 3, "", "12345678", "XYZ"},
      {"abcdefghi", 4, "", "abcdefgh", "XYZ"},
      {"abc.defg", 5, "", "abc45678", "def"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    InsMachine im("");
    qv::Machine& m = *im.m;
    std::strcpy(m.drive, "Z:");
    std::strcpy(m.name, "12345678");
    std::strcpy(m.ext, "XYZ");
    EXPECT_EQ(qv::filename_check(m, c.s), c.code);
    EXPECT_EQ(std::string(m.drive, strnlen(m.drive, sizeof m.drive)), c.drive);
    EXPECT_EQ(std::string(m.name, strnlen(m.name, sizeof m.name)), c.name);
    EXPECT_EQ(std::string(m.ext, strnlen(m.ext, sizeof m.ext)), c.ext);
    EXPECT_EQ(m.name[8], 0);
    EXPECT_EQ(m.ext[3], 0);
  }
}

TEST(ByteDump, LineEndBytesLineEnd) {
  struct Case {
    std::string bytes;
    std::string out;
  };
  const Case cases[] = {
      {"\x1b\x41", "\n1b 41 \n"},
      {std::string("\0\xff", 2), "\n00 ff \n"},
      {"", "\n\n"},
  };
  for (const Case& c : cases) {
    InsMachine im("");
    qv::byte_dump(*im.m, reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(im.out(), c.out);
  }
}

}  // namespace
