// The places where the program reads the user's input, as the console hears
// of them before each read: kind, position, title or prompt, the keys that
// fit, the limits.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ins_machine.h"
#include "shell/startup.h"
#include "support/ins_builder.h"

using testsupport::Ins;
using testsupport::InsMachine;

namespace {

const char* kind_name(qv::Ask::Kind k) {
  using K = qv::Ask::Kind;
  switch (k) {
    case K::kPause: return "pause";
    case K::kMenu: return "menu";
    case K::kChoice: return "choice";
    case K::kChoiceConfirm: return "chosen";
    case K::kConfirm: return "confirm";
    case K::kCorrect: return "correct";
    case K::kQuestion: return "question";
    case K::kLine: return "line";
    case K::kCodeLine: return "codeline";
    case K::kFileName: return "filename";
    case K::kInsFile: return "insfile";
    case K::kDrive: return "drive";
    case K::kValue: return "value";
  }
  return "?";
}

// One place as a line: kind, value kind, position, title, items (key and
// text), limit and radix where they say something.
std::string describe(const qv::Ask& a) {
  std::string s = kind_name(a.kind);
  if (a.value != qv::Ask::Value::kNone) s += std::string("/").append(std::to_string(static_cast<int>(a.value)));
  s += " @" + std::to_string(a.at) + " \"" + a.title + "\"";
  for (const auto& item : a.items) {
    s += " ";
    if (item.key == '\r') {
      s += "<RET>";
    } else if (item.key) {
      s += static_cast<char>(item.key);
    }
    if (!item.text.empty()) s += (item.key ? "=" : "") + item.text;
  }
  if (a.limit) s += " limit " + std::to_string(a.limit);
  if (a.radix != 2) s += " radix " + std::to_string(a.radix);
  return s;
}

std::vector<std::string> places(const InsMachine& im) {
  std::vector<std::string> v;
  for (const auto& a : im.con.asks) v.push_back(describe(a));
  return v;
}

// The places told, each "@LABEL" in EXPECTED turned into the position of
// that label of F.
std::vector<std::string> with_positions(const Ins& f, std::vector<std::string> expected) {
  for (std::string& e : expected) {
    const std::size_t at = e.find('@') + 1;
    const std::size_t end = e.find(' ', at);
    e.replace(at, end - at, std::to_string(f.pos(e.substr(at, end - at))));
  }
  return expected;
}

TEST(AskPlaces, EachReadTellsItsPlaceBeforeReading) {
  struct Case {
    const char* what;
    std::function<void(Ins&)> program;  // after the header
    std::string keys;
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {"a menu: its title, each item's key and first line, <RETURN>",
       [](Ins& f) {
         f.at("m").op("menu").block({"Main", "Pick:"}).op("return")
             .op("item").block({"  a  Alpha", "more"}).op("return")
             .op("menu").block({"Inner"}).op("item").block({"X hidden"}).op("menuend")  // a nested menu
             .op("item").block({"2 Two"}).op("return").op("menuend").op("exit");
       },
       "q2", {"menu @m \"Main\nPick:\" A=  a  Alpha 2=2 Two <RET>"}},
      {"a silent menu damaged after its first item: told as far as it is whole",
       [](Ins& f) { f.at("m").op("menu").line("").op("return").op("item").block({"B b"}).op("return").tok(0xEE); },
       "x", {"menu @m \"\" B=B b <RET>"}},
      {"the questions: Confirm with its prompt, If this is correct",
       [](Ins& f) { f.at("c").op("cyesjump").word(0).at("k").op("oknojump").word(0).op("exit"); },
       "Ny", {"confirm @c \"Confirm\" Y=Yes N=No <RET>=Yes", "correct @k \"If this is correct\" Y=Yes N=No <RET>=Yes"}},
      {"lines and entries: the prompt on the screen's line, the limit",
       [](Ins& f) {
         f.print("\nName: ").at("l").op("readln", {1}).print("Code? ").at("c").op("readcode", {3})
             .print("File: ").at("f").op("fname", {2}).at("n").op("readname", {2, 3, 4, 5})
             .print("\nDrive").at("d").op("readdrive", {6}).at("p").op("pause").op("exit");
       },
       "Jo\n66\nA\rB\rc:\r ",
       {"line @l \"Name: \" limit 39", "codeline @c \"Code? \" limit 257", "filename @f \"File: \" limit 14",
        "filename @n \"File: A\" limit 14", "drive @d \"Drive\" limit 2", "pause @p \"\""}},
      {"value entries: kind, the limit in the radix they start in, a table's names",
       [](Ins& f) {
         f.at("w").op("readword", {1}).op("radix", {1}).at("b").op("readbyte", {2}).at("l").op("readlookup", {3}).ref("names")
             .at("c").op("readchar", {4}).op("radix", {2}).at("d").op("readdec", {5}).op("exit")
             .at("names").raw("EPSON ").word(1).raw("HP    ").word(2).raw(" ");
       },
       "7\r1\r2\rx\r.\r",
       {"value/2 @w \"\" limit 5", "value/1 @b \"\" limit 2 radix 1", "value/3 @l \"\" EPSON HP limit 4 radix 1",
        "value/4 @c \"\" limit 1 radix 3", "value/5 @d \"\" limit 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ins f;
    f.header();
    c.program(f);
    InsMachine im(f.build(), c.keys);
    im.run();
    EXPECT_EQ(places(im), with_positions(f, c.told)) << im.out();
    EXPECT_EQ(im.con.rest(), "");
    for (const auto& a : im.con.asks) EXPECT_EQ(a.file, "TEST.INS");
  }
}

}  // namespace

namespace {

// A choice list tells each page as it is shown (its entries, the other
// pages' digits) and then the entry chosen or <RETURN> at its question.
TEST(AskPlaces, AChoiceListTellsEachPageAndTheAnswerItConfirms) {
  Ins f;
  f.header().at("list").op("choice").ref("data").block({"Printers", "pick one"}).namefield(0, 0, 0)
      .endchoice().op("exit").at("data");
  for (int i = 1; i <= 14; ++i) f.line(std::string("P").append(std::to_string(i)));
  f.raw("\x1a");
  InsMachine im(f.build(), "2xAn\rY");
  im.run();
  std::string first = "choice @list \"Printers\npick one\"";
  for (int i = 0; i < 12; ++i) first += std::string(" ") + static_cast<char>('A' + i) + "=P" + std::to_string(i + 1);
  const std::string yes_no = " Y=Yes N=No <RET>=Yes";
  EXPECT_EQ(places(im), with_positions(f, {first + " 2=page 2 <RET>", "choice @list \"Printers\npick one\" A=P13 B=P14 1=page 1 <RET>",
                                           "chosen @list \"P13\"" + yes_no, "choice @list \"Printers\npick one\" A=P13 B=P14 1=page 1 <RET>",
                                           "chosen @list \"\"" + yes_no}));
}

// The start-up's own reads have no position: the pause after the banner,
// the question of the error dialogue, the chooser with the names it lists.
TEST(AskPlaces, TheStartUpsReadsAreToldToo) {
  Ins f;
  f.header().op("exit");
  InsMachine im("", " YB\r");
  im.mem.put("A.INS", f.build());
  im.mem.put("B.INS", f.build());
  EXPECT_TRUE(im.ends([](qv::Machine& m) { qv::run_install(m, {}); }));
  EXPECT_EQ(places(im), (std::vector<std::string>{"pause @-1 \"\"", "question @-1 \"Would you like to continue?\" Y=Yes N=No <RET>=Yes",
                                                  "insfile @-1 \"Enter the INS file you wish to select: \" A.INS B.INS limit 14"}));
  EXPECT_EQ(im.con.asks[2].file, "");
}

}  // namespace
