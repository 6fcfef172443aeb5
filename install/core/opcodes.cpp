/*
 * Turns a list of rows, one for each defined token, into the 256-entry table behind opcode(). A
 * row holds both how a token is run (action, handler, result) and how a menu scan steps over it
 * (shape, size). The rows are spread into the table by token number, and assertions on rows and
 * table stop the build when order, operand sizes or leave results do not hold.
 */
#include "core/opcodes.h"

#include "tokens/handlers.h"

namespace qv {

namespace {

struct Row {
  std::uint8_t token;
  Opcode op;
};

// For handler tokens of whatever shape; result stays 0, since xcute reads it only for leave
// tokens. Tokens 29 and 53 pass kBad here: they run, but may not stand inside a menu body.
constexpr Opcode handler(const char* name, Shape shape, std::uint8_t size, Handler h, const char* effect,
                         const char* operands) {
  return {name, Action::kHandler, 0, shape, size, h, effect, operands};
}
// For handler tokens with a constant operand length: size must equal the bytes that operands
// spells out, or layouts_fit_sizes() fails.
constexpr Opcode fixed(const char* name, std::uint8_t size, Handler h, const char* effect, const char* operands) {
  return handler(name, Shape::kFixed, size, h, effect, operands);
}
// Size is 0 and the layout keeps its empty default, so a leave token of shape kFixed passes the
// size check as 0 against 0.
constexpr Opcode leave(const char* name, std::uint8_t result, Shape shape, const char* effect) {
  return {name, Action::kLeave, result, shape, 0, nullptr, effect};
}

// A new token goes at the end with the next number; values past the last row keep the defaults of
// Opcode, an invalid token of shape kBad. Token 11 cannot be run either, yet has a size so that a
// scan can step over its byte; its action keeps its empty layout out of the size check.
constexpr Row kRows[] = {
    {0, {"bad", Action::kInvalid, 0, Shape::kBad, 0, nullptr, "invalid token"}},
    {1, {"line", Action::kInvalid, 0, Shape::kTextBlock, 0, nullptr, "separates the lines of a text block"}},
    {2, fixed("copy", 2, tok_copy, "A B: copy the file named in text B to the file named in text A", "bb")},
    {3, fixed("call", 2, tok_call, "W: run the program at W, then go on after W", "j")},
    {4, fixed("callif", 8, tok_call_if, "mode X Y rel W: call W when the comparison holds", "bwwbj")},
    {5, fixed("end", 0, tok_end, "end the program at once", ".")},
    {6, fixed("wrpatch", 4, tok_write_range, "LO HI: write the pending patches labelled LO..HI (HI 0: all)", "ww")},
    {7, leave("menuend", 0, Shape::kMenuEnd, "end of a letter menu: leave with 0")},
    {8, fixed("fname", 1, tok_filename_entry, "V: file-name entry into text V", "b")},
    {9, fixed("readln", 1, tok_read_line, "V: read a line into text V", "b")},
    {10, fixed("readword", 1, tok_read_word, "V: value answer (16-bit) into numeric V", "b")},
    {11, {"bad11", Action::kInvalid, 0, Shape::kFixed, 1, nullptr, "invalid token (a menu scan skips one byte)"}},
    {12, fixed("fetch", 6, tok_fetch, "kind ind V P spare: read the product file at P into V", "bbbwb")},
    {13, fixed("jumpif", 8, tok_jump_if, "mode X Y rel W: jump to W when the comparison holds", "bwwbj")},
    {14, fixed("jump", 2, tok_jump, "W: jump to W", "j.")},
    {15, fixed("pause", 0, tok_key_pause, "\"Type any key to continue... \"", "")},
    {16, fixed("cnocall", 2, tok_confirm_no_call, "W: Confirm (Y/N); on No call W", "j")},
    {17, fixed("cnojump", 2, tok_confirm_no_jump, "W: Confirm (Y/N); on No jump to W", "j")},
    {18, fixed("cyescall", 2, tok_confirm_yes_call, "W: Confirm (Y/N); on Yes call W", "j")},
    {19, fixed("cyesjump", 2, tok_confirm_yes_jump, "W: Confirm (Y/N); on Yes jump to W", "j")},
    {20, leave("item", 0, Shape::kItem, "item marker of a letter menu: leave with 0")},
    {21, fixed("arith", 7, tok_arith, "D mode op X Y: numeric D = X op Y", "bbcww")},
    {22, handler("menu", Shape::kMenu, 0, tok_menu, "title body items 7: letter menu, a body run per key", "m")},
    {23, handler("patch", Shape::kPatch, 0, tok_patch,
                 "format label len fileno count V|bytes: file the patch, write the pending patches", "p")},
    {24, handler("print", Shape::kTextBlock, 0, tok_write_line, "line: write the line, no line end", "l")},
    {25, fixed("prtext", 1, tok_write_text, "V: write text V", "b")},
    {26, fixed("prvalue", 2, tok_show_value, "R V: show numeric V in radix R (0: the current one)", "bb")},
    {27, leave("again", 1, Shape::kFixed, "end an item body, show the menu again: leave with 1")},
    {28, leave("return", 0, Shape::kFixed, "end a called stretch: leave with 0")},
    {29, handler("choice", Shape::kBad, 0, tok_choice, "P title fields 7: choice list over the entries at P", "x")},
    {30, handler("settext", Shape::kBytesText, 2, tok_set_text, "V 1 text | V M S 0: set text V", "bs")},
    {31, fixed("open", 1, tok_open, "V: open the product file named in text V", "b")},
    {32, fixed("close", 0, tok_close, "close the product file", "")},
    {33, fixed("readbyte", 1, tok_read_byte, "V: value answer (byte) into numeric V", "b")},
    {34, fixed("delete", 1, tok_delete, "V: delete the file named in text V", "b")},
    {35, fixed("rename", 2, tok_rename, "A B: rename the file in text A to text B", "bb")},
    {36, fixed("readcode", 1, tok_read_code, "V: read a line, its byte value into numeric V", "b")},
    {37, fixed("oknojump", 2, tok_correct_no_jump, "W: \"If this is correct\"; on No jump to W", "j")},
    {38, fixed("readname", 4, tok_read_name, "S D N E: file name into text S, split into D N E", "bbbb")},
    {39, fixed("join", 4, tok_join, "D A B C: text D = A B C joined", "bbbb")},
    {40, fixed("okyesjump", 2, tok_correct_yes_jump, "W: \"If this is correct\"; on Yes jump to W", "j")},
    {41, fixed("signature", 8, tok_signature,
               "s0 s1 s2 s3 A V spare: find s0 (address A) in the product file, set the base offset", "ccccwbb")},
    {42, fixed("readlookup", 3, tok_read_lookup, "V W: value answer, names looked up in the table at W", "bn")},
    {43, fixed("radix", 1, tok_radix, "R: set the current radix", "b")},
    {44, fixed("newlines", 1, tok_line_feeds, "N: write N line ends", "b")},
    {45, fixed("readchar", 1, tok_read_char, "V: one key taken literally into numeric V", "b")},
    {46, fixed("charcode", 4, tok_char_code, "T V K X: numeric V = code of character K of text T, else X", "bbbb")},
    {47, fixed("screen", 1, tok_screen_line, "V: show 80 cells of the product file at numeric V on the bottom line",
               "b")},
    {48, fixed("readdrive", 1, tok_read_drive, "V: drive answer into text V", "b")},
    {49, fixed("centre", 3, tok_centre, "V W: centre text V in a field of width W", "bw")},
    {50, {"nop", Action::kNop, 0, Shape::kBad, 0, nullptr, "nothing"}},
    {51, fixed("dofile", 1, tok_dofile, "V: run the INS file named in text V", "b")},
    {52, leave("exit", 2, Shape::kFixed, "end of an INS program: leave with 2")},
    {53, handler("readdec", Shape::kBad, 0, tok_read_decimal, "V: decimal entry of a byte value into numeric V", "b")},
};

constexpr std::array<Opcode, 256> build() {
  std::array<Opcode, 256> table{};
  // Placement goes by r.token, not by position: of two rows with one token the later would win,
  // and a skipped number would stay an invalid token. rows_in_order() rules out both.
  for (const Row& r : kRows) table[r.token] = r.op;
  return table;
}

constexpr std::array<Opcode, 256> kTable = build();

// Comparing token with index catches a gap, a duplicate and a swap alike: without the row for 5,
// token 6 would stand at index 5.
constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < std::size(kRows); ++i)
    if (kRows[i].token != i) return false;
  return true;
}

// Operand bytes of a layout made of b, c, w, j, n and the mark ".": -1 for
// the layouts whose length depends on the bytes (l, m, p, s, x).
constexpr int operand_bytes(const char* layout) {
  int n = 0;
  // For token 4, "bwwbj" gives 1 + 2 + 2 + 1 + 2 = 8; for token 14, "j." gives 2, as the mark
  // takes no byte.
  for (const char* c = layout; *c; ++c) {
    switch (*c) {
      case 'b': case 'c': n += 1; break;
      case 'w': case 'j': case 'n': n += 2; break;
      case '.': break;
      // No size is negative, so a kFixed row given a layout of variable length fails the check
      // too.
      default: return -1;
    }
  }
  return n;
}

// A token that xcute runs reads exactly the operands that a menu scan passes.
constexpr bool layouts_fit_sizes() {
  // Other shapes are passed over because size is not their whole operand length: token 30 has 2
  // leading bytes and then a text block.
  for (const Row& r : kRows)
    if (r.op.action != Action::kInvalid && r.op.shape == Shape::kFixed && operand_bytes(r.op.operands) != r.op.size)
      return false;
  return true;
}

// That every handler token has its handler, and only those, is checked by
// the tests of the table: with null-pointer sanitizing on, the compiler does
// not take a function's address as non-null at compile time.
static_assert(rows_in_order(), "one row per token, in token order");
static_assert(layouts_fit_sizes(), "operand layouts agree with the operand sizes");
// Results are what xcute returns to its caller, so they must stay distinct where the meaning
// differs: 1 shows the menu again, 2 ends an INS program.
static_assert(kTable[7].action == Action::kLeave && kTable[7].result == 0);
static_assert(kTable[20].action == Action::kLeave && kTable[20].result == 0);
static_assert(kTable[27].action == Action::kLeave && kTable[27].result == 1);
static_assert(kTable[28].action == Action::kLeave && kTable[28].result == 0);
static_assert(kTable[52].action == Action::kLeave && kTable[52].result == 2);
// 54 is the first value without a row and 255 the last; both must show the defaults.
static_assert(kTable[54].action == Action::kInvalid && kTable[255].shape == Shape::kBad);

}  // namespace

// The initializer is a constant, so the table is filled before other static initializers run and
// they may read it.
const std::array<Opcode, 256> kOpcodes = kTable;

}  // namespace qv
