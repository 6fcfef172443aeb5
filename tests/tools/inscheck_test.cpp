// The INS file checker: one small fixture per finding, each giving that
// finding and nothing else; fixtures the installer runs as meant, which give
// none; and inscheck as a program (its output, exit status and options).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "format/opcodes.h"
#include "ins_check.h"
#include "support/ins_builder.h"
#include "support/process.h"

using testsupport::Ins;

namespace {

// A header, then what BODY adds, built.
std::string ins(const std::function<void(Ins&)>& body) {
  // The default header is 17 bytes long, so the first token that BODY adds stands at 0011h, the
  // position that several expected messages name.
  Ins f;
  f.header();
  body(f);
  return f.build();
}

// Position of LABEL in the file that BODY builds.
std::size_t pos(const std::function<void(Ins&)>& body, const std::string& label) {
  // Builds the file a second time only to learn where the label is. BODY must therefore give the
  // same bytes each time it is run, and the header must be the one ins() writes, or the position
  // would not belong to the file that was checked.
  Ins f;
  f.header();
  body(f);
  return f.pos(label);
}

// One line for each finding, in the form inscheck prints, under the fixed file name T.INS; no
// findings give an empty string. It serves both as the text of a failure and as a value to
// compare.
std::string lines(const std::vector<ins::Finding>& found) {
  std::string s;
  for (const ins::Finding& f : found) s += ins::finding_line("T.INS", f) + "\n";
  return s;
}

// A choice list at "list" over the entries at "data", with a name field of
// width W and a counted patch field; then return.
void list(Ins& f, int width = 20) {
  // The caller must define data and fill it, usually with entry(), and must reach list by a call,
  // since the stretch ends in a return.
  f.at("list").op("choice").ref("data").block({"LIST"});
  f.namefield(0x100, 1, width);
  // The last operand 0 makes the field a counted one: an entry gives a length byte and then that
  // many bytes. entry() writes 1 and 'x' to match, so the two functions have to change together.
  f.patchfield(0x120, 0, 1, 0);
  f.endchoice().op("return");
}

// An entry of list()'s template: its name, and one byte counted.
void entry(Ins& f, std::string_view name) { f.line(name).byte(1).byte('x'); }

// A call from the top into a chain of CALLS stretches, each calling the next;
// the last call made is at "here". CALLS activations below the top reach the
// installer's bound plus one.
void nested_calls(Ins& f, int calls) {
  auto name = [](int i) { return std::string("c").append(std::to_string(i)); };
  // With CALLS 3 the file is: call c0, exit; c0 calls c1, c1 calls c2, c2 returns. That is three
  // calls deep, and here is at c1, whose call into c2 is the last one made.
  f.op("call").ref(name(0)).op("exit");
  for (int i = 0; i < calls; ++i) {
    f.at(name(i));
    // The last call is made in the last stretch but one, hence i + 2. The label shares its
    // position with the stretch's own name, as nothing is written between them. CALLS must be at
    // least 2, or here is not defined.
    if (i + 2 == calls) f.at("here");
    // The last stretch calls nothing and only returns, so the chain is deep but does not come
    // round to itself.
    if (i + 1 < calls) f.op("call").ref(name(i + 1));
    f.op("return");
  }
}

// One row of kFindings. The checker must give a single finding for the file, so a body has to be
// sound apart from the one fault it shows.
struct FindingCase {
  // Becomes the end of the test's name, so it must be unique in the table and made of characters
  // googletest accepts there: letters, digits and underscores.
  const char* name;
  std::function<void(Ins&)> body;  // the finding is at label "here"
  // True for an error, false for a warning.
  bool error;
  // The mnemonic of the token, or the kind of data at fault, such as entry or name.
  const char* what;
  const char* says;  // part of the message
};
// Shown by its name (in test names and failures), not as the bytes of its
// pointers.
void PrintTo(const FindingCase& c, std::ostream* os) { *os << c.name; }

// The bodies are only stored here; they run inside the tests, once for ins() and once for pos().
// Several rows use the first value past a limit: text variable 25, numeric variable 70, radix 4, a
// centring width of 41.
const FindingCase kFindings[] = {
    {"InvalidToken", [](Ins& f) { f.print("x").at("here").byte(0x99); }, true, "bad", "error 9 (Bad token xcute)"},
    {"TokenElevenReached", [](Ins& f) { f.at("here").tok(11, {0}).op("exit"); }, true, "bad11", "error 9"},
    {"TokenCutShort", [](Ins& f) { f.op("pause").at("here").op("jump").byte(0x20); }, true, "jump",
     "cut short by the end of the file"},
    {"RunsOffTheEnd", [](Ins& f) { f.at("here").op("pause"); }, true, "pause", "runs on past the end of the file"},
    {"NopInsideAMenu",
     [](Ins& f) { f.op("menu").block({"M"}).op("item").block({"A"}).at("here").op("nop").op("menuend").op("exit"); },
     true, "nop", "error 10 (Bad token getitem)"},
    {"ChoiceInsideAMenu",
     [](Ins& f) {
       // The position of the entries is 0 and the template has no name field, but neither draws a
       // finding of its own: the place of the choice inside a menu is the one thing told.
       f.op("menu").block({"M"}).op("item").block({"A"}).at("here").op("choice").word(0).block({"L"});
       f.endchoice().op("exit");
     },
     true, "choice", "error 10"},
    {"LineThatTheMenuScanReadsOtherwise",
     [](Ins& f) {
       // After the print's text and its 0 come a byte 1 and a second line, which the menu scan and
       // the run take differently. The finding is put on the print, not on the bytes after it.
       f.op("menu").block({"M"}).op("item").block({"A"}).at("here").op("print").line("a").byte(1).line("b");
       f.op("menuend").op("exit");
     },
     true, "print", "getitem passes over this token otherwise than xcute runs it"},
    {"MenuWithoutItsEnd", [](Ins& f) { f.at("here").op("menu").block({"M"}).op("item").block({"A"}).op("again"); },
     true, "menu", "no end token"},
    {"ItemWithoutKey",
     [](Ins& f) { f.op("menu").block({"M"}).at("here").op("item").block({"   "}).op("menuend").op("exit"); }, true,
     "item", "no key"},
    {"ItemNeverChosen",
     [](Ins& f) {
       // A key is the first character after the blanks, whatever its case: " b one" already has B,
       // so "B two" cannot be chosen. The warning falls on the later item.
       f.op("menu").block({"M"}).op("item").block({" b one"}).op("again");
       f.at("here").op("item").block({"B two"}).op("again").op("menuend").op("exit");
     },
     false, "item", "the key B is taken by the item at"},
    {"FieldTemplateWithAnotherToken",
     [](Ins& f) {
       f.op("call").ref("list").op("exit");
       f.at("list").op("choice").ref("data").block({"L"}).namefield(0, 1, 0);
       // here is on the prtext, the token at fault, while the finding names the choice whose
       // template it stands in.
       f.at("here").op("prtext", {1}).endchoice().op("return").at("data").line("a").byte(0x1A);
     },
     true, "choice", "error 11 (Bad token getrfld)"},
    {"FieldTemplateWithoutNameFieldFirst",
     [](Ins& f) {
       f.op("call").ref("list").op("exit");
       f.at("list").op("choice").ref("data").block({"L"}).at("here").textfield().namefield(0, 1, 0);
       // The entry follows the template's own order, first the text and then the name, so the
       // order of the fields is the only fault.
       f.endchoice().op("return").at("data").line("t").line("a").byte(0x1A);
     },
     true, "choice", "does not begin with a name field"},
    {"JumpOutsideTheFile", [](Ins& f) { f.at("here").op("jump").word(0x7000); }, true, "jump",
     "the target 7000h lies outside the file"},
    {"CallIntoTheMiddleOfAToken",
     [](Ins& f) { f.op("readln", {2}).at("here").op("call").word(0x12).op("exit"); }, true, "call",
     "the target 0012h lies inside the readln at 0011h"},
    {"JumpIntoTheHeader", [](Ins& f) { f.at("here").op("jump").word(3); }, true, "jump", "inside the header"},
    {"TextVariableOutsideTheTable", [](Ins& f) { f.at("here").op("readln", {25}).op("exit"); }, true, "readln",
     "text variable 25 is outside the table (0-24): error 15"},
    {"NumericVariableOutsideTheTable", [](Ins& f) { f.at("here").op("readword", {70}).op("exit"); }, true,
     "readword", "numeric variable 70 is outside the table (0-69)"},
    {"ComparedVariableOutsideTheTable",
     [](Ins& f) { f.at("here").op("jumpif", {2}).word(5).word(300).byte(1).ref("end").at("end").op("exit"); }, true,
     "jumpif", "numeric variable 300"},
    {"PatchFromATextVariableOutsideTheTable",
     [](Ins& f) { f.at("here").op("patch", {1}).word(0x100).bytes({10, 1, 0, 40}).op("exit"); }, true, "patch",
     "text variable 40"},
    {"FetchIntoATextVariableOutsideTheTable",
     [](Ins& f) { f.at("here").op("fetch", {0, 0, 30}).word(0x10).byte(0).op("exit"); }, true, "fetch",
     "text variable 30"},
    {"ArithmeticOnAVariableOutsideTheTable",
     [](Ins& f) { f.at("here").op("arith", {1, 1, '+'}).word(99).word(1).op("exit"); }, true, "arith",
     "numeric variable 99"},
    {"ValueShownInARadixAboveThree", [](Ins& f) { f.at("here").op("prvalue", {4, 1}).op("exit"); }, true, "prvalue",
     "error 12"},
    {"RadixOtherThanOneToThree", [](Ins& f) { f.at("here").op("radix", {4}).op("exit"); }, true, "radix",
     "error 12 (Bad radix value)"},
    {"LiteralLongerThanATextVariableKeeps",
     [](Ins& f) { f.at("here").op("settext", {1, 1}).line(std::string(40, 'x')).op("exit"); }, false, "settext",
     "the text is 40 characters; a text variable keeps 39"},
    {"CentredInAFieldAbove40", [](Ins& f) { f.at("here").op("centre", {1}).word(41).op("exit"); }, true, "centre",
     "above 40: error 1"},
    {"CentredInAFieldOf40", [](Ins& f) { f.at("here").op("centre", {1}).word(40).op("exit"); }, false, "centre",
     "keeps 39 characters"},
    {"CentredInANegativeField", [](Ins& f) { f.at("here").op("centre", {1}).word(0xFFFE).op("exit"); }, false,
     "centre", "the width -2 is negative"},
    {"ItemWhoseKeyIsReturn",
     [](Ins& f) {
       // With the blank passed over, the key is the carriage return, which the message shows as
       // <RETURN>.
       f.op("menu").block({"M"}).at("here").op("item").block({" \r"}).op("again").op("menuend").op("exit");
     },
     false, "item", "<RETURN>"},
    {"EntriesOutsideTheFile",
     [](Ins& f) {
       f.op("call").ref("list").op("exit").at("here");
       // 7000h is far past the end of this small file. The template begins with its name field as
       // it should, so it adds no second finding.
       f.at("list").op("choice").word(0x7000).block({"L"}).namefield(0, 1, 0);
       f.endchoice().op("return");
     },
     true, "choice", "the entries at 7000h lie outside the file"},
    {"ChoiceListWithoutItsEndMark",
     [](Ins& f) {
       // here is set just before list() sets its own label, so both mark the choice token. The
       // finding is on the choice, although what is missing is at the end of the data.
       f.op("call").ref("list").op("exit").at("here");
       list(f);
       f.at("data");
       entry(f, "one");
       entry(f, "two");
     },
     true, "choice", "has no end mark (1Ah) after entry 2"},
    {"ChoiceListOfMoreThan108Entries",
     [](Ins& f) {
       f.op("call").ref("list").op("exit");
       list(f);
       f.at("data");
       // Appended, not "e" + ...: GCC 12 at -O3 takes that inlined insert
       // for an overlapping copy (false -Wrestrict).
       for (int i = 0; i < 108; ++i) entry(f, std::string("e").append(std::to_string(i)));
       // e0 to e107 make 108 entries, so here is on the 109th, e108. Two entries are too many and
       // yet one finding is expected: it falls on the first of them and gives the total, 110.
       f.at("here");
       entry(f, "e108");
       entry(f, "e109");
       f.byte(0x1A);
     },
     false, "entry", "the list has 110 entries"},
    {"NameLongerThanItsField",
     [](Ins& f) {
       f.op("call").ref("list").op("exit");
       // The width is 4 in place of the usual 20: "four" fills it exactly and passes, "fives" is
       // one character over.
       list(f, 4);
       f.at("data");
       entry(f, "four");
       f.at("here");
       entry(f, "fives");
       f.byte(0x1A);
     },
     false, "entry", "the name is 5 characters, its field 4 wide"},
    {"NameFieldWiderThan40",
     [](Ins& f) {
       f.op("call").ref("list").op("exit");
       // The finding is on the field in the template, not on an entry: the name "a" is short and
       // would fit any of these widths.
       f.at("list").op("choice").ref("data").block({"L"}).at("here").namefield(0, 1, 41);
       f.endchoice().op("return").at("data").line("a").byte(0x1A);
     },
     false, "namefield", "41 wide, more than 40"},
    {"Utf8InALine", [](Ins& f) { f.at("here").print("Caf\xC3\xA9").op("exit"); }, false, "print",
     "the text holds C3h A9h, the UTF-8 form of U+00E9, which the PC shows as 2 other characters; the PC's byte for "
     "it is 82h"},
    {"Utf8InAMenuItem",
     [](Ins& f) {
       // The three bytes stand in the second line of the item, so a block is searched past its
       // first line; the finding is still put on the item token.
       f.op("menu").block({"M"}).at("here").op("item").block({"A", "\xE2\x82\xAC"}).op("again").op("menuend");
       f.op("exit");
     },
     false, "item", "the UTF-8 form of U+20AC, which the PC shows as 3 other characters; the PC's character set has "
     "none"},
    {"Utf8InAnEntry",
     [](Ins& f) {
       f.op("call").ref("list").op("exit");
       list(f);
       // The 0 is the count of the patch field, which then has no bytes, and 1Ah ends the list.
       // Without them the entry and the list would be incomplete, and the name would not be the
       // only fault.
       f.at("data").at("here").line("Zo\xC3\xAB").byte(0).byte(0x1A);
     },
     false, "entry", "U+00EB"},
    {"LiteralPatchLongerThanItsLen",
     [](Ins& f) { f.at("here").op("patch", {0}).word(0x100).bytes({2, 1, 3, 'a', 'b', 'c'}).op("exit"); }, false,
     "patch", "the patch holds 3 bytes and writes 2 (its len): the rest are cut"},
    {"PatchAtLabelZero", [](Ins& f) { f.at("here").op("patch", {0}).word(0).bytes({1, 1, 1, 'x'}).op("exit"); },
     false, "patch", "label is 0: it is never written"},
    {"PatchFieldAtLabelZero",
     [](Ins& f) {
       f.op("call").ref("list").op("exit");
       f.at("list").op("choice").ref("data").block({"L"}).namefield(0, 1, 0);
       // The label belongs to the template, so the finding is on the field and not on the entry.
       // The last operand 1 asks for one plain byte, which the 'x' in the entry supplies.
       f.at("here").patchfield(0, 0, 1, 1).endchoice().op("return");
       f.at("data").line("a").byte('x').byte(0x1A);
     },
     false, "patchfield", "label is 0"},
    {"NameTableWithoutItsEnd",
     [](Ins& f) { f.at("here").op("readlookup", {1}).ref("names").op("exit").at("names").raw("RED   ").word(1); },
     true, "readlookup", "the name table at"},
    {"NameNoAnswerGives",
     [](Ins& f) {
       f.op("readlookup", {1}).ref("names").op("exit");
       // A name takes six bytes, padded with blanks, and then a word; the single blank after the
       // last one ends the table. Without that blank the missing end would be a finding too.
       f.at("names").raw("RED   ").word(1).at("here").raw("Green ").word(2).raw(" ");
     },
     false, "name", "lower-case letter or a +"},
    {"NameGivenTwice",
     [](Ins& f) {
       f.op("readlookup", {1}).ref("names").op("exit");
       // The finding is on the second RED, and its message points back to the first. That their
       // values differ does not keep it from being a repeat.
       f.at("names").raw("RED   ").word(1).at("here").raw("RED   ").word(2).raw(" ");
     },
     false, "name", "the same as the one at"},
    {"CallThatComesRoundToItself",
     [](Ins& f) { f.op("call").ref("sub").op("exit").at("sub").print("again").op("pause").at("here").op("call").ref("sub").op("return"); },
     true, "call", "comes round to itself"},
    {"CallsThatComeRoundThroughAnother",
     [](Ins& f) {
       f.op("call").ref("a").op("exit");
       // b goes back to a with a jump, so this is the only call on the round, and the finding has
       // to be here.
       f.at("a").at("here").op("call").ref("b").op("return");
       f.at("b").op("jump").ref("a");
     },
     true, "call", "error 14 (Nesting too deep.)"},
    {"CallsNestedPastTheBound", [](Ins& f) { nested_calls(f, qv::kMaxDepth); }, true, "call",
     "error 14 (Nesting too deep.)"},
    {"LoopThatReadsNothing",
     [](Ins& f) { f.at("here").print("x").op("arith", {1, 0, '+'}).word(1).word(1).op("jump").ref("here"); }, true,
     "print", "error 16 (Endless loop.)"},
    {"LoopThroughACallThatReadsNothing",
     [](Ins& f) { f.at("here").op("call").ref("sub").op("jump").ref("here").at("sub").print("x").op("return"); },
     true, "call", "error 16"},
    {"LoopWhoseTestNothingOnItChanges",
     [](Ins& f) {
       // The loop adds to variable 2 while its jumpif compares variable 5 with 10, so going round
       // cannot change the outcome. It is a warning, unlike the loops above, which have no way out
       // at all and are errors. CountingLoop in kClean tests the variable it adds to.
       f.at("here").op("newlines", {1}).op("arith", {2, 1, '+'}).word(2).word(1);
       f.op("jumpif", {1}).word(5).word(10).byte(2).ref("here").op("exit");
     },
     false, "newlines", "whose ways out test nothing that it changes"},
    {"NestedInsNameTheInstallerRefuses",
     [](Ins& f) {
       // The name has 18 characters. The settext is sound in itself; the finding is on the dofile
       // that uses the variable, so the checker has to carry the text from one token to the other.
       f.op("settext", {3, 1}).line("LONGER-THAN-15.INS").at("here").op("dofile", {3}).op("exit");
     },
     true, "dofile", "longer than 15 characters"},
    {"NestedInsNameOfNoFileOfTheDrive",
     [](Ins& f) { f.op("settext", {3, 1}).line("b:").at("here").op("dofile", {3}).op("exit"); }, true, "dofile",
     "text 3 may hold \"b:\" (settext at 0011h), which the installer refuses as an INS file name (it names no file "
     "after its drive): error 13"},
};

class Findings : public testing::TestWithParam<FindingCase> {};

TEST_P(Findings, GiveTheirOneFinding) {
  const FindingCase& c = GetParam();
  // Before :: the name ins can only be the namespace, while ins(...) finds the function above,
  // which hides the namespace at this place. Renaming either one leaves the other untouched.
  const std::vector<ins::Finding> found = ins::check(ins(c.body));
  // Exactly one, so a checker that adds a second finding in the wake of the first fails too.
  // front() below relies on it.
  ASSERT_EQ(found.size(), 1u) << lines(found);
  const ins::Finding& f = found.front();
  EXPECT_EQ(f.pos, pos(c.body, "here")) << lines(found);
  EXPECT_EQ(f.error, c.error) << lines(found);
  EXPECT_EQ(f.what, c.what) << lines(found);
  // Only a part of the message is looked for, so the wording around it can change without touching
  // the table.
  EXPECT_NE(f.message.find(c.says), std::string::npos) << lines(found);
}

// The lambda ends the test names with the name of the row, as in
// Check/Findings.GiveTheirOneFinding/InvalidToken, so that one row can be picked out with a
// filter.
INSTANTIATE_TEST_SUITE_P(Check, Findings, testing::ValuesIn(kFindings),
                         [](const testing::TestParamInfo<FindingCase>& i) { return std::string(i.param.name); });

// What the installer runs as its author meant: nothing to report.
struct Clean {
  const char* name;
  std::function<void(Ins&)> body;
};
// googletest finds this through the namespace of its argument, so it must stay in the same
// namespace as Clean.
void PrintTo(const Clean& c, std::ostream* os) { *os << c.name; }

// Several rows mirror a row of kFindings with the fault taken away: CallsNestedToTheBound is one
// call shorter than CallsNestedPastTheBound. A checker that reports too much fails here, one that
// reports too little fails there.
const Clean kClean[] = {
    {"RecursionWithATestOnTheWay",
     [](Ins& f) {
       f.op("call").ref("sub").op("exit");
       f.at("sub").op("arith", {1, 1, '+'}).word(1).word(1);
       // Before sub calls itself it has added 1 to variable 1 and may jump to out, so the
       // recursion can end. CallThatComesRoundToItself has no such way out and is an error.
       f.op("jumpif", {1}).word(1).word(10).byte(4).ref("out").op("call").ref("sub").at("out").op("return");
     }},
    {"CallThatNeverComesBackBeforeTheRecursion",
     [](Ins& f) {
       f.op("call").ref("sub").op("exit");
       // quit stops at end and does not return, so the second call is not reached and sub does not
       // recurse, though it names itself.
       f.at("sub").op("call").ref("quit").op("call").ref("sub").op("return").at("quit").op("end");
     }},
    {"CallsNestedToTheBound", [](Ins& f) { nested_calls(f, qv::kMaxDepth - 1); }},
    {"CountingLoop",
     [](Ins& f) {
       f.at("loop").op("newlines", {1}).op("arith", {1, 1, '+'}).word(1).word(1);
       f.op("jumpif", {1}).word(1).word(10).byte(2).ref("loop").op("exit");
     }},
    {"LoopThatAsks", [](Ins& f) { f.at("loop").op("pause").op("cyesjump").ref("loop").op("exit"); }},
    {"LoopThroughACallThatAsks",
     [](Ins& f) { f.at("loop").op("call").ref("ask").op("jump").ref("loop").at("ask").op("pause").op("return"); }},
    {"BytesAfterALeaveTokenThatOnlyTheMenuScanPasses",
     [](Ins& f) {
       // Token 11 is an error when it is reached, as TokenElevenReached shows. Here it follows
       // again, which leaves the item, so nothing runs it; only the scan for the next item passes
       // over it on the way to B.
       f.op("menu").block({"M"}).op("item").block({"A"}).op("again").tok(11, {0}).tok(1).line("x");
       f.op("item").block({"B"}).op("return").op("menuend").op("exit");
     }},
    {"SameKeysInTwoMenus",
     [](Ins& f) {
       // Menu TWO stands whole inside the first item of ONE, up to the first menuend, so the two
       // As belong to different menus. Keys are compared within one menu only.
       f.op("menu").block({"ONE"}).op("item").block({"A"}).op("menu").block({"TWO"}).op("item").block({"A"});
       f.op("again").op("menuend").op("again").op("item").block({"B"}).op("menuend").op("exit");
     }},
    {"ExactlyOneHundredAndEightEntriesWithoutEndMark",
     [](Ins& f) {
       // Unlike in ChoiceListWithoutItsEndMark, no 1Ah is needed: a list of 108 entries is full
       // and ends by its count.
       f.op("call").ref("list").op("exit");
       list(f);
       f.at("data");
       // Appended for GCC 12, as in ChoiceListOfMoreThan108Entries.
       for (int i = 0; i < 108; ++i) entry(f, std::string("e").append(std::to_string(i)));
     }},
    {"NestedInsName",
     [](Ins& f) { f.op("settext", {3, 1}).line("b:SETUP2.INS").op("dofile", {3}).op("exit"); }},
    {"NestedInsNameWithAColonPastItsDrive",  // a file of the current directory, not a drive
     [](Ins& f) { f.op("settext", {3, 1}).line("AB:C.INS").op("dofile", {3}).op("exit"); }},
    {"PcCharactersInTexts",  // Caf\x82 and boxes: pairs of UTF-8's form, but no letters
     [](Ins& f) { f.print("Caf\x82 \xC9\xCD\xCD\xBB \xC8\xCD\xBC \xCC\xCD\xB9 \xC3").op("exit"); }},
    {"NameTableAndJumpsWithinTheFile",
     [](Ins& f) {
       // The name table lies between the tokens, and the jump leads past it, so its bytes are read
       // as names and not run as tokens.
       f.op("readlookup", {1}).ref("names").op("jump").ref("end").at("names").raw("RED   ").word(1).raw(" ");
       f.at("end").op("exit");
     }},
};

class NoFindings : public testing::TestWithParam<Clean> {};

// Compares the printed lines and not a count, so that a failure shows which findings were not
// expected.
TEST_P(NoFindings, GiveNone) { EXPECT_EQ(lines(ins::check(ins(GetParam().body))), ""); }

INSTANTIATE_TEST_SUITE_P(Check, NoFindings, testing::ValuesIn(kClean),
                         [](const testing::TestParamInfo<Clean>& i) { return std::string(i.param.name); });

TEST(Check, HeadersTheInstallerRefuses) {
  Ins old;
  // The 8 takes the place of the version word 9; the exit after it keeps the file sound otherwise.
  // The word stands at 0002, after the header's first two bytes, and that is the position in the
  // finding.
  old.header({"x"}, 8).op("exit");
  EXPECT_EQ(lines(ins::check(old.build())),
            "T.INS: 0002: error: header: the version word is 8, not 9: the installer refuses the file (Version "
            "mismatch in INS file.)\n");
  // A text with no header must give one error about the header, and no run of findings about its
  // bytes taken as tokens.
  const auto none = ins::check("no header at all");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none.front().error);
  EXPECT_EQ(none.front().what, "header");
  Ins empty;
  // The header is sound here, but there is nothing after it to run. The message is searched for,
  // so other findings beside it would not fail the test.
  empty.header();
  EXPECT_NE(lines(ins::check(empty.build())).find("error: header: no token follows the header"), std::string::npos);
}

// Damaged copies of the demonstration file (cut short anywhere, a byte
// changed anywhere) are checked to findings: the checker reads nothing
// outside the file, whatever it holds.
TEST(Check, DamagedFilesGiveFindingsAndNothingElse) {
  testsupport::ScratchDir dir;
  testsupport::RunOptions demo;
  demo.args = {dir.path()};
  // make_demo writes QVDEMO.INS into the directory it gets as its argument. Without that file the
  // loop below would have nothing to damage.
  ASSERT_EQ(testsupport::run_program(testsupport::bin_path("make_demo"), demo).exit_code, 0);
  const std::string good = dir.read("QVDEMO.INS");
  // The undamaged file must give no findings, or those below could not be put down to the damage.
  ASSERT_TRUE(ins::check(good).empty()) << lines(ins::check(good));
  std::size_t with_errors = 0;
  // n serves twice: as the length of a cut copy, from 0 (an empty file) to one byte short of the
  // whole, and as the index of the byte replaced in a full copy. The checker thus runs seven times
  // for each byte of the file.
  for (std::size_t n = 0; n < good.size(); ++n) {
    const auto found = ins::check(good.substr(0, n));
    // Adds 1 when the first finding is an error and 0 otherwise. The test for an empty list has to
    // come first, since front() may not be called on one.
    with_errors += !found.empty() && found.front().error;
    // A 0 ends texts and 1Ah ends lists of entries, so such a byte can shift where everything
    // after it is taken to begin. Where the file holds the value already, the copy is simply
    // unchanged.
    for (int b : {0x00, 0x07, 0x14, 0x16, 0x1A, 0xFF}) {
      std::string bad = good;
      bad[n] = static_cast<char>(b);
      // A changed byte may still leave a valid file, so no finding is demanded, only that its
      // position lies within the file. It may equal the size, the place just past the last byte.
      for (const ins::Finding& f : ins::check(bad)) ASSERT_LE(f.pos, bad.size());
    }
  }
  // The total equals the size only if every cut length gave an error as its first finding.
  EXPECT_EQ(with_errors, good.size()) << "every file cut short holds an error";
}

}  // namespace

// inscheck as a program.
namespace {

using testsupport::bin_path;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchDir;

// Runs the program inside DIR, so that files go by their bare names and the expected output needs
// no path of the scratch directory.
RunResult inscheck(std::vector<std::string> args, const ScratchDir& dir) {
  RunOptions opts;
  opts.args = std::move(args);
  opts.dir = dir.path();
  return testsupport::run_program(bin_path("inscheck"), opts);
}

TEST(InscheckProgram, TheDemonstrationInsFileChecksClean) {
  ScratchDir dir;
  RunOptions demo;
  demo.args = {dir.path()};
  // Stops here if the file could not be made; otherwise the failure would look like one of
  // inscheck.
  ASSERT_EQ(testsupport::run_program(bin_path("make_demo"), demo).exit_code, 0);
  const RunResult r = inscheck({"QVDEMO.INS"}, dir);
  EXPECT_EQ(r.exit_code, 0);
  // No word of success is printed either: silence and status 0 are how a clean file shows.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(InscheckProgram, FindingsAndExitStatus) {
  ScratchDir dir;
  // One file with a warning only and one with an error only, because the exit status treats them
  // differently: 0 for the first, 1 for the second.
  dir.write("WARN.INS", ins([](Ins& f) { f.op("patch", {0}).word(0).bytes({1, 1, 1, 'x'}).op("exit"); }));
  dir.write("ERR.INS", ins([](Ins& f) { f.op("radix", {7}).op("exit"); }));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
  };
  // --werror works before or after the file name. It turns the status from 0 to 1, but the printed
  // line keeps the word warning.
  const Case cases[] = {
      {{"WARN.INS"}, 0, "WARN.INS: 0011: warning: patch: the patch's label is 0: it is never written\n"},
      {{"--werror", "WARN.INS"}, 1, "WARN.INS: 0011: warning: patch: the patch's label is 0: it is never written\n"},
      {{"WARN.INS", "--werror"}, 1, "WARN.INS: 0011: warning: patch: the patch's label is 0: it is never written\n"},
      {{"ERR.INS"}, 1,
       "ERR.INS: 0011: error: radix: radix 7 is none of 1 (hexadecimal), 2 (decimal), 3 (characters): error 12 "
       "(Bad radix value) where it is used\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = inscheck(c.args, dir);
    EXPECT_EQ(r.exit_code, c.status) << c.args.front();
    EXPECT_EQ(r.out, c.out);
    // Findings go to standard output, so standard error stays empty even when the status is 1.
    EXPECT_EQ(r.err, "");
  }
}

// Every file named is checked, one after the other; one that cannot be read
// is told and makes the status 1, and the others are still checked.
TEST(InscheckProgram, SeveralFilesAndFilesThatFail) {
  ScratchDir dir;
  dir.write("A.INS", ins([](Ins& f) { f.op("exit"); }));
  dir.write("ERR.INS", ins([](Ins& f) { f.op("radix", {7}).op("exit"); }));
  const std::string err_line =
      "ERR.INS: 0011: error: radix: radix 7 is none of 1 (hexadecimal), 2 (decimal), 3 (characters): error 12 "
      "(Bad radix value) where it is used\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    // A std::string, because one case joins err_line to itself.
    std::string out;
    const char* err;
  };
  // ERR.INS named twice is told twice, so repeats are not dropped. MISSING.INS stands first to
  // show that the file after it is still checked, with the findings and the failure on separate
  // streams. In the last case the output named by -o is also an input, which is refused with
  // status 2 and not counted as a finding.
  const Case cases[] = {
      {{"A.INS", "A.INS"}, 0, "", ""},
      {{"ERR.INS", "A.INS", "ERR.INS"}, 1, err_line + err_line, ""},
      {{"MISSING.INS", "ERR.INS"}, 1, err_line, "inscheck: MISSING.INS: No such file or directory\n"},
      {{"A.INS", "."}, 1, "", "inscheck: .: Is a directory\n"},
      {{"A.INS", "-o", "A.INS"}, 2, "", "inscheck: A.INS: the findings would replace the INS file A.INS\n"},
  };
  for (const Case& c : cases) {
    // Prints the whole argument list, since several cases begin with the same file.
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = inscheck(c.args, dir);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(InscheckProgram, HelpAndVersion) {
  ScratchDir dir;
  const RunResult help = inscheck({"--help"}, dir);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  // Only these parts are looked for, so the rest of the help text is free to change.
  for (const char* part : {"Usage: inscheck [--werror] [-o FILE] FILE.INS...", "--werror", "--help", "--version", "Example:"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  const RunResult version = inscheck({"--version"}, dir);
  EXPECT_EQ(version.exit_code, 0);
  // rfind from position 0 can match only at the very beginning, so a result of 0 means that the
  // output starts with this text. The version that follows it is left open, so a new release does
  // not break the test.
  EXPECT_EQ(version.out.rfind("inscheck (QV set-up kit) ", 0), 0u) << version.out;
}

}  // namespace
