// Jumps, calls, comparisons, the yes/no questions and token 5.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ins_machine.h"
#include "support/ins_builder.h"
#include "support/process.h"

using testsupport::Ins;
using testsupport::InsMachine;

namespace {

const std::string kFatalHead = "\n\n  A fatal error occured while processing TEST.INS";

// TOKEN (13 or 4) with its comparison, then "next"; the target prints "hit"
// and returns with 28.
std::string compare_program(int token, int mode, int x, int y, int rel) {
  Ins f;
  f.header()
      .tok(token, {mode}).word(static_cast<std::uint16_t>(x)).word(static_cast<std::uint16_t>(y)).byte(rel).ref("t")
      .print("next").op("exit")
      .at("t").print("hit").op("return");
  return f.build();
}

struct Comparison {
  int mode, x, y, rel;
  bool holds;
};

// Numeric variables set before every case: 7 = -1, 8 = 3, 50 = 1.
const Comparison kComparisons[] = {
    {0, 5, 5, 1, true},   {0, 5, 6, 1, false},                           // equal
    {0, 5, 6, 2, true},   {0, 6, 5, 2, false}, {0, 5, 5, 2, false},      // less
    {0, 6, 5, 4, true},   {0, 5, 6, 4, false}, {0, 5, 5, 4, false},      // greater
    {0, 4, 5, 3, true},   {0, 5, 5, 3, true},  {0, 6, 5, 3, false},      // less or equal
    {0, 5, 5, 5, true},   {0, 6, 5, 5, true},  {0, 4, 5, 5, false},      // greater or equal
    {0, 4, 5, 6, true},   {0, 6, 5, 6, true},  {0, 5, 5, 6, false},      // not equal
    {0, 1, 2, 7, true},   {0, 9, 2, 7, true},  {0, 2, 2, 7, true},       // always
    {0, 2, 2, 0, false},  {0, 1, 2, 0, false},                           // never
    {0, 5, 5, 0xF9, true}, {0, 5, 5, 0xF8, false},                       // high relation bits ignored
    {0xFC, 7, 0, 4, true},                                               // high mode bits ignored: literals
    {0, 0xFFFF, 0, 2, true},  {0, 0x8000, 0x7FFF, 2, true},              // signed
    {0, 0xFFFF, 0, 4, false}, {0, 1, 0xFFFF, 4, true},
    {1, 50, 1, 1, true},  {1, 8, 3, 1, true},  {1, 7, 0, 2, true},       // X names a variable
    {2, 3, 8, 1, true},   {2, 0, 7, 4, true},  {2, 8, 8, 1, false},      // Y names a variable
    {3, 7, 8, 2, true},   {3, 8, 8, 1, true},  {3, 8, 50, 4, true},      // both do
    {0, 70, 70, 1, true},                                                // a literal 70 is no variable
};

TEST(Compare, JumpAndCallFollowTheRelation) {
  for (int token : {13, 4}) {
    for (const Comparison& c : kComparisons) {
      SCOPED_TRACE(testing::Message() << "token " << token << " mode " << c.mode << " x " << c.x << " y " << c.y
                                      << " rel " << c.rel);
      InsMachine im(compare_program(token, c.mode, c.x, c.y, c.rel));
      im.m->num[7] = -1;
      im.m->num[8] = 3;
      im.m->num[50] = 1;
      int result = im.run();
      if (token == 13) {
        EXPECT_EQ(im.out(), c.holds ? "hit" : "next");
        EXPECT_EQ(result, c.holds ? 0 : 2);
      } else {
        EXPECT_EQ(im.out(), c.holds ? "hitnext" : "next");
        EXPECT_EQ(result, 2);
      }
    }
  }
}

TEST(Compare, VariableBeyondTheTableEndsWithTheFatalReport) {
  struct Case {
    int mode, x, y;
  };
  for (Case c : {Case{1, 70, 0}, Case{2, 0, 70}, Case{1, 0xFFFF, 0}, Case{3, 1, 300}}) {
    for (int token : {13, 4}) {
      SCOPED_TRACE(testing::Message() << "token " << token << " mode " << c.mode << " x " << c.x << " y " << c.y);
      InsMachine im(compare_program(token, c.mode, c.x, c.y, 7));
      im.m->debug = 1;
      EXPECT_EQ(im.run(), -1);
      EXPECT_EQ(im.status, 1);
      EXPECT_EQ(im.out().rfind(kFatalHead, 0), 0u) << im.out();
      EXPECT_NE(im.out().find("  Error: Bad variable number.\n"), std::string::npos);
      EXPECT_EQ(im.out().find("hit"), std::string::npos);
    }
  }
}

TEST(Jump, GoesToItsTargetAndCallsComeBackInOrder) {
  Ins f;
  f.header()
      .op("jump").ref("main").print("skipped")
      .at("main").print("0").op("call").ref("a").print("4").op("call").ref("b").print("5").op("exit")
      .at("a").print("1").op("call").ref("b").print("3").op("return")
      .at("b").print("2").op("return");
  InsMachine im(f.build());
  EXPECT_EQ(im.run(), 2);
  EXPECT_EQ(im.out(), "0123425");
}

// The called stretch ends at its first leave token, whichever it is, and the
// call goes on just after its W.
TEST(Call, StretchEndsAtAnyLeaveToken) {
  for (int leave : {7, 20, 27, 28, 52}) {
    SCOPED_TRACE(leave);
    Ins f;
    f.header()
        .op("call").ref("sub").print("back").op("exit")
        .at("sub").print("in").tok(leave).block({"  X  item text"}).print("never").op("return");
    InsMachine im(f.build());
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.out(), "inback");
  }
}

// A stretch called from a menu body that ends with 27 ends the call only: the
// body goes on, runs into the next item and leaves the menu, which is not
// shown again.
TEST(Call, TwentySevenInACalledStretchDoesNotShowTheMenuAgain) {
  Ins f;
  f.header()
      .op("menu").block({"M"})
      .op("item").block({"A a"}).op("call").ref("sub").print("|body")
      .op("item").block({"B b"})
      .op("menuend").print("|after").op("exit")
      .at("sub").print("|sub").op("again");
  InsMachine im(f.build(), "a");
  EXPECT_EQ(im.run(), 2);
  EXPECT_EQ(im.out(), "\nM\n\nA a\nB bA\n\n|sub|body|after");
}

TEST(Call, CallingItselfEndsWithTheFatalReportNotACrash) {
  Ins f;
  f.header().at("self").op("call").ref("self").op("exit");
  InsMachine im(f.build());
  im.m->debug = 1;
  EXPECT_EQ(im.run(), -1);
  EXPECT_EQ(im.status, 1);
  EXPECT_NE(im.out().find("  Error: Nesting too deep.\n"), std::string::npos);
}

// W is the last word of a file of 65536 bytes: the call comes back to the end
// of the file and the next token fetch fails, rather than the position
// wrapping round to the header.
TEST(Call, ReturnAtTheEndOfA64KFileFailsAsTokenFetch) {
  Ins f;
  f.header().op("jump").ref("go").at("sub").print("sub").op("return").at("go");
  std::string bytes = f.build();
  bytes.resize(65536 - 3, 50);  // no-operation tokens up to the call
  bytes += '\x03';
  const std::uint16_t sub = f.pos("sub");
  bytes += static_cast<char>(sub & 0xFF);
  bytes += static_cast<char>(sub >> 8);
  InsMachine im(bytes);
  im.m->debug = 1;
  EXPECT_EQ(im.run(), -1);
  EXPECT_EQ(im.status, 1);
  EXPECT_EQ(im.out().rfind("sub" + kFatalHead, 0), 0u) << im.out();
  EXPECT_NE(im.out().find("  Error: Token fetch.\n"), std::string::npos);
  EXPECT_NE(im.out().find("*PC  = ffffh"), std::string::npos);
}

TEST(Jump, DamagedTargetsAndOperandsFailAsTokenFetch) {
  std::vector<std::string> files;
  {
    Ins f;  // jump beyond the end: the jump works, the next fetch fails
    f.header().op("jump").word(0xF000).op("exit");
    files.push_back(f.build());
  }
  {
    Ins f;  // call beyond the end
    f.header().op("call").word(0xF000).op("exit");
    files.push_back(f.build());
  }
  {
    Ins f;  // comparison cut short inside its operands
    f.header().op("jumpif", {0}).word(1).word(1);
    files.push_back(f.build());
  }
  {
    Ins f;  // a question whose W is missing, answered Yes
    f.header().op("cyesjump").byte(1);
    files.push_back(f.build());
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    InsMachine im(files[i], "y");
    im.m->debug = 1;
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 1);
    EXPECT_NE(im.out().find("  Error: Token fetch.\n"), std::string::npos) << im.out();
  }
}

// The questions: TOKEN W, then "next"; the target prints "hit" and returns.
struct Question {
  int token;
  bool on_yes;  // the action is taken on Yes (else on No)
  bool is_call;
};

const std::string kConfirm = "\n   Confirm  (Y/N)? ";
const std::string kCorrect = "    If this is correct, enter Y or <RETURN>. If not, enter N. ";

TEST(Question, EachTokenAsksAndActsOnItsAnswer) {
  const Question questions[] = {
      {16, false, true}, {17, false, false}, {18, true, true},
      {19, true, false}, {37, false, false}, {40, true, false},
  };
  struct Answer {
    const char* keys;  // wrong keys first: ignored without a sound
    bool yes;
    const char* echo;
  };
  const Answer answers[] = {
      {"x1 y", true, "Y\n\n"},
      {"Y", true, "Y\n\n"},
      {"q\r", true, " <RETURN>\n\n"},
      {"7n", false, "N\n\n"},
      {"N", false, "N\n\n"},
  };
  for (const Question& q : questions) {
    for (const Answer& a : answers) {
      SCOPED_TRACE(testing::Message() << "token " << q.token << " keys " << a.keys);
      Ins f;
      f.header().tok(q.token).ref("t").print("next").op("exit").at("t").print("hit").op("return");
      InsMachine im(f.build(), a.keys);
      int result = im.run();
      const std::string prompt = (q.token == 37 || q.token == 40 ? kCorrect : kConfirm) + a.echo;
      const bool act = a.yes == q.on_yes;
      if (!act) {
        EXPECT_EQ(im.out(), prompt + "next");
        EXPECT_EQ(result, 2);
      } else if (q.is_call) {
        EXPECT_EQ(im.out(), prompt + "hitnext");
        EXPECT_EQ(result, 2);
      } else {
        EXPECT_EQ(im.out(), prompt + "hit");
        EXPECT_EQ(result, 0);
      }
      EXPECT_EQ(im.con.rest(), "");
    }
  }
}

TEST(Question, CtrlCOrTheEndOfInputReturnsToTheSystem) {
  for (const char* keys : {"x\x03y", ""}) {
    SCOPED_TRACE(testing::PrintToString(std::string(keys)));
    Ins f;
    f.header().op("cnojump").ref("t").print("next").op("exit").at("t").print("hit").op("return");
    InsMachine im(f.build(), keys);
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, *keys ? 0 : 3);
    EXPECT_EQ(im.out(), kConfirm + "\nReturning you to the system.\n");
  }
}

TEST(End, TokenFiveEndsTheRunAtOnceWithoutAMessage) {
  Ins f;
  f.header().print("before").op("call").ref("sub").print("never").op("exit").at("sub").op("end").print("never");
  InsMachine im(f.build());
  EXPECT_EQ(im.run(), -1);
  EXPECT_EQ(im.status, 0);
  EXPECT_EQ(im.out(), "before");
}

// The real program from a pipe: a menu whose items call a stretch that reads
// a line into a text variable, print text variables and ask for confirmation.
TEST(EndToEnd, MenuCallQuestionAndTextVariableFromAPipe) {
  Ins f;
  f.header()
      .op("settext", {1, 1}).line("Hello, ")
      .op("menu").block({"Main menu", "Choose a letter:"}).print("|leaving")
      .op("item").block({"  A  Enter a name"}).op("call").ref("ask").op("again")
      .op("item").block({"  B  Greet"}).op("prtext", {1}).op("prtext", {0}).print("!")
          .op("cnojump").ref("b_no").print("|confirmed").op("return").at("b_no").op("again")
      .op("menuend")
      .print("|done\n").op("exit")
      .at("ask").print("Name? ").op("readln", {0}).op("return");
  testsupport::ScratchDir dir;
  dir.write("GREET.INS", f.build());
  auto r = testsupport::run_program(testsupport::bin_path("qvinstall"),
                                    {.args = {"greet"}, .input = " aAda\nbnby", .dir = dir.path()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("QV INSTALL Release 4.00 \n"), std::string::npos);
  const std::string menu = "\nMain menu\nChoose a letter:\n\n  A  Enter a name\n  B  Greet";
  const std::string tail = menu + "A\n\nName? " +
                           menu + "B\n\nHello, Ada!" + kConfirm + "N\n\n" +
                           menu + "B\n\nHello, Ada!" + kConfirm + "Y\n\n|confirmed|done\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

}  // namespace
