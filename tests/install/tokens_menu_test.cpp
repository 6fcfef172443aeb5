// Letter menus (token 22) and the scan that finds their items.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

#include "ins_machine.h"
#include "support/ins_builder.h"
#include "support/token_list.h"
#include "support/process.h"

using testsupport::Ins;
using testsupport::InsMachine;

namespace {

const std::string kFatalHead = "\n\n  A fatal error occured while processing TEST.INS";

// A titled menu with a two-line title, a default body, an item with leading
// blanks, a two-line item, a second item with the key B and an item keyed by
// a digit. DEFAULT_TAIL and A_TAIL end the default body and A's body.
std::string main_menu(std::initializer_list<int> default_tail = {}, std::initializer_list<int> a_tail = {}) {
  Ins f;
  f.header()
      .op("menu").block({"Main", "Pick:"}).print("|default").bytes(default_tail)
      .op("item").block({"  A  Alpha"}).print("|a").bytes(a_tail)
      .op("item").block({"B Beta", "  more about B"}).print("|b")
      .op("item").block({"b Second B"}).print("|b2")
      .op("item").block({"   1 One"}).print("|1")
      .op("menuend").print("|after").op("exit");
  return f.build();
}

const std::string kMainShown = "\nMain\nPick:\n\n  A  Alpha\nB Beta\n  more about B\nb Second B\n   1 One";

TEST(Menu, KeysChooseCaseBlindFirstMatchWinsWrongKeysAreIgnored) {
  struct Case {
    const char* keys;
    const char* chosen;  // echo and body output
  };
  const Case cases[] = {
      {"a", "A\n\n|a"},
      {"A", "A\n\n|a"},
      {"b", "B\n\n|b"},             // the first of the two B items; its body runs into the next item
      {"B", "B\n\n|b"},
      {"1", "1\n\n|1"},             // keys need not be letters
      {"xm?Z\x1b" "b", "B\n\n|b"},  // no item has these keys (m is on a second line only)
      {"\r", "<RETURN>\n\n|default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.keys)));
    InsMachine im(main_menu(), c.keys);
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.out(), kMainShown + c.chosen + "|after");
    EXPECT_EQ(im.con.rest(), "");
  }
}

// 27 and 52 at the end of a body show the menu again from its title; 28, or
// running into the next item, leaves it.
TEST(Menu, TheLeaveTokenOfABodyDecidesWhetherTheMenuIsShownAgain) {
  struct Case {
    bool in_default;
    std::initializer_list<int> tail;
    bool again;
  };
  const Case cases[] = {
      {false, {27}, true}, {false, {52}, true}, {false, {28}, false}, {false, {}, false},
      {true, {27}, true},  {true, {52}, true},  {true, {28}, false},  {true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.in_default ? "default body" : "item body") << " tail "
                                    << (c.tail.size() ? *c.tail.begin() : 0));
    const std::string file = c.in_default ? main_menu(c.tail, {}) : main_menu({}, c.tail);
    const char* keys = c.in_default ? "\r1" : "a1";
    const std::string first = c.in_default ? "<RETURN>\n\n|default" : "A\n\n|a";
    InsMachine im(file, keys);
    EXPECT_EQ(im.run(), 2);
    if (c.again) {
      EXPECT_EQ(im.out(), kMainShown + first + kMainShown + "1\n\n|1|after");
      EXPECT_EQ(im.con.rest(), "");
    } else {
      EXPECT_EQ(im.out(), kMainShown + first + "|after");
      EXPECT_EQ(im.con.rest(), "1");
    }
  }
}

TEST(Menu, WithoutItemsOnlyReturnLeavesIt) {
  Ins f;
  f.header().op("menu").block({"Empty"}).op("menuend").print("|after").op("exit");
  InsMachine im(f.build(), "ab \r");
  EXPECT_EQ(im.run(), 2);
  EXPECT_EQ(im.out(), "\nEmpty\n<RETURN>\n\n|after");
}

// A silent menu prints nothing of its own: no title, no items, no echo, no
// "<RETURN>", and it is not shown again after 27.
TEST(Menu, SilentMenuPrintsNothingOfItsOwn) {
  Ins f;
  f.header()
      .op("menu").block({"", "not shown"}).print("|d")
      .op("item").block({"A a"}).print("|a").op("again")
      .op("item").block({"B b"}).print("|b")
      .op("menuend").print("|after").op("exit");
  InsMachine im(f.build(), "zaA\rb");
  EXPECT_EQ(im.run(), 2);
  EXPECT_EQ(im.out(), "|a|a|d|after");
  EXPECT_EQ(im.con.rest(), "b");
}

// The inner menu's items never appear among the outer ones, and after the
// inner menu is left the outer body goes on behind the inner end token.
TEST(Menu, NestedMenuIsSkippedWholeAndRunsInsideItsItem) {
  Ins f;
  f.header()
      .op("menu").block({"Outer"})
      .op("item").block({"A Inner menu"}).print("|a")
          .op("menu").block({"Inner"}).print("|idef")
          .op("item").block({"X Ex"}).print("|x")
          .op("item").block({"Y Why"}).print("|y").op("again")
          .op("menuend")
          .print("|a2")
      .op("item").block({"B Bee"}).print("|b")
      .op("menuend").print("|after").op("exit");
  InsMachine im(f.build(), "xazyx");
  EXPECT_EQ(im.run(), 2);
  const std::string outer = "\nOuter\n\nA Inner menu\nB Bee";
  const std::string inner = "\nInner\n\nX Ex\nY Why";
  EXPECT_EQ(im.out(), outer + "A\n\n|a" + inner + "Y\n\n|y" + inner + "X\n\n|x|a2|after");
}

// A body that jumps out of its menu: the end of the menu is taken to be the
// next end token after the place where the body stopped.
TEST(Menu, EndIsFoundFromWhereTheBodyStopped) {
  Ins f;
  f.header()
      .op("menu").block({"M"})
      .op("item").block({"A a"}).print("|a").op("jump").ref("out")
      .op("item").block({"B b"}).print("|b")
      .op("menuend").print("|after").op("exit")
      .at("out").print("|out").op("return").print("|skipped").op("item").block({"Z z"}).print("|z")
      .op("menuend").print("|resumed").op("exit");
  InsMachine im(f.build(), "a");
  EXPECT_EQ(im.run(), 2);
  EXPECT_EQ(im.out(), "\nM\n\nA a\nB bA\n\n|a|out|resumed");
}

// Every token that may stand in a body is passed over with its operands as
// the scan's length table gives them. Operand bytes are 14h (the item
// marker), so a scan that takes too few sees a phantom item and one that
// takes too many swallows the item B.
TEST(Menu, ScanPassesOverEveryTokenWithItsOperands) {
  struct Skip {
    int token;
    std::vector<int> operands;
  };
  std::vector<Skip> skips;
  for (const auto& [n, tokens] : testsupport::kFixedOperands)
    for (int t : tokens) skips.push_back({t, std::vector<int>(static_cast<std::size_t>(n), 0x14)});
  skips.push_back({1, {0x14, 0x14, 0, 1, 0x14, 0}});
  skips.push_back({24, {0x14, 0x14, 0, 1, 0x14, 0}});
  skips.push_back({30, {0x14, 0x14, 0x14, 0x14, 0, 1, 0x14, 0}});
  skips.push_back({23, {0x01, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14}});             // variable: one byte
  skips.push_back({23, {0x02, 0x14, 0x14, 0x14, 0x14, 3, 0x14, 0x14, 0x14}});    // literal: count bytes
  skips.push_back({22, {0x14, 0, 0x14, 0x14, 0, 0x14, 0x14, 0x14, 0, 7}});        // a nested menu
  for (const Skip& s : skips) {
    SCOPED_TRACE(s.token);
    Ins f;
    // Token 15 first: a 1 right after the item's text would continue the text.
    f.header().op("menu").block({"M"}).op("item").block({"A a"}).op("pause").tok(s.token);
    for (int b : s.operands) f.byte(b);
    f.op("item").block({"B b"}).op("menuend").print("|after").op("exit");
    InsMachine im(f.build(), "b");
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.out(), "\nM\n\nA a\nB bB\n\n|after");
  }
}

// What cannot stand in a menu ends the run through the fatal report as soon
// as a scan meets it, before any key is read.
TEST(Menu, DamagedMenusEndWithTheFatalReport) {
  struct Case {
    std::string what;
    std::function<void(Ins&)> items;
    std::string error;
  };
  std::vector<Case> cases;
  for (int bad : {0, 29, 50, 53, testsupport::kTokenEnd, 200, 255}) {
    cases.push_back({"token " + std::to_string(bad),
                     [bad](Ins& f) { f.op("item").block({"A a"}).print("|a").tok(bad)
                         .op("menuend"); }, "Bad token getitem"});
  }
  cases.push_back({"blank item", [](Ins& f) { f.op("item").block({"   "}).op("menuend"); }, "Bad token getitem"});
  cases.push_back({"empty item", [](Ins& f) { f.op("item").block({""}).op("menuend"); }, "Bad token getitem"});
  cases.push_back({"blank item in a nested menu",
                   [](Ins& f) { f.op("item").block({"A a"}).op("menu").block({"I"}).op("item").block({" "})
                       .op("menuend").op("menuend"); },
                   "Bad token getitem"});
  // The scan takes token 30 as two bytes and a text block, so a copy from
  // text variable 0 leaves its fourth byte (0) to be read as a token.
  cases.push_back({"copy form from text 0", [](Ins& f) { f.op("item").block({"A a"}).op("settext", {1, 0, 0, 0})
      .op("menuend"); },
                   "Bad token getitem"});
  cases.push_back({"no end token", [](Ins& f) { f.op("item").block({"A a"}).print("|a"); }, "Token fetch."});
  cases.push_back({"patch running off the end", [](Ins& f) { f.op("item").block({"A a"})
      .op("patch", {0, 0, 0, 1, 1, 200}); },
                   "Token fetch."});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ins f;
    f.header().op("menu").block({"M"});
    c.items(f);
    InsMachine im(f.build(), "a");
    im.m->debug = 1;
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 1);
    EXPECT_NE(im.out().find(kFatalHead), std::string::npos);
    EXPECT_NE(im.out().find("  Error: " + c.error + "\n"), std::string::npos) << im.out();
    EXPECT_EQ(im.con.rest(), "a");
  }
}

TEST(Menu, FatalReportOfGetitemShowsTheBadToken) {
  Ins f;
  f.header().op("menu").block({"M"}).op("item").block({"A a"}).at("bad").op("choice").word(0).op("menuend");
  const std::uint16_t after = static_cast<std::uint16_t>(f.pos("bad") + 1);
  InsMachine im(f.build(), "a");
  im.m->debug = 1;
  EXPECT_EQ(im.run(), -1);
  char pc_line[64];
  std::snprintf(pc_line, sizeof pc_line, "   PC  = %04xh *PC  = 1dh\n", after);
  EXPECT_EQ(im.out().rfind("\nM\n\nA a" + kFatalHead, 0), 0u) << im.out();
  EXPECT_NE(im.out().find(pc_line), std::string::npos) << im.out();
}

// Menus nested in the file as deep as 64 KB allows: the scan passes over them
// without using the call stack for each level, so the program runs in a
// small stack.
std::string deeply_nested_menus(int depth) {
  Ins f;
  f.header().op("menu").block({"Deep"}).op("item").block({"A a"});
  for (int i = 0; i < depth; ++i) f.op("menu").byte(0);
  for (int i = 0; i < depth; ++i) f.op("menuend");
  f.op("item").block({"B b"}).print("|b").op("menuend").print("|after").op("exit");
  return f.build();
}

TEST(Menu, ThousandsOfNestedMenusAreScannedInASmallStack) {
  const int depth = 20000;
  testsupport::ScratchDir dir;
  dir.write("DEEP.INS", deeply_nested_menus(depth));
  testsupport::RunOptions opts{.args = {"deep"}, .input = " b", .dir = dir.path()};
  opts.child_setup = [] {
    struct rlimit lim{256 * 1024, 256 * 1024};
    setrlimit(RLIMIT_STACK, &lim);
  };
  auto r = testsupport::run_program(testsupport::bin_path("qvinstall"), opts);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  const std::string tail = "\nDeep\n\nA a\nB bB\n\n|b|after";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// Menus entered one inside the other, each through its default body, end
// through the fatal report once the nesting bound is reached.
TEST(Menu, MenusRunInsideEachOtherWithoutBoundEndWithTheFatalReport) {
  Ins f;
  f.header();
  for (int i = 0; i < 300; ++i) f.op("menu").byte(0);
  for (int i = 0; i < 300; ++i) f.op("menuend");
  f.op("exit");
  InsMachine im(f.build(), std::string(300, '\r'));
  im.m->debug = 1;
  EXPECT_EQ(im.run(), -1);
  EXPECT_EQ(im.status, 1);
  EXPECT_NE(im.out().find("  Error: Nesting too deep.\n"), std::string::npos);
}

}  // namespace
