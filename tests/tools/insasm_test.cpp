// The assembler: text written by hand as an INS author writes it, the bytes
// it gives, the way back through the disassembler, and the errors it reports
// with their lines.
#include <gtest/gtest.h>

#include <string>

#include "ins_asm.h"
#include "ins_disasm.h"
#include "support/ins_builder.h"

using testsupport::Ins;

namespace {

using namespace std::literals;

// Labels of any name, comments, blank lines, tabs, numbers in every notation
// and strings with escapes; a line with a position in front, as the
// disassembler writes it (the position is not checked).
const char* const kSmall = R"(; A small installation, written by hand.

        header  "Small product", "installation file"
start:  settext 1, "SMALL.EXE"      ; the product file
	open	1
        jumpif  1, 52, 1, 1, missing
        signature 'S', 'M', 0x4C, 4Ch, 0100h, 10, 0
        arith   20, 1, '-', 10, -1
        settext 2, 0, 1, 0
        menu    "  SMALL", "Choose:"
        item    "A  Terminal"
          call  terminals
          again
        item    "B  Colour"
          readlookup 3, colours
          patch 1, 0x0120, 1, 1, 1, 3
          patch 0, 0130h, 4, 1, 1Bh, "E;", 0
          again
        menuend
        close
        exit
missing: print "No SMALL.EXE here.\n"
0000 |  exit
terminals:
        choice  terminal_data, "TERMINALS"
          namefield 0100h, 1, 12
          patchfield 0110h, 0, 1, 0
          patchfield 0118h, 0, 1, 2
          textfield
        endchoice
        return
colours: name "RED", 1
        name "GREEN", 2
        endnames
terminal_data:
        entry "Teletype", counted "\r\n", bytes "\x00\x00", text ""
        entry "ESC-letter screen", counted "\x1bH\x1bJ", bytes "\x1bH", text "Clears with \"ESC H\"."
        listend
        db "end", 0, 0FFh
        dw start, -1
)";

// Gives the bytes kSmall should assemble to, laid down by the Ins builder token by token in the
// order of the text, so that the assembler is measured against something other than itself. What
// the text leaves unsaid is written out here: the string form of settext has a second byte 1, a
// literal patch has a count, and an entry list has its end byte. A change in kSmall needs the same
// change here.
std::string small_bytes() {
  Ins f;
  // The order of calls is the order of bytes, and at() marks the position of whatever comes next.
  // missing, terminals, colours and terminal_data are referred to before at() defines them, so
  // their words can be filled in only once the labels are known. For the literal patch the text
  // gives len 4 and fileno 1, and the bytes are 4, 1, 4, 1Bh, 'E', ';', 0: the second 4 counts the
  // data bytes. RED is padded to six bytes before its word, and a single blank closes the name
  // table.
  f.header({"Small product", "installation file"})
      .at("start").op("settext", {1, 1}).line("SMALL.EXE")
      .op("open", {1})
      .op("jumpif", {1}).word(52).word(1).byte(1).ref("missing")
      .op("signature", {'S', 'M', 'L', 'L'}).word(0x100).bytes({10, 0})
      .op("arith", {20, 1, '-'}).word(10).word(0xFFFF)
      .op("settext", {2, 0, 1, 0})
      .op("menu").block({"  SMALL", "Choose:"})
      .op("item").block({"A  Terminal"}).op("call").ref("terminals").op("again")
      .op("item").block({"B  Colour"})
      .op("readlookup", {3}).ref("colours")
      .op("patch", {1}).word(0x120).bytes({1, 1, 1, 3})
      .op("patch", {0}).word(0x130).bytes({4, 1, 4, 0x1B, 'E', ';', 0})
      .op("again")
      .op("menuend")
      .op("close")
      .op("exit")
      .at("missing").print("No SMALL.EXE here.\n")
      .op("exit")
      .at("terminals").op("choice").ref("terminal_data").block({"TERMINALS"})
      .namefield(0x100, 1, 12)
      .patchfield(0x110, 0, 1, 0)
      .patchfield(0x118, 0, 1, 2)
      .textfield()
      .endchoice()
      .op("return")
      .at("colours").raw("RED   ").word(1).raw("GREEN ").word(2).raw(" ")
      .at("terminal_data").line("Teletype").byte(2).raw("\r\n").bytes({0, 0}).line("")
      .line("ESC-letter screen").byte(4).raw("\x1bH\x1bJ").raw("\x1bH").line("Clears with \"ESC H\".")
      .byte(0x1A)
      .raw("end").bytes({0, 0xFF})
      .ref("start").word(0xFFFF);
  return f.build();
}

TEST(Insasm, AssemblesTextWrittenByHandAndItsListingGivesTheSameBytes) {
  const ins::Assembly a = ins::assemble(kSmall);
  // An assembly with errors gives no bytes, so going on would mean nothing. The message is
  // evaluated only when the assertion fails, so front() is not called on an empty vector.
  ASSERT_TRUE(a.errors.empty()) << a.errors.front().line << ": " << a.errors.front().message;
  EXPECT_EQ(a.bytes, small_bytes());

  // The disassembler gets the bytes alone, without the labels and comments of kSmall, so the
  // second assembly rests on what the listing itself says.
  const std::string listing = ins::disassemble(a.bytes);
  const ins::Assembly back = ins::assemble(listing);
  ASSERT_TRUE(back.errors.empty()) << back.errors.front().line << ": " << back.errors.front().message;
  EXPECT_EQ(back.bytes, a.bytes) << listing;
  // The data at the end is never reached: the listing holds it as db.
  EXPECT_NE(listing.find("db 65h, 6Eh, 64h, 00h, 0FFh"), std::string::npos) << listing;
}

// The text form's names of flags, relations, radixes and kinds, and an
// author's own names (equ, with or without its comma), stand for their
// numbers wherever a number may: the same bytes as the numbers give.
TEST(Insasm, NamesOfNumbersStandForTheirValues) {
  // The second text shows the values: flag.notopened is 52, rel.eq 1, rel.ne 6, kind.word 2,
  // radix.char 3. same takes its 11 from lines, so an equ may build on an earlier one. A name has
  // no width of its own: lines is a byte in fetch and db, while same, with the same value, is a
  // word in jumpif.
  const ins::Assembly named = ins::assemble(
      "equ product 1\n"
      "equ lines, 11\n"
      "equ unset, -1\n"
      "equ same lines\n"
      "        open product\n"
      "        jumpif 1, flag.notopened, 1, rel.eq, out\n"
      "        jumpif 1, same, unset, rel.ne, out\n"
      "        fetch kind.word, 0, lines, 0100h, 0\n"
      "        patch 1, 01B0h, 1, product, kind.byte, lines\n"
      "        prvalue radix.current, flag.eof\n"
      "        radix radix.char\n"
      "out:    exit\n"
      "        db rel.always, lines\n"
      "        dw unset, out\n");
  // The same program with the names written out, and without the equ lines, which give no bytes.
  // -1 and 0FFFFh both stand for unset, since either gives the word FFFFh.
  const ins::Assembly plain = ins::assemble(
      "        open 1\n"
      "        jumpif 1, 52, 1, 1, out\n"
      "        jumpif 1, 11, -1, 6, out\n"
      "        fetch 2, 0, 11, 0100h, 0\n"
      "        patch 1, 01B0h, 1, 1, 1, 11\n"
      "        prvalue 0, 53\n"
      "        radix 3\n"
      "out:    exit\n"
      "        db 7, 11\n"
      "        dw 0FFFFh, out\n");
  // Both must be free of errors before the comparison: two failed assemblies would both be empty
  // and compare equal.
  ASSERT_TRUE(named.errors.empty()) << named.errors.front().line << ": " << named.errors.front().message;
  ASSERT_TRUE(plain.errors.empty()) << plain.errors.front().line << ": " << plain.errors.front().message;
  EXPECT_EQ(named.bytes, plain.bytes);
}

// Strings are UTF-8: a character of the PC set's bytes 80h-FFh becomes its
// byte, in double and in single quotes, and \xHH any byte; a character the
// set lacks and bytes that are not UTF-8 are errors at their line and column.
TEST(Insasm, StringsAreUtf8AndEachPcCharacterBecomesItsByte) {
  // The C++ escapes give UTF-8 bytes, but the doubled backslash leaves \x82 for the assembler to
  // read. So C3 A9 becomes 82h, E2 95 94 C9h, E2 95 90 CDh, C2 A0 FFh, the written escape gives
  // 82h directly, and C3 BC in single quotes becomes 81h.
  const ins::Assembly a = ins::assemble("print \"Caf\xC3\xA9 \xE2\x95\x94\xE2\x95\x90\xC2\xA0\\x82\"\ndb '\xC3\xBC'\n");
  ASSERT_TRUE(a.errors.empty()) << a.errors.front().message;
  // 18h is the print token and the 0 ends its text. The literal is split after \x18 because the C
  // that follows is a hexadecimal digit and would be drawn into the escape. The s suffix keeps the
  // bytes from the 0 on.
  EXPECT_EQ(a.bytes, "\x18" "Caf\x82 \xC9\xCD\xFF\x82" "\0\x81"s);
  // Columns count from 1 and point at the character at fault, not at the start of its string: in
  // the first case two blanks, print, a blank, the quote and "Price " fill 15 columns, so the
  // error is at 16.
  const struct {
    std::string_view text;
    int line, column;
    const char* message;
  } cases[] = {
      {"exit\n  print \"Price \xE2\x82\xAC" "5\"\n", 2, 16, "U+20AC is not a character of the PC set"},
      {"print \"\xE2\x98\xBA\"\n", 1, 8, "U+263A is not a character of the PC set"},  // the shape of 01h
      {"print \"caf\x82\"\n", 1, 11, "the byte 82h is not UTF-8"},
      {"print \"\xC3\"\n", 1, 8, "the byte 0C3h is not UTF-8"},
      {"print \"\xC0\xAF\"\n", 1, 8, "the byte 0C0h is not UTF-8"},  // an overlong form
      {"print \"\xED\xA0\x80\"\n", 1, 8, "the byte 0EDh is not UTF-8"},  // a surrogate
      {"db '\xE2\x82\xAC'\n", 1, 5, "U+20AC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ins::Assembly e = ins::assemble(c.text);
    // Exactly one: a bad byte must not draw further errors from the bytes after it, such as the
    // AFh that follows C0h.
    ASSERT_EQ(e.errors.size(), 1u);
    EXPECT_EQ(e.errors[0].line, c.line);
    EXPECT_EQ(e.errors[0].column, c.column);
    EXPECT_NE(e.errors[0].message.find(c.message), std::string::npos) << e.errors[0].message;
  }
}

TEST(Insasm, ReportsEachErrorWithItsLine) {
  using namespace std::literals;
  // The text is a string_view because one case holds a 0 byte, which its sv suffix keeps; as a
  // plain pointer the text would end there.
  struct Case {
    std::string_view text;
    int line;
    const char* message;  // part of it
  };
  const Case cases[] = {
      {"exit\n  jmp there\n", 2, "unknown mnemonic jmp"},
      {"jump\n", 1, "jump takes 1 operand, not 0"},
      {"copy 1\n", 1, "copy takes 2 operands, not 1"},
      {"open 256\n", 1, "expected a byte (0 to 255), not 256"},
      {"open x\n", 1, "expected a byte"},
      {"jump 65536\n", 1, "expected a word"},
      {"exit\njump nowhere\n", 2, "undefined label nowhere"},
      {"a: exit\n\na: exit\n", 3, "label a is defined twice, first on line 1"},
      {"open 12x\n", 1, "not a number: 12x"},
      {"open FFh\n", 1, "expected a byte"},
      {"print \"open\n", 1, "string without its closing \""},
      {"print \"a\\qb\"\n", 1, "unknown escape"},
      {"print \"a\\x1\"\n", 1, "unknown escape"},
      {"open ''\n", 1, "one byte"},
      {"print \"a\\x00b\"\n", 1, "may not hold a 0 byte"},
      {"exit @\n", 1, "unexpected character '@'"},
      // What the text holds is named in the message, every byte visible
      {"exit\nexit \0\n"sv, 2, "unexpected character '\\x00'"},
      {"exit \x1b[2J\n", 1, "unexpected character '\\x1b'"},
      {"open \"ab\\x00\"\n", 1, "expected a byte (0 to 255), not \"ab\\x00\""},
      {"jump '\\x1b'\n\"x\x01\"\n", 2, "expected a mnemonic, not \"x\\x01\""},
      {"'\x7f' 1\n", 1, "expected a mnemonic, not '\\x7f'"},
      {"copy 1,, 2\n", 1, "separated by single commas"},
      {"12\n", 1, "expected a mnemonic"},
      {"exit\nheader \"x\"\n", 2, "the header stands at the start of the file"},
      {"bad 1\n", 1, "unknown mnemonic bad"},
      // Names of numbers
      {"equ big 300\nopen big\n", 2, "expected a byte (0 to 255), not big (300)"},
      {"equ a 1\nequ a 2\n", 2, "a is defined twice, first on line 1"},
      {"equ flag.eof 3\n", 1, "flag.eof is a name of the text form already"},
      {"here: exit\nequ here 1\n", 2, "here is a label, defined on line 1"},
      {"equ there 1\nthere: exit\n", 2, "there names a number"},
      {"jump soon\nequ soon 5\n", 1, "soon is used before its equ on line 2"},
      {"equ x\n", 1, "equ takes a name and a number"},
      {"equ x 70000\n", 1, "equ takes a number from -32768 to 65535"},
      {"equ x y\n", 1, "equ takes a number from -32768 to 65535, not y"},
      {"settext 1, 1, 2, 0\n", 1, "takes its text as a string"},
      {"settext 1, 2, 3\n", 1, "settext takes V and a string, or V M S X"},
      {"patch 1, 0100h, 1, 1, 1\n", 1, "with bit 0 of its format set takes 6 operands"},
      {"patch 0, 0100h, 1\n", 1, "patch takes format, label, len, fileno"},
      {"name \"SEVENTH\", 1\n", 1, "1 to 6 bytes"},
      {"name \" RED\", 1\n", 1, "does not begin with a blank"},
      {"entry \"x\", bytes \"\"\n", 1, "bytes holds 1 to 255 bytes"},
      {"entry \"x\", 5\n", 1, "text, bytes or counted"},
      {"entry \"x\", text \"a\\x00\"\n", 1, "may not hold a 0 byte"},
      // Letter menus
      {"menu \"M\"\nitem \"A\"\nexit\n", 1, "this letter menu has no menuend"},
      {"menu \"M\"\nitem \"A\"\nchoice 0, \"L\"\nmenuend\n", 3, "choice may not stand in a letter menu"},
      {"menu \"M\"\nnop\nmenuend\n", 2, "nop may not stand in a letter menu"},
      {"menu \"M\"\nreaddec 1\nmenuend\n", 2, "readdec may not stand in a letter menu"},
      {"menu \"M\"\ndb 1\nmenuend\n", 2, "a menu holds tokens only"},
      {"menu \"M\"\nitem\nmenuend\n", 2, "needs its text"},
      {"menu \"M\"\nitem \"   \", \"B\"\nmenuend\n", 2, "needs its key"},
      {"item \"A\"\n", 1, "stands only in a letter menu"},
      {"menu \"M\"\nsettext 1, 0, 0, 0\nmenuend\n", 2, "copy form of settext"},
      {"menu \"M\"\nsettext 1, 0, 2, 5\nmenuend\n", 2, "copy form of settext"},
      {"menu\n", 1, "expected a text block"},
      // Choice lists
      {"choice 0, \"L\"\ntextfield\nendchoice\n", 1, "begins with its namefield"},
      {"choice 0, \"L\"\nnamefield 0, 0, 0\nexit\n", 1, "has no endchoice"},
      {"choice 0, \"L\"\nnamefield 0, 0, 0\n", 1, "has no endchoice"},
      {"textfield\n", 1, "stands only in the template of a choice list"},
      {"choice 0\n", 1, "takes the position of its entries and a title"},
      {"choice e, \"L\"\nnamefield 0, 0, 0\npatchfield 0, 0, 0, 2\nendchoice\ne: entry \"A\", bytes \"ab\"\n"
       "entry \"B\", counted \"ab\"\nentry \"C\", bytes \"abc\"\nlistend\n",
       6, "this entry does not fit the template of the choice list on line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ins::Assembly a = ins::assemble(c.text);
    // Only the first error is compared below, so a text may give further ones.
    ASSERT_FALSE(a.errors.empty());
    EXPECT_EQ(a.errors.front().line, c.line);
    EXPECT_NE(a.errors.front().message.find(c.message), std::string::npos) << a.errors.front().message;
    // An error anywhere leaves no bytes at all, not even those of the good lines before it, such
    // as the exit in the first case.
    EXPECT_TRUE(a.bytes.empty());
  }
}

TEST(Insasm, ReportsEveryErrorInLineOrderAndGoesOnAfterEach) {
  const ins::Assembly a = ins::assemble(
      "header \"x\"\n"
      "jump later\n"     // undefined: reported at the end, with its line
      "open 300\n"
      "exit\n"
      "choice e, \"L\"\n"
      "namefield 0, 0, 0\n"
      "endchoice\n"
      "e: entry \"A\", text \"extra\"\n"
      "copy 1\n");
  // The count is an ASSERT because the lines below index the vector. Four also means that the good
  // lines add no errors of their own.
  ASSERT_EQ(a.errors.size(), 4u);
  EXPECT_EQ(a.errors[0].line, 2);
  EXPECT_EQ(a.errors[1].line, 3);
  EXPECT_EQ(a.errors[2].line, 8);
  EXPECT_EQ(a.errors[3].line, 9);
}

// A label past the first 64K of the file cannot be held in a word.
TEST(Insasm, ALabelBeyondTheFirst64KIsAnError) {
  // The jump stands first, so that the error is seen to fall on the line that uses the label and
  // not on the line of far itself, 8752.
  std::string text = "jump far\n";
  // 8750 lines of eight bytes are 70000 bytes. With the three of the jump, far lands at 70003
  // (11173h), past the FFFFh that a word can hold.
  for (int i = 0; i < 70000 / 8; ++i) text += "db 0, 0, 0, 0, 0, 0, 0, 0\n";
  text += "far: exit\n";
  const ins::Assembly a = ins::assemble(text);
  // The length of the text is no error in itself: only the reference to far is told.
  ASSERT_EQ(a.errors.size(), 1u);
  EXPECT_EQ(a.errors[0].line, 1);
  EXPECT_NE(a.errors[0].message.find("beyond position FFFFh"), std::string::npos);
}

}  // namespace
