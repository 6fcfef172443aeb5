// Choice lists (token 29): the pages and their columns, the keys, the
// confirmation, the chosen flag, and the walk over the entries of the data
// stream.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ins_machine.h"
#include "support/ins_builder.h"
#include "texts.h"

using testsupport::Ins;
using testsupport::InsMachine;

namespace {

const std::string kAfter = "|after";
const std::string kAsk = "    If this is correct, enter Y or <RETURN>.  If not, enter N. ";
const std::string kBack = "\nReturning you to the system.\n";

std::string nl(int n) { return std::string(static_cast<std::size_t>(n), '\n'); }

std::string name(int i) {
  return (i < 10 ? "P0" : "P") + std::to_string(i);
}

// A list of printers named P01, P02 ...: a name field and an empty text
// field per entry. TAIL follows the last entry (normally the 1Ah).
std::string printers(int n, const std::string& tail = "\x1a") {
  Ins f;
  f.header().op("choice").ref("data").block({"Printers"}).namefield(0, 0, 0).textfield().endchoice()
      .print(kAfter).op("exit");
  f.at("data");
  for (int i = 1; i <= n; ++i) f.line(name(i)).line("");
  f.raw(tail);
  return f.build();
}

// A cell of the list: the letter, a blank and the name in 27 columns.
std::string cell(char letter, const std::string& s) {
  std::string c = std::string(1, letter) + " " + s.substr(0, 27);
  return c + std::string(29 - c.size(), ' ');
}

const std::string kOnePage = "\n\n   Enter the letter of your choice,\n   or press <RETURN> to leave unchanged. ";
const std::string kPaged =
    "\n\n   Enter the letter of your choice,\n   or enter the appropriate menu number,\n"
    "   or press <RETURN> to leave unchanged. ";

std::string paged_title(int page, int pages) {
  return "\nPrinters #" + std::to_string(page) + " of " + std::to_string(pages) +
         ";\nTo view another menu press the appropriate number.\n";
}

// The twelve cells of a full page whose first entry is FIRST.
std::string full_page_rows(int first) {
  std::string rows;
  // appended, not "lit" + string: GCC 12 at -O2 and up warns of a false -Wrestrict there
  for (int r = 0; r < 6; ++r)
    rows.append("\n").append(cell(static_cast<char>('A' + r), name(first + r))).append(" ").append(
        cell(static_cast<char>('G' + r), name(first + 6 + r)));
  return rows;
}

const std::string kLeave = "<RETURN>\n\n" + kAsk + "Y\n\n" + nl(22) + kAfter;

TEST(ChoiceList, PagesShowTwoColumnsAndTheirNumbers) {
  struct Case {
    const char* what;
    int entries;
    const char* keys;
    std::string out;
  };
  const Case cases[] = {
      {"seven entries: A E, B F, C G, D", 7, "\rY",
       "\nPrinters\n"
       "\n" + cell('A', "P01") + " " + cell('E', "P05") +
           "\n" + cell('B', "P02") + " " + cell('F', "P06") +
           "\n" + cell('C', "P03") + " " + cell('G', "P07") +
           "\n" + cell('D', "P04") + kOnePage + kLeave},
      {"one entry", 1, "\rY", "\nPrinters\n\n" + cell('A', "P01") + kOnePage + kLeave},
      {"twelve entries: one page, digits do nothing", 12, "129\rY",
       "\nPrinters\n" + full_page_rows(1) + kOnePage + kLeave},
      {"thirteen entries: the thirteenth alone on page 2", 13, "2\rY",
       paged_title(1, 2) + full_page_rows(1) + kPaged + "2" + nl(20) + paged_title(2, 2) + "\n" +
           cell('A', "P13") + kPaged + kLeave},
      {"back from page 2 to page 1", 13, "21\rY",
       paged_title(1, 2) + full_page_rows(1) + kPaged + "2" + nl(20) + paged_title(2, 2) + "\n" +
           cell('A', "P13") + kPaged + "1" + nl(20) + paged_title(1, 2) + full_page_rows(1) + kPaged + kLeave},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InsMachine im(printers(c.entries), c.keys);
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.out(), c.out);
    EXPECT_EQ(im.con.rest(), "");
  }
}

// 108 entries fill nine pages. Nothing after the 108th entry is read: the
// file may end right after it, and an unended 109th name is never looked at.
TEST(ChoiceList, OnlyTheFirst108EntriesAreOffered) {
  for (const std::string& tail : {std::string(), std::string("P109 unended"), std::string("\x1a")}) {
    SCOPED_TRACE(testing::PrintToString(tail));
    InsMachine im(printers(108, tail), "9LY");
    EXPECT_EQ(im.run(), 2);
    const std::string out = im.out();
    EXPECT_EQ(out.rfind(paged_title(1, 9), 0), 0u) << out;
    const std::string page9 = paged_title(9, 9) + full_page_rows(97) + kPaged;
    EXPECT_NE(out.find("9" + nl(20) + page9 + "L\n\nYou have chosen : P108\n\n"), std::string::npos) << out;
    EXPECT_EQ(im.m->num[qv::kChosen], 1);
  }
}

// Keys that choose nothing are ignored without a byte of output: digits of
// missing pages, the current page's digit, 0, letters beyond the page's
// entries, and everything else.
TEST(ChoiceList, KeysChooseByPlaceOnTheCurrentPage) {
  struct Case {
    const char* keys;  // each ends with the Y that confirms
    std::string chosen;
  };
  const Case cases[] = {
      {"aY", "P01"},
      {"FY", "P06"},
      {"gY", "P07"},  // the right column continues after F
      {"LY", "P12"},
      {"0391m!\x1b\x7f zY", ""},  // nothing chosen yet: z is no key either, Y neither
      {"2HlmA Y", "P13"},         // page 2 holds A-G: H is beyond it
      {"2ciY", "P15"},
      {"0391m!\x1b\x7f zLY", "P12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.keys)));
    InsMachine im(printers(19), c.keys);
    const int result = im.run();
    const std::string out = im.out();
    if (c.chosen.empty()) {
      // The keys ran out while waiting: the run ended as at Ctrl-C, with
      // the status that tells so.
      EXPECT_EQ(result, -1);
      EXPECT_EQ(im.status, 3);
      EXPECT_EQ(out, paged_title(1, 2) + full_page_rows(1) + kPaged + kBack);
      continue;
    }
    EXPECT_EQ(result, 2);
    const std::string shown = "\n\nYou have chosen : " + c.chosen + "\n\n\n" + kAsk + "Y\n\n" + nl(22) + kAfter;
    ASSERT_GE(out.size(), shown.size());
    EXPECT_EQ(out.substr(out.size() - shown.size()), shown) << out;
    EXPECT_EQ(im.con.rest(), "");
  }
}

// The two ways out and the refusals, with the chosen flag (set beforehand,
// so that clearing it at the start shows).
TEST(ChoiceList, ConfirmationDecidesTheChosenFlag) {
  struct Case {
    const char* keys;
    int chosen;
    int pages_shown;
  };
  const Case cases[] = {
      {"aY", 1, 1},     {"ay", 1, 1},        {"a\r", 1, 1},     {"ax?Y", 1, 1},
      {"anbY", 1, 2},   {"an\rY", 0, 2},     {"\rY", 0, 1},     {"\r\r", 0, 1},
      {"\rnaY", 1, 2},  {"anan\r\r", 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.keys)));
    InsMachine im(printers(3), c.keys);
    im.m->num[qv::kChosen] = 1;
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(im.m->num[qv::kChosen], c.chosen);
    EXPECT_EQ(im.con.rest(), "");
    const std::string out = im.out();
    int pages = 0;
    for (std::size_t at = 0; (at = out.find("\nPrinters\n", at)) != std::string::npos; ++at) ++pages;
    EXPECT_EQ(pages, c.pages_shown) << out;
    EXPECT_EQ(out.substr(out.size() - 22 - kAfter.size()), nl(22) + kAfter);
  }
}

TEST(ChoiceList, ChosenEntryShowsItsWholeNameAndItsTextLines) {
  const std::string long_name = "Quill Daisy 3000 with the wide carriage";  // 39 characters
  Ins f;
  f.header().op("choice").ref("data").block({"Printers", "of this list"}).namefield(0, 0, 0).textfield()
      .textfield().textfield().endchoice()
      .print(kAfter).op("exit");
  f.at("data").line(long_name).line("Line one").line("").line("Line three");
  f.line("Plain").line("").line("").line("");
  f.byte(0x1A);
  InsMachine im(f.build(), "anbN\rY");
  EXPECT_EQ(im.run(), 2);
  const std::string page = "\nPrinters\nof this list\n\n" + cell('A', long_name) + " " + cell('B', "Plain") + kOnePage;
  EXPECT_EQ(cell('A', long_name), "A Quill Daisy 3000 with the w");
  EXPECT_EQ(im.out(), page + "A\n\nYou have chosen : " + long_name + "\n\nLine one\nLine three\n\n" + kAsk + "N\n\n" +
                          nl(22) + page + "B\n\nYou have chosen : Plain\n\n\n" + kAsk + "N\n\n" + nl(22) + page +
                          kLeave);
  EXPECT_EQ(im.m->num[qv::kChosen], 0);
}

TEST(ChoiceList, CtrlCOrTheEndOfInputAtAnyKeyEndsTheRun) {
  for (const char* keys : {"\x03", "2\x03", "a\x03", "\r\x03", "a", ""}) {
    SCOPED_TRACE(testing::PrintToString(std::string(keys)));
    InsMachine im(printers(13), keys);
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, std::strchr(keys, '\x03') ? 0 : 3);
    const std::string out = im.out();
    EXPECT_EQ(out.substr(out.size() - kBack.size()), kBack);
    EXPECT_EQ(out.find(kAfter), std::string::npos);
  }
}

// Entries of different lengths: patch fields of both forms, with data bytes
// that look like the end mark and like string ends, between text fields.
// The names found for the later entries show that the walk took every
// entry's data exactly.
TEST(ChoiceList, EntriesAreFoundByWalkingTheTemplateOverTheirData) {
  Ins f;
  f.header().op("choice").ref("data").block({"Mixed"})
      .namefield(0x0010, 1, 8)
      .patchfield(0x0020, 0, 1, 2)
      .textfield()
      .patchfield(0x0030, 0, 1, 0)
      .textfield()
      .endchoice()
      .print(kAfter).op("exit");
  f.at("data");
  f.line("First").bytes({0x1A, 0x00}).line("one").bytes({3, 0x1A, 0, 0x1A}).line("");
  f.line("Second").bytes({0, 0}).line("").bytes({0}).line("two");
  f.line("Third").bytes({0x1A, 0x1A}).line("three").bytes({1, 0}).line("3");
  f.byte(0x1A);
  InsMachine im(f.build(), "cY");
  EXPECT_EQ(im.run(), 2);
  EXPECT_EQ(im.out().rfind("\nMixed\n\n" + cell('A', "First") + " " + cell('C', "Third") + "\n" + cell('B', "Second") +
                               kOnePage + "C\n\nYou have chosen : Third\n\nthree\n3\n\n",
                           0),
            0u)
      << im.out();
  EXPECT_TRUE(im.out().ends_with(nl(22) + kAfter));
}

// A damaged list ends the run through the fatal report while the list is
// read, before anything of it is shown or any key is read.
TEST(ChoiceList, DamagedListsEndWithTheFatalReport) {
  struct Case {
    std::string what;
    std::function<void(Ins&)> list;  // everything after the entries word
    std::string data;                // the data area
    std::string error;
    bool list_last = false;  // the list runs off the end of the file
  };
  const std::string two = std::string("A\0\0B\0\0\x1a", 7);
  const std::vector<Case> cases = {
      {"token 21 in the template", [](Ins& f) { f.block({"T"}).op("item", {0, 0, 0, 0}).op("arith")
          .op("menuend"); }, two,
       "Bad token getrfld"},
      {"token 0 in the template", [](Ins& f) { f.block({"T"}).op("item", {0, 0, 0, 0}).op("print").tok(0)
          .op("menuend"); }, two,
       "Bad token getrfld"},
      {"template without a name field first", [](Ins& f) { f.block({"T"}).op("print").op("item", {0, 0, 0, 0})
          .op("menuend"); },
       two, "Bad token getrfld"},
      {"empty template", [](Ins& f) { f.block({"T"}).op("menuend"); }, two, "Bad token getrfld"},
      {"no end mark", [](Ins& f) { f.block({"T"}).op("item", {0, 0, 0, 0}).op("print")
          .op("menuend"); }, std::string("A\0\0B\0\0", 6),
       "Data fetch."},
      {"name without its end", [](Ins& f) { f.block({"T"}).op("item", {0, 0, 0, 0})
          .op("menuend"); }, "A", "Data fetch."},
      {"patch bytes past the end", [](Ins& f) { f.block({"T"}).op("item", {0, 0, 0, 0}).op("patch", {0, 0, 0, 1, 9})
          .op("menuend"); },
       std::string("A\0xy", 4), "Data fetch."},
      {"counted bytes past the end",
       [](Ins& f) { f.block({"T"}).op("item", {0, 0, 0, 0}).op("patch", {0, 0, 0, 1, 0}).op("menuend"); },
       std::string("A\0\x05xy", 5), "Data fetch."},
      {"template running off the file", [](Ins& f) { f.block({"T"}).op("item", {0, 0, 0, 0}).op("print"); }, two,
       "Token fetch.", true},
      {"title running off the file", [](Ins& f) { f.raw("Title"); }, two, "Token fetch.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ins f;
    f.header();
    if (c.list_last) {
      // The data stands before the list, jumped over.
      f.op("jump").ref("list").at("data").raw(c.data).at("list").op("choice").ref("data");
      c.list(f);
    } else {
      f.op("choice").ref("data");
      c.list(f);
      f.op("exit").at("data").raw(c.data);
    }
    InsMachine im(f.build(), "a\rY");
    im.m->debug = 1;
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 1);
    EXPECT_EQ(im.out().rfind(testsupport::fatal_report("TEST.INS").substr(0, 40), 0), 0u) << im.out();
    EXPECT_NE(im.out().find("  Error: " + c.error + "\n"), std::string::npos) << im.out();
    EXPECT_EQ(im.con.rest(), "a\rY");
  }
}

TEST(ChoiceList, EntriesBeyondTheFileEndTheRunWithDataFetch) {
  Ins f;
  f.header().op("choice").word(0xFFF0).block({"T"}).namefield(0, 0, 0).endchoice().op("exit");
  InsMachine im(f.build(), "a");
  im.m->debug = 1;
  EXPECT_EQ(im.run(), -1);
  EXPECT_EQ(im.status, 1);
  EXPECT_NE(im.out().find("  Error: Data fetch.\n"), std::string::npos) << im.out();
}

}  // namespace
