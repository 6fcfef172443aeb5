// TKXLATE.TBL: decoder, scan, entry lines, limits, the table list and the
// number entry.
#include "table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.h"
#include "messages.h"

namespace tkx {
namespace {

using testing::MemorySource;
using testing::ScriptedConsole;

constexpr const char* kEol = "\r\n";

// Ends every element with CR LF, the last one too, so a marker line can follow the result
// directly. An empty vector gives an empty string.
std::string lines(const std::vector<std::string>& ls) {
  std::string s;
  for (const auto& l : ls) s += l + kEol;
  return s;
}

// One table holding `entries`, with a header and a trailer.
std::string one_table(const std::vector<std::string>& entries) {
  // The first ### is the header and the last the trailer. The entries stand between *** and &&&,
  // so with an empty vector the table has no entry lines.
  return "###" + std::string(kEol) + "***Test" + kEol + lines(entries) + "&&&" + kEol + "###" + kEol;
}

// Builds a whole file of n tables titled T1 to Tn, each with the same single entry. With n = 0
// just the header and the trailer are left.
std::string tables(int n, const std::string& entry = "41=42") {
  std::string s = std::string("### header") + kEol;
  for (int i = 1; i <= n; ++i) s += "***T" + std::to_string(i) + kEol + entry + kEol + "&&&" + kEol;
  return s + "###" + kEol;
}

struct Built {
  int fatal = 0;  // message code, 0 when the set-up went through
  TranslationTable t{};
};

// Runs the set-up on a file held in memory and turns a Fatal into its message code, so that a test
// can compare codes. No keys are scripted, because the table number is passed in. A Quit is not
// caught here and would fail the calling test. Read t after checking that fatal is 0.
Built build(const std::string& file, bool reversed = false, int number = 1) {
  Built b;
  MemorySource src(file);
  ScriptedConsole con("");
  try {
    set_up_table(con, src, "TKXLATE.TBL", reversed, number, b.t);
  } catch (const Fatal& f) {
    b.fatal = f.code;
  }
  return b;
}

// Catches nothing, unlike build: a Fatal from the scan fails the calling test. Use it for files
// that are expected to scan through.
std::vector<TableInfo> scan(const std::string& file) {
  MemorySource src(file);
  TableReader r(src);
  return scan_tables(r);
}

struct EntryCase {
  std::vector<std::string> entries;
  int fatal;  // expected message code, 0 for none
  // index and value are read when fatal is 0; the cases that expect a message leave both at 0.
  int index;  // then T[index] == value for option C
  int value;
};

// Each case goes through a complete file, so an entry is judged as the set-up reads it. Leading
// zeros do not count against the two digits, as in 0000041=042, but 141 and 123 are too large for
// a byte. A missing side reads as 0: =41 sets T[00h], and 41= clears T[41h].
TEST(EntryLines, ParseAsHexPairsOrFail) {
  const std::vector<EntryCase> cases = {
      {{"0000041=042"}, 0, 0x41, 0x42},
      {{"41=42 comment after a space"}, 0, 0x41, 0x42},
      {{"41=42\tcomment after a tab"}, 0, 0x41, 0x42},
      {{"ff=a0"}, 0, 0xFF, 0xA0},
      {{"FF=A0"}, 0, 0xFF, 0xA0},
      {{"  \t41=42"}, 0, 0x41, 0x42},
      {{"=41"}, 0, 0x00, 0x41},
      {{"41=42", "41="}, 0, 0x41, 0x00},   // a later entry takes it back
      {{"41=42", "41=0"}, 0, 0x41, 0x00},
      {{"41=42", "", "   ", "43=44"}, 0, 0x43, 0x44},  // empty lines are no entries
      {{"41=42\rtail"}, 0, 0x41, 0x42},  // a lone CR ends the right side
      {{"41=123"}, kMsgBadNumber, 0, 0},
      {{"141=42"}, kMsgBadNumber, 0, 0},
      {{"41 =42"}, kMsgBadNumber, 0, 0},
      {{"4G=42"}, kMsgBadNumber, 0, 0},
      {{"4:=42"}, kMsgBadNumber, 0, 0},
      {{"41"}, kMsgBadNumber, 0, 0},
      {{"*"}, kMsgBadNumber, 0, 0},
      {{"41=42\x0c"}, kMsgBadNumber, 0, 0},
  };
  for (const EntryCase& c : cases) {
    Built b = build(one_table(c.entries));
    // Names the case by its first entry alone, so cases that begin with the same line print the
    // same text.
    std::string where = "entries: " + c.entries.front();
    EXPECT_EQ(b.fatal, c.fatal) << where;
    if (c.fatal == 0) {
      EXPECT_EQ(b.t[static_cast<size_t>(c.index)], c.value) << where;
    }
  }
}

// Two left sides share one right side here. Forwards they do not collide, and T[41h] and T[42h]
// both hold 8Eh. Reversed, the right side is the index, so both entries write T[8Eh] and the later
// one leaves 42h there. T[41h] stays 0 because no entry has 41 on its right.
TEST(EntryLines, LastEntryWinsAndOptionDStoresReversed) {
  const std::string file = one_table({"41=8E", "42=8E"});
  {
    Built b = build(file);
    ASSERT_EQ(b.fatal, 0);
    EXPECT_EQ(b.t[0x41], 0x8E);
    EXPECT_EQ(b.t[0x42], 0x8E);
    EXPECT_EQ(b.t[0x8E], 0);
  }
  Built d = build(file, true);
  ASSERT_EQ(d.fatal, 0);
  EXPECT_EQ(d.t[0x8E], 0x42);
  EXPECT_EQ(d.t[0x41], 0);
}

struct FileCase {
  const char* what;
  std::string file;
  int number;
  // Expected message code, or 0 when the set-up must go through.
  int fatal;
};

TEST(TableFile, ErrorsOfTheFileAndTheChoice) {
  // A table without header or trailer, so that a case can put its own ending or an additional
  // table around it.
  const std::string table = "***A" + std::string(kEol) + "41=42" + kEol + "&&&" + kEol;
  // Two limits meet in these cases. The number of tables is checked whichever one is chosen: 50
  // fail even for table 1, while 49 pass. Entry lines are parsed for the chosen table alone, so
  // the line zz in table 1 does no harm when table 2 is wanted. Table 0 gives the message for an
  // empty table, not the one for a bad number.
  const std::vector<FileCase> cases = {
      // appended, not "lit" + string: GCC 12 at -O2 and up warns of a false -Wrestrict there
      {"empty line before the header", std::string(kEol).append(tables(1)), 1, kMsgBadHeader},
      {"blank before the header", std::string(" ").append(tables(1)), 1, kMsgBadHeader},
      {"file ends after &&&", "###\r\n" + table, 1, kMsgNoTrailer},
      {"1Ah after &&&", "###\r\n" + table + "\x1a###\r\n", 1, kMsgNoTrailer},
      {"1Ah in a comment", "###\r\nnote \x1a\r\n" + table + "###\r\n", 1, kMsgNoTrailer},
      {"empty file", "", 1, kMsgNoTrailer},
      {"escape sequence cut by the end", "###\r\n\x1b", 1, kMsgNoTrailer},
      {"*** while a table is open", "###\r\n***A\r\n***B\r\n&&&\r\n###\r\n", 1, kMsgMarkerMismatch},
      {"&&& with no table open", "###\r\n&&&\r\n###\r\n", 1, kMsgMarkerMismatch},
      {"trailer inside a table", "###\r\n***A\r\n41=42\r\n###\r\n", 1, kMsgMarkerMismatch},
      {"49 tables", tables(49), 49, 0},
      {"50 tables", tables(50), 1, kMsgTooManyTables},
      {"number above the tables", tables(3), 4, kMsgBadTableNumber},
      {"non-digit number", tables(3), table_number_argument("x"), kMsgBadTableNumber},
      {"table 0", tables(3), table_number_argument("00"), kMsgEmptyTable},
      {"no table, table 0", "###\r\n###\r\n", 0, kMsgEmptyTable},
      {"no table, table 1", "###\r\n###\r\n", 1, kMsgBadTableNumber},
      {"*** then &&&", "###\r\n***A\r\n&&&\r\n###\r\n", 1, kMsgEmptyTable},
      {"anything after the trailer", tables(1) + "\x1a\x1b garbage", 1, 0},
      {"bad entries of a table not chosen", "###\r\n***A\r\nzz\r\n&&&\r\n" + table + "###", 2, 0},
  };
  for (const FileCase& c : cases) {
    EXPECT_EQ(build(c.file, false, c.number).fatal, c.fatal) << c.what;
  }
}

// The limit counts entry lines, not different bytes: all these lines are 41=42, yet 256 of them
// are too many and 255 pass. Choosing table 2 succeeds although the table before it is over the
// limit.
TEST(TableFile, EntryLimitCountsOnlyTheChosenTable) {
  std::vector<std::string> e255(255, "41=42");
  std::vector<std::string> e256(256, "41=42");
  std::string big = "***Big\r\n" + lines(e256) + "&&&\r\n";
  std::string ok = "***Ok\r\n" + lines(e255) + "&&&\r\n";
  std::string file = "###\r\n" + big + ok + "###\r\n";
  EXPECT_EQ(build(file, false, 1).fatal, kMsgTooManyEntries);
  EXPECT_EQ(build(file, false, 2).fatal, 0);
}

TEST(TableFile, TitlesAndMarkerLines) {
  const std::string long_title(70, 'x');
  auto found = scan(
      "###\r\n"
      "*\r\n"                   // too short to be a marker
      "**\r\n"
      "   ***  Greek\r\n"       // indented marker, title keeps its blanks
      "41=42\r\n&&&\r\n"
      "\r***Lone CR is a blank\r\n&&&\r\n"
      "***" + long_title + "\r\n"
      "43=44\r\n\r\n  \r\n45=46\r\n&&&\r\n"
      "###\r\n");
  ASSERT_EQ(found.size(), 3u);
  // Titles are filled with blanks to 60 characters: the 7 of "  Greek" and 53 more. The 70
  // characters of the third title are cut to the same width.
  EXPECT_EQ(found[0].title, "  Greek" + std::string(53, ' '));
  EXPECT_EQ(found[0].entries, 1u);
  EXPECT_EQ(found[1].title.substr(0, 20), "Lone CR is a blank  ");
  EXPECT_EQ(found[1].entries, 0u);
  EXPECT_EQ(found[2].title, std::string(60, 'x'));
  // The empty line and the line of blanks between the two entries are not counted.
  EXPECT_EQ(found[2].entries, 2u);
}

// Writes `plain` as a TK document: high bits set on some characters, others
// as escape sequences with either escape byte.
std::string as_tk_document(const std::string& plain) {
  std::string doc;
  int i = 0;
  for (char ch : plain) {
    unsigned char c = static_cast<unsigned char>(ch);
    // The form changes with the position, so markers, digits and line ends are all disguised in
    // turn. "### " becomes A3h, then 1Bh 23h 1Ch, then 9Bh 23h 9Ch, then a plain blank.
    switch (i++ % 4) {
      case 0: doc.push_back(static_cast<char>(c | 0x80)); break;
      case 1: doc += std::string("\x1b") + ch + "\x1c"; break;
      case 2: doc += std::string("\x9b") + ch + "\x9c"; break;
      default: doc.push_back(ch);
    }
  }
  return doc;
}

TEST(TableFile, TkDocumentGivesTheSameTables) {
  std::string plain = "### tables\r\nnote\r\n***First\r\n41=8E ; a\r\nc1=9a\r\n&&&\r\n"
                      "***Second\r\n0000020=7F\r\n=41\r\n&&&\r\n###\r\n";
  std::string doc = as_tk_document(plain);
  // Guards the test itself: if the document equalled the plain text, the comparisons below would
  // prove nothing.
  ASSERT_NE(doc, plain);
  auto p = scan(plain);
  auto d = scan(doc);
  ASSERT_EQ(p.size(), 2u);
  ASSERT_EQ(d.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(p[i].title, d[i].title);
    EXPECT_EQ(p[i].entries, d[i].entries);
  }
  for (int number : {1, 2}) {
    for (bool reversed : {false, true}) {
      Built bp = build(plain, reversed, number);
      Built bd = build(doc, reversed, number);
      ASSERT_EQ(bp.fatal, 0);
      EXPECT_EQ(bp.t, bd.t) << "table " << number << " reversed " << reversed;
    }
  }
  // Two empty tables would also be equal, so one known entry is checked by value.
  EXPECT_EQ(build(doc, false, 1).t[0x41], 0x8E);
}

TEST(TableFile, LfLineEndsGiveTheSameTables) {
  // The same file with CR LF, with LF alone, and with both mixed: the same
  // titles, counts and translation tables. A CR alone stays a blank.
  std::string crlf = "### tables\r\nnote\r\n***First\r\n41=8E ; a\r\n\r\n  \r\nc1=9a\r\n&&&\r\n"
                     "   ***  Second\r\n0000020=7F\r\n=41\r\n&&&\r\n###\r\n";
  std::string lf, mixed;  // mixed: every other line ends in LF alone
  bool alone = true;
  for (char c : crlf) {
    // The text has a CR only before an LF, so dropping them all removes nothing but the line ends'
    // first half.
    if (c == '\r') continue;
    lf.push_back(c);
    // The flag flips at each LF, since && stops before it for other characters. It starts true, so
    // the first LF makes it false and gets a CR, the second makes it true and stays alone, and so
    // on.
    if (c == '\n' && !(alone = !alone)) mixed.push_back('\r');
    mixed.push_back(c);
  }
  auto want = scan(crlf);
  ASSERT_EQ(want.size(), 2u);
  for (const std::string& file : {lf, mixed}) {
    auto got = scan(file);
    ASSERT_EQ(got.size(), 2u) << file;
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(got[i].title, want[i].title) << file;
      EXPECT_EQ(got[i].entries, want[i].entries) << file;
    }
    for (int number : {1, 2}) {
      for (bool reversed : {false, true}) {
        Built b = build(file, reversed, number);
        ASSERT_EQ(b.fatal, 0) << file;
        EXPECT_EQ(b.t, build(crlf, reversed, number).t) << file;
      }
    }
  }
  EXPECT_EQ(build("###\n***A\n41=42\n&&&\n###\n").t[0x41], 0x42);
  EXPECT_EQ(build("###\n***A\n41\n&&&\n###\n").fatal, kMsgBadNumber);
  EXPECT_EQ(build("###\n***A\n41=42\n&&&\n").fatal, kMsgNoTrailer);
  // The &&& after the CR is therefore title text, and the next line closes the table. The CR
  // itself does not appear in the title.
  EXPECT_EQ(scan("###\n***A\r&&&\n&&&\n###\n").front().title.substr(0, 5), "A&&& ");  // a CR alone is no line end
}

std::vector<TableInfo> titled(int n) {
  std::vector<TableInfo> ts(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // appended, not "lit" + string: GCC 12 at -O2 and up warns of a false -Wrestrict there
    ts[static_cast<size_t>(i)].title = std::string("T").append(std::to_string(i + 1)).append(58, '.');
    // T1 and 58 dots make 60 characters but T10 makes 61; the resize gives all titles one width.
    ts[static_cast<size_t>(i)].title.resize(kTitleWidth, '.');
  }
  return ts;
}

// The line as the list must print it, for n from 1 to 99: two digits, so 5 gives 05, with the
// title directly behind them. Tables count from 1, the vector from 0.
std::string line_for(int n, const std::vector<TableInfo>& ts) {
  char num[3] = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10), 0};
  return std::string("\r\nTable Number ") + num + ts[static_cast<size_t>(n - 1)].title + "\r\n";
}

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  // Going on one character after each find would count overlapping matches too.
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

const std::string kPage = "\r\nPlease enter table number or press SPACE BAR to display more options: ";
const std::string kLast = "\r\nPlease enter table number ";
const std::string kAgain = "\r\nInvalid table number. Please re-enter? ";

TEST(TableList, FiveTablesFitOnTheFirstPage) {
  auto ts = titled(5);
  ScriptedConsole con("3\r");
  EXPECT_EQ(choose_table(con, ts), 3);
  std::string expected;
  for (int n = 1; n <= 5; ++n) expected += line_for(n, ts);
  // The digit is echoed and ENTER is not, so the output ends with 3. No page prompt may appear, as
  // the whole output is compared.
  EXPECT_EQ(con.out, expected + kLast + "3");
}

TEST(TableList, PagePromptsComeBeforeTables6_18_30_42) {
  auto ts = titled(49);
  // One space for each of the four page prompts, then the number. The first page holds 5 tables
  // and the next three 12 each, which makes 41; tables 42 to 49 fill the last page, and the final
  // prompt follows.
  ScriptedConsole con("    49\r");
  EXPECT_EQ(choose_table(con, ts), 49);
  EXPECT_EQ(count(con.out, kPage), 4u);
  EXPECT_EQ(count(con.out, "Table Number "), 49u);
  for (int n : {6, 18, 30, 42}) {
    size_t at = con.out.find(line_for(n, ts));
    ASSERT_NE(at, std::string::npos);
    // The prompt, then the screen clear, then the table's line.
    std::string clear;
    for (int i = 0; i < 25; ++i) clear += "\r\n";
    // The line found begins with a CR LF of its own, so the 25 of the screen clear are looked for
    // in front of that.
    EXPECT_EQ(con.out.substr(at - kPage.size() - clear.size(), kPage.size() + clear.size()), kPage + clear);
  }
  EXPECT_TRUE(con.out.ends_with(kLast + "49"));
}

TEST(TableList, ANumberAtAPagePromptStopsTheList) {
  auto ts = titled(20);
  // The space would turn the page if it came first. After the 1 a number has been started, so the
  // list stays where it is and the 2 completes 12. Table 12 is accepted although just 5 tables
  // have been shown.
  ScriptedConsole con("1 2\r");  // the space after a digit is ignored
  EXPECT_EQ(choose_table(con, ts), 12);
  EXPECT_EQ(count(con.out, "Table Number "), 5u);
  EXPECT_TRUE(con.out.ends_with(kPage + "12"));
}

struct EntryKeys {
  std::string keys;
  int result;
  std::string out;  // after the last prompt
};

TEST(NumberEntry, KeysAndReentry) {
  // Some strings are split after a hex escape because the escape would take in the digit that
  // follows: "\x082" is one character, 82h. In the third-digit case the 3 is neither echoed nor
  // kept; the prompt comes again and the 2 alone counts.
  const std::vector<EntryKeys> cases = {
      {"\r", 0, ""},                               // ENTER alone is 0, not echoed
      {"7\r\r", 0, "7" + kAgain},                   // too large: entered again
      {"3\x08" "2\r", 2, "3\b \b2"},                // backspace
      {"\x7f\x08" "1\r", 1, "1"},                  // nothing to erase
      {"123" "2\r", 2, "12" + kAgain + "2"},        // a third digit: afresh
      {"x!\x1b" "2\r", 2, "2"},                     // other keys ignored
      {"9\r \r", 0, "9" + kAgain},                  // no space bar after a re-entry
  };
  auto ts = titled(3);
  std::string list;
  for (int n = 1; n <= 3; ++n) list += line_for(n, ts);
  for (const EntryKeys& c : cases) {
    ScriptedConsole con(c.keys);
    // A result of 0 is handed back like any other number; the set-up is what refuses table 0.
    EXPECT_EQ(choose_table(con, ts), c.result) << c.keys;
    EXPECT_EQ(con.out, list + kLast + c.out) << c.keys;
  }
}

TEST(NumberEntry, CtrlCAndEndOfInputQuit) {
  auto ts = titled(2);
  // std::pair deduces const char* for both strings, which gives the two elements the one type the
  // list needs. Each script types a digit first, so a number begun but not entered must not be
  // taken as the answer.
  for (auto [keys, status] : {std::pair{"1\x03", kExitDone}, std::pair{"1", kExitInputEnded}}) {
    ScriptedConsole con(keys);
    try {
      choose_table(con, ts);
      // Reached when choose_table returns instead of throwing; without it such a return would pass
      // unnoticed.
      ADD_FAILURE() << keys;
    } catch (const Quit& q) {
      EXPECT_EQ(q.status, status) << keys;
    }
  }
}

}  // namespace
}  // namespace tkx
