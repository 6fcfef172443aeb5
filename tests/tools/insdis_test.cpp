// The disassembler: the listing of a file with one of everything, files it
// cannot decode in full, and that whatever it lists assembles back to the
// same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "ins_asm.h"
#include "ins_disasm.h"
#include "ins_text.h"
#include "support/ins_builder.h"
#include "support/token_list.h"

using testsupport::Ins;

namespace {

// Every token that xcute runs, a letter menu with a nested silent menu, a
// choice list with every kind of field and its entries, a name table, jump
// and call targets inside and outside the file, and bytes never reached.
std::string every_thing() {
  Ins f;
  f.header({"Every token", "second line"})
      .op("copy", {3, 4})
      .op("call").ref("sub")
      .op("callif", {1}).word(50).word(1).byte(1).ref("sub")
      .op("callif", {0}).word(0).word(0).byte(0).word(0xFFF0)
      .op("wrpatch").word(0x100).word(0x1FF)
      .op("fname", {1}).op("readln", {2}).op("readword", {3})
      .op("fetch", {2, 0, 5}).word(0x120).byte(0)
      .op("jumpif", {3}).word(5).word(0xFFFF).byte(6).ref("ask")
      .op("pause")
      .op("cnocall").ref("bad").op("cnojump").ref("ask").op("cyescall").ref("sub").op("cyesjump").ref("ask")
      .op("arith", {7, 2, '+'}).word(8).word(9)
      .op("patch", {1}).word(0x200).bytes({40, 1, 0, 4})
      .op("patch", {0}).word(0x210).bytes({4, 1, 2, 0x1B, 'E'})
      .print("Hello\n")
      .op("prtext", {4}).op("prvalue", {1, 7})
      .op("settext", {5, 1}).line("NAME.EXT")
      .op("settext", {6, 0, 5, 0})
      .op("open", {5}).op("close").op("readbyte", {8}).op("delete", {6}).op("rename", {5, 6}).op("readcode", {9})
      .op("oknojump").ref("ask").op("readname", {10, 11, 12, 13}).op("join", {14, 11, 12, 13}).op("okyesjump")
      .ref("ask")
      .op("signature", {'Q', 'V', 'D', '4'}).word(0x100).bytes({10, 0})
      .op("readlookup", {11}).ref("colours")
      .op("radix", {1}).op("newlines", {2}).op("readchar", {12}).op("charcode", {4, 13, 1, 0}).op("screen", {14})
      .op("readdrive", {15})
      .op("centre", {4}).word(20)
      .op("nop").op("dofile", {16}).op("readdec", {17})
      .op("menu").block({"Menu", "Pick one:"}).print("default")
      .op("item").block({"  A  Alpha"}).op("call").ref("list").op("again")
      .op("item").block({"B  Nested"})
      .op("menu").block({""}).op("item").block({"X"}).op("return").op("menuend")
      .op("menuend")
      .op("jump").ref("end")
      .byte(0x99)
      .at("sub").op("return")
      .at("ask").op("end")
      .at("bad").byte(0xFF)
      .at("list").op("choice").ref("entries").block({"LIST"})
      .namefield(0x300, 1, 10)
      .patchfield(0x310, 0, 1, 2)
      .patchfield(0x320, 0, 1, 0)
      .textfield().endchoice()
      .op("return")
      .at("end").op("exit")
      .at("colours").raw("RED   ").word(1).raw("GREEN ").word(2).raw(" ")
      .at("entries").line("First").bytes({1, 2}).byte(2).raw("ab").line("one")
      .line("Second").bytes({3, 4}).byte(0).line("")
      .byte(0x1A)
      .bytes({0, 1, 2});
  return f.build();
}

const char* const kEveryListing = R"(0000 |         header "Every token", "second line"
001C |         copy 3, 4
001F |         call L0115
0022 |         callif 1, flag.failure, 0001h, rel.eq, L0115
002B |         callif 0, 0000h, 0000h, rel.never, 0FFF0h
0034 |         wrpatch 0100h, 01FFh
0039 |         fname 1
003B |         readln 2
003D |         readword 3
003F |         fetch kind.word, 0, 5, 0120h, 0
0046 |         jumpif 3, 0005h, 0FFFFh, rel.ne, L0116
004F |         pause
0050 |         cnocall L0117
0053 |         cnojump L0116
0056 |         cyescall L0115
0059 |         cyesjump L0116
005C |         arith 7, 2, '+', 0008h, 0009h
0064 |         patch 1, 0200h, 40, 1, kind.text, 4
006C |         patch 0, 0210h, 4, 1, "\x1bE"
0075 |         print "Hello\n"
007D |         prtext 4
007F |         prvalue radix.hex, 7
0082 |         settext 5, "NAME.EXT"
008E |         settext 6, 0, 5, 0
0093 |         open 5
0095 |         close
0096 |         readbyte 8
0098 |         delete 6
009A |         rename 5, 6
009D |         readcode 9
009F |         oknojump L0116
00A2 |         readname 10, 11, 12, 13
00A7 |         join 14, 11, 12, 13
00AC |         okyesjump L0116
00AF |         signature 'Q', 'V', 'D', '4', 0100h, 10, 0
00B8 |         readlookup 11, L0135
00BC |         radix radix.hex
00BE |         newlines 2
00C0 |         readchar 12
00C2 |         charcode 4, 13, 1, 0
00C7 |         screen 14
00C9 |         readdrive 15
00CB |         centre 4, 0014h
00CF |         nop
00D0 |         dofile 16
00D2 |         readdec 17
00D4 |         menu "Menu", "Pick one:"
00E5 |           print "default"
00EE |         item "  A  Alpha"
00FA |           call L0118
00FD |           again
00FE |         item "B  Nested"
0109 |           menu ""
010B |           item "X"
010E |             return
010F |           menuend
0110 |         menuend
0111 |         jump L0134
0114 |         db 99h    ; .
0115 | L0115:  return
0116 | L0116:  end
0117 | L0117:  db 0FFh    ; .
0118 | L0118:  choice L0146, "LIST"
0120 |           namefield 0300h, 1, 10
0125 |           patchfield 0310h, 0, 1, 2
012B |           patchfield 0320h, 0, 1, 0
0131 |           textfield
0132 |         endchoice
0133 |         return
0134 | L0134:  exit
0135 | L0135:  name "RED", 0001h
013D |         name "GREEN", 0002h
0145 |         endnames
0146 | L0146:  entry "First", bytes "\x01\x02", counted "ab", text "one"
0155 |         entry "Second", bytes "\x03\x04", counted "", text ""
0160 |         listend
0161 |         db 00h, 01h, 02h    ; ...
)";

// The listing assembles without errors to FILE.
void expect_round_trip(const std::string& file) {
  const std::string listing = ins::disassemble(file);
  const ins::Assembly back = ins::assemble(listing);
  ASSERT_TRUE(back.errors.empty()) << "line " << back.errors.front().line << ": " << back.errors.front().message
                                   << "\n" << listing;
  EXPECT_EQ(back.bytes, file) << listing;
}

TEST(Insdis, ListsAFileWithOneOfEverythingAndAssemblesItBack) {
  const std::string file = every_thing();
  EXPECT_EQ(ins::disassemble(file), kEveryListing);
  expect_round_trip(file);
}

// Strings are written in UTF-8, each byte 80h-FFh as the PC character it is,
// or with --ascii as \xHH; both listings assemble to the same bytes.
TEST(Insdis, WritesThePcCharactersOfStringsInUtf8OrAsEscapes) {
  std::string high;
  for (int c = 0x80; c < 0x100; ++c) high += static_cast<char>(c);
  const std::string file = Ins()
                               .header({"Caf\x82"})
                               .print(high)
                               .op("settext", {1, 1}).line("\xC9\xCD\xBB \x01")
                               .op("exit")
                               .build();
  const std::string utf8 = ins::disassemble(file);
  EXPECT_NE(utf8.find("header \"Caf\xC3\xA9\""), std::string::npos) << utf8;
  EXPECT_NE(utf8.find("settext 1, \"\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \\x01\""), std::string::npos) << utf8;
  EXPECT_EQ(utf8.find("\\x8"), std::string::npos) << utf8;
  EXPECT_EQ(utf8.find("\\xf"), std::string::npos) << utf8;
  const std::string ascii = ins::disassemble(file, ins::Strings::kAscii);
  EXPECT_NE(ascii.find("header \"Caf\\x82\""), std::string::npos) << ascii;
  EXPECT_TRUE(std::all_of(ascii.begin(), ascii.end(), [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); }))
      << ascii;
  for (const std::string* listing : {&utf8, &ascii}) {
    const ins::Assembly back = ins::assemble(*listing);
    ASSERT_TRUE(back.errors.empty()) << back.errors.front().message;
    EXPECT_EQ(back.bytes, file);
  }
}

// A number is written by its name where the operand's meaning has one: a
// status flag wherever a numeric variable is named (by the operand itself, by
// the mode, the kind or the patch's format), and the relations, radixes and
// kinds; the same number meaning something else stays a number.
TEST(Insdis, WritesNumbersByTheNamesOfWhatTheyMean) {
  const std::string file = Ins()
                               .header()
                               .op("readbyte", {52})
                               .op("arith", {50, 3, '+'})
                               .word(51)
                               .word(59)
                               .op("arith", {1, 0, '+'})
                               .word(51)
                               .word(59)
                               .op("fetch", {1, 1, 53})
                               .word(56)
                               .byte(0)
                               .op("fetch", {0, 0, 53})
                               .word(56)
                               .byte(0)
                               .op("fetch", {9, 0, 53})
                               .word(56)
                               .byte(0)
                               .op("patch", {3})
                               .word(52)
                               .bytes({2, 1, 2, 55})
                               .op("patch", {1})
                               .word(52)
                               .bytes({2, 1, 0, 55})
                               .op("radix", {0})
                               .op("prvalue", {0, 1})
                               .op("jumpif", {2})
                               .word(50)
                               .word(50)
                               .byte(9)
                               .word(0x11)
                               .op("exit")
                               .build();
  const std::string listing = ins::disassemble(file);
  for (const char* line :
       {"readbyte flag.notopened\n", "arith flag.failure, 3, '+', flag.notcreated, flag.renameerror\n",
        "arith 1, 0, '+', 0033h, 003Bh\n", "fetch kind.byte, 1, flag.eof, flag.chosen, 0\n",
        "fetch kind.text, 0, 53, 0038h, 0\n", "fetch 9, 0, 53, 0038h, 0\n",
        "patch 3, flag.notopened, 2, 1, kind.word, flag.spare\n", "patch 1, 0034h, 2, 1, kind.text, 55\n", "radix 0\n",
        "prvalue radix.current, 1\n", "jumpif 2, 0032h, flag.failure, 9, L0011\n"})
    EXPECT_NE(listing.find(line), std::string::npos) << line << listing;
  expect_round_trip(file);
}

// What cannot run, or cannot be decoded as a whole, is listed as db from the
// byte where the path met it; the rest of the file is still listed.
TEST(Insdis, DamagedFilesAreListedAsDataAndAssembleBack) {
  const std::string h = Ins().header().build();  // 17 bytes: the first token at 0011h
  struct Case {
    const char* what;
    std::string file;
    std::string needle;  // a line of the listing
  };
  const Case cases[] = {
      {"an empty file", "", ""},
      {"a header cut inside its text block", "Test INS", "0000 |         db 54h, 65h, 73h, 74h"},
      {"a header without its 1Ah", Ins().block({"Test"}).bytes({0x1B, 9, 0, 52}).build(), "0000 |         db 54h"},
      {"a header of another version", Ins().header({"Test"}, 8).op("exit").build(), "0000 |         db 54h"},
      {"a token whose operands are cut short", h + "\x0D\x01\x02", "0011 |         db 0Dh, 01h, 02h"},
      {"token 0", h + std::string(1, '\0') + "\x34", "0011 |         db 00h, 34h"},
      {"token 1", h + "\x01\x34", "0011 |         db 01h, 34h"},
      {"token 11", h + "\x0B\x01\x34", "0011 |         db 0Bh, 01h, 34h"},
      {"the value after the last token", h + static_cast<char>(testsupport::kTokenEnd) + "\x34",
       "0011 |         db " + ins::hex_byte(testsupport::kTokenEnd) + ", 34h"},
      {"token 255", h + "\xFF\x34", "0011 |         db 0FFh, 34h"},
      {"a line without its 0", h + "\x18Hello", "0011 |         db 18h, 48h"},
      {"a menu without its end", Ins().header().op("menu").block({"T"}).op("item").block({"A"}).op("exit").build(),
       "0011 |         db 16h, 54h"},
      {"a menu holding a choice list",
       Ins().header().op("menu").block({"T"}).op("item").block({"A"}).op("choice").word(0).block({"L"}).endchoice()
           .op("menuend").op("exit").build(),
       "0011 |         db 16h, 54h"},
      {"a menu holding the no-operation token", Ins().header().op("menu").block({"T"}).op("nop").op("menuend")
          .op("exit").build(),
       "0011 |         db 16h, 54h"},
      {"an item without a key", Ins().header().op("menu").block({"T"}).op("item").block({"   "}).op("menuend")
          .op("exit").build(),
       "0011 |         db 16h, 54h"},
      {"a line in a menu followed by a 1, which the scan takes for a second line",
       Ins().header().op("menu").block({"T"}).print("a").bytes({1, 'b', 0}).op("menuend").op("exit").build(),
       "0011 |         db 16h, 54h"},
      {"a text copy in a menu that the scan reads otherwise",
       Ins().header().op("menu").block({"T"}).op("settext", {1, 0, 0, 0}).op("menuend").op("exit")
           .build(), "0011 |         db 16h, 54h"},
      {"a jump into the middle of a token", Ins().header().op("cnojump").word(0x15).op("readln", {5}).op("exit")
          .build(),
       "0011 |         cnojump 0015h"},
      {"a jump beyond the end", Ins().header().op("jump").word(0x1234).build(), "0011 |         jump 1234h"},
      {"a choice template with a field it cannot hold",
       Ins().header().op("choice").word(0x30).block({"L"}).op("prtext").endchoice().op("exit")
           .build(), "0011 |         db 1Dh, 30h"},
      {"a choice template without its name field",
       Ins().header().op("choice").word(0x30).block({"L"}).textfield().endchoice().op("exit")
           .build(), "0011 |         db 1Dh, 30h"},
      {"choice entries that run off the end",
       Ins().header().op("choice").ref("e").block({"L"}).namefield(0, 0, 0).patchfield(0, 0, 0, 4)
           .endchoice().op("exit").at("e").line("One").raw("abcd").line("Two").raw("ab").build(),
       "002B |         db 54h, 77h, 6Fh, 00h, 61h, 62h"},
      {"a counted field whose count runs off the end",
       Ins().header().op("choice").ref("e").block({"L"}).namefield(0, 0, 0).patchfield(0, 0, 0, 0)
           .endchoice().op("exit").at("e").line("One").byte(9).raw("ab").build(),
       "0023 | L0023:  db 4Fh, 6Eh, 65h, 00h, 09h, 61h, 62h"},
      {"two lists over the same entries with different templates",
       Ins().header().op("choice").ref("e").block({"L"}).namefield(0, 0, 0).endchoice()
           .op("choice").ref("e").block({"M"}).namefield(0, 0, 0).textfield().endchoice().op("exit")
           .at("e").line("One").line("Two").byte(0x1A).build(),
       "0029 | L0029:  db 4Fh, 6Eh, 65h, 00h, 54h, 77h, 6Fh, 00h"},
      {"a name table cut inside an entry", Ins().header().op("readlookup", {1}).ref("t").op("exit").at("t").raw("RED")
          .build(),
       "0016 | L0016:  db 52h, 45h, 44h"},
      {"a token that runs past position FFFFh",
       Ins().header().op("jump").word(0xFFFC).raw(std::string(0xFFFC - 0x14, '\0')).op("readln", {1}).op("jumpif", {0})
           .build(),
       "FFFC | LFFFC:  readln 1\nFFFE |         db 0Dh, 00h"},
      {"a token beyond position FFFFh",
       Ins().header().op("jump").word(0xFFFE).raw(std::string(0xFFFE - 0x14, '\0')).op("readln", {1}).op("exit")
           .build(),
       "FFFE | LFFFE:  readln 1\n10000 |         db 34h"},
      {"a name table without its end",
       Ins().header().op("readlookup", {1}).ref("t").op("exit").at("t").raw("RED   ").word(1)
           .build(), "0016 | L0016:  name \"RED\", 0001h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string listing = ins::disassemble(c.file);
    EXPECT_NE(listing.find(c.needle), std::string::npos) << listing;
    expect_round_trip(c.file);
  }
}

// Paths that reach the bodies of a menu before the menu itself, and end at
// the next item or at the menu's end, do not keep the menu from being
// listed whole.
TEST(Insdis, AMenuEnteredFromOutsideBeforeItIsReachedIsStillListedWhole) {
  const std::string file = Ins()
                               .header()
                               .op("cyesjump").ref("menu")
                               .op("cyesjump").ref("b")
                               .op("jump").ref("a")
                               .at("menu").op("menu").block({"T"})
                               .op("item").block({"A"})
                               .at("a").op("readln", {3})
                               .op("item").block({"B"})
                               .at("b").op("readln", {4})
                               .op("menuend")
                               .op("exit")
                               .build();
  EXPECT_EQ(ins::disassemble(file), R"(0000 |         header "Test INS file"
0011 |         cyesjump L001A
0014 |         cyesjump L0025
0017 |         jump L0020
001A | L001A:  menu "T"
001D |         item "A"
0020 | L0020:    readln 3
0022 |         item "B"
0025 | L0025:    readln 4
0027 |         menuend
0028 |         exit
)");
  expect_round_trip(file);
}

// Any change to any byte of a file, and any cut, still gives a listing that
// assembles to exactly that file.
TEST(Insdis, EveryChangedOrCutFileStillAssemblesBack) {
  const std::string file = every_thing();
  const int values[] = {0x00, 0x01, 0x07, 0x14, 0x16, 0x17, 0x18, 0x1A, 0x1D, 0x20, 0x32, 0xFF};
  for (std::size_t i = 0; i < file.size(); ++i) {
    for (int v : values) {
      std::string changed = file;
      changed[i] = static_cast<char>(v);
      SCOPED_TRACE(testing::Message() << "byte " << i << " = " << v);
      expect_round_trip(changed);
      if (HasFatalFailure()) return;
    }
    SCOPED_TRACE(testing::Message() << "cut to " << i << " bytes");
    expect_round_trip(file.substr(0, i));
    if (HasFatalFailure()) return;
  }
}

// Menus nested far deeper than any INS file nests them are decoded without
// recursion and listed at a bounded indentation.
TEST(Insdis, DeeplyNestedMenusAreListedWithoutRecursion) {
  constexpr int kDepth = 9000;  // within the 64K that positions reach
  Ins f;
  f.header();
  for (int i = 0; i < kDepth; ++i) f.op("menu").block({"M"}).op("item").block({"A"});
  for (int i = 0; i < kDepth; ++i) f.op("menuend");
  f.op("exit");
  const std::string file = f.build();
  const std::string listing = ins::disassemble(file);
  std::size_t ends = 0;
  std::size_t widest = 0;
  for (std::size_t p = 0; p < listing.size();) {
    std::size_t e = listing.find('\n', p);
    std::string_view line(listing.data() + p, e - p);
    if (line.ends_with("menuend")) ++ends;
    widest = std::max(widest, line.size());
    p = e + 1;
  }
  EXPECT_EQ(ends, static_cast<std::size_t>(kDepth));
  EXPECT_LT(widest, 80u);
  expect_round_trip(file);
}

// Files that make many paths reach the same long menu, or nested menus from
// the innermost out, are listed in time linear in their size: no start is
// decoded again after it was refused, no nested menu after it was listed.
// A walk that decodes them again takes many minutes; the bound below only
// tells that apart, with room for a loaded machine and the sanitizers.
TEST(Insdis, MenusReachedOverAndOverOrFromTheInsideOutAreListedQuickly) {
  constexpr int kJumps = 10000;
  // Nested silent menus M0 (outermost) to M9999, each reached by a jump of
  // its own; the walk takes the innermost first. A line of INNER stands in
  // the innermost.
  auto nested = [](std::string_view inner, bool ended, bool clash) {
    Ins f;
    f.header();
    if (clash) f.op("cnojump").ref("jumps").op("jump").ref("clash");  // a token inside INNER's line comes first
    f.at("jumps");
    // appended, not "lit" + string: GCC 12 at -O2 and up warns of a false -Wrestrict there
    for (int i = 0; i < kJumps; ++i) f.op("cnojump").ref(std::string("m").append(std::to_string(i)));
    f.op("end");
    for (int i = 0; i < kJumps; ++i) f.at(std::string("m").append(std::to_string(i))).op("menu").block({""});
    f.op("print").at("clash").raw(inner).byte(0);
    if (ended)
      for (int i = 0; i < kJumps; ++i) f.op("menuend");
    return f.build();
  };
  struct Case {
    const char* what;
    std::function<std::string()> file;
  };
  const Case cases[] = {
      {"many jumps into one long menu without its end",
       [] {
         Ins f;
         f.header();
         for (int i = 0; i < kJumps; ++i) f.op("cnojump").ref("menu");
         f.op("end").at("menu").op("menu").block({"M"});
         for (int i = 0; i < 16000; ++i) f.op("readln", {1});
         return f.build();
       }},
      {"nested menus", [&] { return nested("x", true, false); }},
      {"nested menus without their ends", [&] { return nested("x", false, false); }},
      {"nested menus whose innermost line clashes", [&] { return nested("\x09\x01", true, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = c.file();
    const auto start = std::chrono::steady_clock::now();
    const std::string listing = ins::disassemble(file);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 60.0);
    expect_round_trip(file);
  }
}

}  // namespace
