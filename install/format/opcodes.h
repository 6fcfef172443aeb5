// The token language in one table: for each of the 256 token values, its
// mnemonic, what xcute does with it, the shape of its operands as a scan over
// a letter menu passes them, the operands as the token reads them, and a
// one-line effect. The table is data alone: the interpreter binds its
// handlers to the handler tokens elsewhere (tokens/dispatch.cpp), and the
// tools that read and write INS files as text use the table without the
// interpreter.
//
// Operand shapes (what follows the token byte in the token stream; the span
// of each is found by operand_end in format/ins_format.h):
//   kFixed n       n operand bytes (words count as two, low byte first)
//   kTextBlock     a text block: lines ended by 0, further lines after a 1
//   kBytesText n   n bytes, then a text block (token 30)
//   kPatch         the operands of a patch, whose length their format and
//                  count give (format/ins_format.h)
//   kMenu          a whole letter menu up to its end token 7
//   kItem          an item marker: a scan stops here
//   kMenuEnd       the end of a menu: a scan stops here
//   kBad           may not stand inside a letter menu's bodies
//
// Operands (as the token's handler reads them, in their order):
//   kByte        a byte
//   kChar        a byte holding a character (an operator, a signature)
//   kWord        a word
//   kJump        a word: position of token program jumped to or called
//   kNames       a word: position of a name table in the token stream (42)
//   kLine        a line: bytes up to their 0 byte (token 24)
//   kTextSource  where a text variable's text comes from: the byte 1 and a
//                line, or a byte other than 1 and two more bytes (token 30)
//   kPatch       the operands of a patch (token 23), as the shape kPatch
//   kMenu        a whole letter menu (token 22)
//   kChoice      a choice list: the entries' position word, the title block,
//                the field template up to its end token 7 (token 29)
// Leave tokens and tokens without operands have none. Tokens 5 and 14 do not
// go on to the next token (`stops`).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv {

enum class Action : std::uint8_t { kInvalid, kHandler, kLeave, kNop };
enum class Shape : std::uint8_t { kBad, kFixed, kTextBlock, kBytesText, kPatch, kMenu, kItem, kMenuEnd };
enum class Operand : std::uint8_t { kByte, kChar, kWord, kJump, kNames, kLine, kTextSource, kPatch, kMenu, kChoice };

// What xcute returns when a leave token ends its run: the caller (a call, a
// letter menu, a nested INS file, start-up) decides what follows.
enum class Leave : std::uint8_t {
  kReturn = 0,  // 7, 20, 28: the body or called stretch is over
  kAgain = 1,   // 27: show the letter menu again
  kExit = 2,    // 52: the INS program is over
};

// Deepest nesting of xcute activations: start-up's run of the file is the
// first, and each call, letter menu body and nested INS file one more. One
// past it ends the run with error 14.
inline constexpr int kMaxDepth = 200;

// The machine's tables, as the operands of the tokens number them: a
// variable number at or past them ends the run with error 15.
inline constexpr int kTextVars = 25;    // text variables 0-24
inline constexpr int kTextSize = 40;    // 39 characters and a NUL
inline constexpr int kNumVars = 70;     // numeric variables 0-69
inline constexpr int kInputSize = 258;  // the line buffer: 257 characters and a NUL

// The operands of one token, in their order.
class Operands {
 public:
  static constexpr std::size_t kMax = 7;

  constexpr Operands() = default;
  template <class... O>
  constexpr explicit Operands(O... ops) : list_{ops...}, count_(sizeof...(O)) {
    static_assert(sizeof...(O) <= kMax);
  }

  constexpr std::size_t size() const { return count_; }
  constexpr bool empty() const { return count_ == 0; }
  constexpr Operand operator[](std::size_t i) const { return list_[i]; }
  constexpr const Operand* begin() const { return list_.data(); }
  constexpr const Operand* end() const { return list_.data() + count_; }
  constexpr bool contains(Operand o) const {
    for (Operand x : *this)
      if (x == o) return true;
    return false;
  }

 private:
  std::array<Operand, kMax> list_{};
  std::size_t count_ = 0;
};

// Bytes an operand takes in the token stream, or nothing for those whose
// length depends on the bytes (lines, text sources, patches, menus, lists).
constexpr std::optional<std::size_t> operand_bytes(Operand o) {
  switch (o) {
    case Operand::kByte:
    case Operand::kChar:
      return 1;
    case Operand::kWord:
    case Operand::kJump:
    case Operand::kNames:
      return 2;
    default:
      return std::nullopt;
  }
}

struct Opcode {
  const char* mnemonic = "bad";
  Action action = Action::kInvalid;
  Leave result = Leave::kReturn;  // what xcute returns for a leave token
  Shape shape = Shape::kBad;
  std::uint8_t size = 0;  // operand bytes for kFixed, leading bytes for kBytesText
  Operands operands{};
  bool stops = false;  // the token never goes on to the next one
  const char* effect = "invalid token";
};

namespace opcode_rows {

using O = Operand;

struct Row {
  std::uint8_t token;
  Opcode op;
};

constexpr Opcode run(const char* name, Shape shape, std::uint8_t size, const char* effect, Operands ops = Operands(),
                     bool stops = false) {
  return {name, Action::kHandler, Leave::kReturn, shape, size, ops, stops, effect};
}
constexpr Opcode fixed(const char* name, std::uint8_t size, const char* effect, Operands ops = Operands(),
                       bool stops = false) {
  return run(name, Shape::kFixed, size, effect, ops, stops);
}
template <class... Os>
constexpr Operands ops(Os... o) {
  return Operands(o...);
}
constexpr Opcode leave(const char* name, Leave result, Shape shape, const char* effect) {
  return {name, Action::kLeave, result, shape, 0, {}, false, effect};
}

constexpr Row kRows[] = {
    {0, {"bad", Action::kInvalid, Leave::kReturn, Shape::kBad, 0, {}, false, "invalid token"}},
    {1, {"line", Action::kInvalid, Leave::kReturn, Shape::kTextBlock, 0, {}, false, "separates the lines of a text block"}},
    {2, fixed("copy", 2, "A B: copy the file named in text B to the file named in text A", ops(O::kByte, O::kByte))},
    {3, fixed("call", 2, "W: run the program at W, then go on after W", ops(O::kJump))},
    {4, fixed("callif", 8, "mode X Y rel W: call W when the comparison holds",
              ops(O::kByte, O::kWord, O::kWord, O::kByte, O::kJump))},
    {5, fixed("end", 0, "end the program at once", ops(), true)},
    {6, fixed("wrpatch", 4, "LO HI: write the pending patches labelled LO..HI (HI 0: all)", ops(O::kWord, O::kWord))},
    {7, leave("menuend", Leave::kReturn, Shape::kMenuEnd, "end of a letter menu: leave with 0")},
    {8, fixed("fname", 1, "V: file-name entry into text V", ops(O::kByte))},
    {9, fixed("readln", 1, "V: read a line into text V", ops(O::kByte))},
    {10, fixed("readword", 1, "V: value answer (16-bit) into numeric V", ops(O::kByte))},
    {11, {"bad11", Action::kInvalid, Leave::kReturn, Shape::kFixed, 1, {}, false,
          "invalid token (a menu scan skips one byte)"}},
    {12, fixed("fetch", 6, "kind ind V P spare: read the product file at P into V",
               ops(O::kByte, O::kByte, O::kByte, O::kWord, O::kByte))},
    {13, fixed("jumpif", 8, "mode X Y rel W: jump to W when the comparison holds",
               ops(O::kByte, O::kWord, O::kWord, O::kByte, O::kJump))},
    {14, fixed("jump", 2, "W: jump to W", ops(O::kJump), true)},
    {15, fixed("pause", 0, "\"Type any key to continue... \"")},
    {16, fixed("cnocall", 2, "W: Confirm (Y/N); on No call W", ops(O::kJump))},
    {17, fixed("cnojump", 2, "W: Confirm (Y/N); on No jump to W", ops(O::kJump))},
    {18, fixed("cyescall", 2, "W: Confirm (Y/N); on Yes call W", ops(O::kJump))},
    {19, fixed("cyesjump", 2, "W: Confirm (Y/N); on Yes jump to W", ops(O::kJump))},
    {20, leave("item", Leave::kReturn, Shape::kItem, "item marker of a letter menu: leave with 0")},
    {21, fixed("arith", 7, "D mode op X Y: numeric D = X op Y", ops(O::kByte, O::kByte, O::kChar, O::kWord, O::kWord))},
    {22, run("menu", Shape::kMenu, 0, "title body items 7: letter menu, a body run per key", ops(O::kMenu))},
    {23, run("patch", Shape::kPatch, 0,
             "format label len fileno count V|bytes: file the patch, write the pending patches", ops(O::kPatch))},
    {24, run("print", Shape::kTextBlock, 0, "line: write the line, no line end", ops(O::kLine))},
    {25, fixed("prtext", 1, "V: write text V", ops(O::kByte))},
    {26, fixed("prvalue", 2, "R V: show numeric V in radix R (0: the current one)", ops(O::kByte, O::kByte))},
    {27, leave("again", Leave::kAgain, Shape::kFixed, "end an item body, show the menu again: leave with 1")},
    {28, leave("return", Leave::kReturn, Shape::kFixed, "end a called stretch: leave with 0")},
    {29, run("choice", Shape::kBad, 0, "P title fields 7: choice list over the entries at P", ops(O::kChoice))},
    {30, run("settext", Shape::kBytesText, 2, "V 1 text | V M S 0: set text V", ops(O::kByte, O::kTextSource))},
    {31, fixed("open", 1, "V: open the product file named in text V", ops(O::kByte))},
    {32, fixed("close", 0, "close the product file")},
    {33, fixed("readbyte", 1, "V: value answer (byte) into numeric V", ops(O::kByte))},
    {34, fixed("delete", 1, "V: delete the file named in text V", ops(O::kByte))},
    {35, fixed("rename", 2, "A B: rename the file in text A to text B", ops(O::kByte, O::kByte))},
    {36, fixed("readcode", 1, "V: read a line, its byte value into numeric V", ops(O::kByte))},
    {37, fixed("oknojump", 2, "W: \"If this is correct\"; on No jump to W", ops(O::kJump))},
    {38, fixed("readname", 4, "S D N E: file name into text S, split into D N E",
               ops(O::kByte, O::kByte, O::kByte, O::kByte))},
    {39, fixed("join", 4, "D A B C: text D = A B C joined", ops(O::kByte, O::kByte, O::kByte, O::kByte))},
    {40, fixed("okyesjump", 2, "W: \"If this is correct\"; on Yes jump to W", ops(O::kJump))},
    {41, fixed("signature", 8, "s0 s1 s2 s3 A V spare: find s0 (address A) in the product file, set the base offset",
               ops(O::kChar, O::kChar, O::kChar, O::kChar, O::kWord, O::kByte, O::kByte))},
    {42, fixed("readlookup", 3, "V W: value answer, names looked up in the table at W", ops(O::kByte, O::kNames))},
    {43, fixed("radix", 1, "R: set the current radix", ops(O::kByte))},
    {44, fixed("newlines", 1, "N: write N line ends", ops(O::kByte))},
    {45, fixed("readchar", 1, "V: one key taken literally into numeric V", ops(O::kByte))},
    {46, fixed("charcode", 4, "T V K X: numeric V = code of character K of text T, else X",
               ops(O::kByte, O::kByte, O::kByte, O::kByte))},
    {47, fixed("screen", 1, "V: show 80 cells of the product file at numeric V on the bottom line", ops(O::kByte))},
    {48, fixed("readdrive", 1, "V: drive answer into text V", ops(O::kByte))},
    {49, fixed("centre", 3, "V W: centre text V in a field of width W", ops(O::kByte, O::kWord))},
    {50, {"nop", Action::kNop, Leave::kReturn, Shape::kBad, 0, {}, false, "nothing"}},
    {51, fixed("dofile", 1, "V: run the INS file named in text V", ops(O::kByte))},
    {52, leave("exit", Leave::kExit, Shape::kFixed, "end of an INS program: leave with 2")},
    {53, run("readdec", Shape::kBad, 0, "V: decimal entry of a byte value into numeric V", ops(O::kByte))},
};

constexpr std::array<Opcode, 256> build() {
  std::array<Opcode, 256> table{};
  for (const Row& r : kRows) table[r.token] = r.op;
  return table;
}

}  // namespace opcode_rows

inline constexpr std::array<Opcode, 256> kOpcodes = opcode_rows::build();

constexpr const Opcode& opcode(std::uint8_t token) { return kOpcodes[token]; }

// The token whose mnemonic this is, among the tokens xcute runs.
constexpr std::optional<std::uint8_t> token_of(std::string_view mnemonic) {
  for (std::size_t t = 0; t < kOpcodes.size(); ++t) {
    const Opcode& op = kOpcodes[t];
    if (op.action != Action::kInvalid && mnemonic == op.mnemonic) return static_cast<std::uint8_t>(t);
  }
  return std::nullopt;
}

namespace opcode_rows {

constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < std::size(kRows); ++i)
    if (kRows[i].token != i) return false;
  return true;
}

// A token that xcute runs reads exactly the operands that a menu scan passes.
constexpr bool operands_fit_sizes() {
  for (const Row& r : kRows) {
    if (r.op.action == Action::kInvalid || r.op.shape != Shape::kFixed) continue;
    std::size_t n = 0;
    for (Operand o : r.op.operands) {
      auto b = operand_bytes(o);
      if (!b) return false;
      n += *b;
    }
    if (n != r.op.size) return false;
  }
  return true;
}

constexpr bool mnemonics_unique() {
  for (std::size_t t = 0; t < kOpcodes.size(); ++t)
    if (kOpcodes[t].action != Action::kInvalid && token_of(kOpcodes[t].mnemonic) != t) return false;
  return true;
}

static_assert(rows_in_order(), "one row per token, in token order");
static_assert(operands_fit_sizes(), "operands agree with the operand sizes");
static_assert(mnemonics_unique(), "every mnemonic names one token");
static_assert(kOpcodes[7].action == Action::kLeave && kOpcodes[7].result == Leave::kReturn);
static_assert(kOpcodes[20].action == Action::kLeave && kOpcodes[20].result == Leave::kReturn);
static_assert(kOpcodes[27].action == Action::kLeave && kOpcodes[27].result == Leave::kAgain);
static_assert(kOpcodes[28].action == Action::kLeave && kOpcodes[28].result == Leave::kReturn);
static_assert(kOpcodes[52].action == Action::kLeave && kOpcodes[52].result == Leave::kExit);
static_assert(kOpcodes[54].action == Action::kInvalid && kOpcodes[255].shape == Shape::kBad);

}  // namespace opcode_rows

}  // namespace qv
