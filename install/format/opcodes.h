// The token language in one table: for each of the 256 token values, its
// mnemonic, what xcute does with it, the shape of its operands as a scan over
// a letter menu passes them, the operands as the token reads them with what
// each one means, what the token does besides (reads the user's input, sets
// status flags, runs a stretch, changes files...), its statement form in the
// text form and a one-line effect. The table is data alone: the interpreter
// binds its handlers to the handler tokens elsewhere (tokens/dispatch.cpp),
// and the tools that read, write and check INS files use the table without
// the interpreter. Compound operands (a comparison, a fetch, a patch, a text
// source, a choice list) are read by the decoders of format/operands.h.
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
// Operands (as the token's handler reads them, in their order), by what they
// mean. A byte:
//   kText        the number of a text variable that the token reads
//   kTextSet     the number of a text variable that the token sets
//   kNum         the number of a numeric variable that the token reads
//   kNumSet      the number of a numeric variable that the token sets
//   kMode        which of the two kValue words after it name numeric
//                variables (kModeX, kModeY in format/ins_values.h)
//   kRelation    a comparison's relations (kRelEqual, kRelLess, kRelGreater)
//   kOperator    an arithmetic operator, a character: + - * / & |
//   kKind        a variable kind (VarKind)
//   kKindVar     the variable of the kind before it: a text or a numeric
//                variable, or none, as kind_table says; the token sets it
//   kIndirect    not 0: the kAddress after it is a numeric variable's number
//   kRadix       a radix, 1-3 (Radix)
//   kShowRadix   a radix, or 0 for the current one
//   kCount       how many (line ends)
//   kPlace       a character's place in a text, from 1
//   kByte        a byte value
//   kChar        a byte to look for, shown as a character
//   kSpare       a byte read and dropped
// A word, low byte first:
//   kValue       a signed value, or a numeric variable's number where the
//                mode before it says so
//   kAddress     an address in the product program's memory image (a
//                patch label); after a kIndirect not 0, a numeric variable's
//                number
//   kWidth       a signed field width
//   kJump        position of token program jumped to
//   kCall        position of token program run as a called stretch
//   kNames       position of a name table in the token stream (42)
// Spans the bytes give:
//   kLine        a line: bytes up to their 0 byte (token 24)
//   kTextSource  where a text variable's text comes from: the byte 1 and a
//                line, or a byte other than 1 and two more bytes (token 30)
//   kPatch       the operands of a patch (token 23), as the shape kPatch
//   kMenu        a whole letter menu (token 22)
//   kChoice      a choice list: the entries' position word, the title block,
//                the field template up to its end token 7 (token 29)
// Leave tokens and tokens without operands have none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "format/ins_values.h"

namespace qv {

// What xcute does with a token: ends the run with "Bad token xcute", calls
// its handler (tokens/dispatch.cpp), runs it itself (the jumps, calls and
// arithmetic, on which loops spend their time), leaves with the token's
// result, or nothing.
enum class Action : std::uint8_t { kInvalid, kHandler, kBuiltin, kLeave, kNop };
enum class Shape : std::uint8_t { kBad, kFixed, kTextBlock, kBytesText, kPatch, kMenu, kItem, kMenuEnd };
enum class Operand : std::uint8_t {
  kText, kTextSet, kNum, kNumSet, kMode, kRelation, kOperator, kKind, kKindVar, kIndirect,
  kRadix, kShowRadix, kCount, kPlace, kByte, kChar, kSpare,
  kValue, kAddress, kWidth, kJump, kCall, kNames,
  kLine, kTextSource, kPatch, kMenu, kChoice,
};

// What a token does besides reading its operands, one bit each.
enum Property : std::uint8_t {
  kReadsInput = 1 << 0,    // waits for a key or a line from the user
  kRunsStretch = 1 << 1,   // runs token program through xcute and comes back: a call, a menu's body, a nested file
  kConditional = 1 << 2,   // goes to its target or on, as a comparison or the user's answer says
  kStops = 1 << 3,         // never goes on to the next token
  kEndsRun = 1 << 4,       // ends the program (a leave token ends only its stretch)
  kChangesFiles = 1 << 5,  // writes, creates, deletes or renames files, patches included
  kRunsFile = 1 << 6,      // runs another INS file
};

// What xcute returns when a leave token ends its run: the caller (a call, a
// letter menu, a nested INS file, start-up) decides what follows.
enum class Leave : std::uint8_t {
  kReturn = 0,  // 7, 20, 28: the body or called stretch is over
  kAgain = 1,   // 27: show the letter menu again
  kExit = 2,    // 52: the INS program is over
};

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
    case Operand::kText:
    case Operand::kTextSet:
    case Operand::kNum:
    case Operand::kNumSet:
    case Operand::kMode:
    case Operand::kRelation:
    case Operand::kOperator:
    case Operand::kKind:
    case Operand::kKindVar:
    case Operand::kIndirect:
    case Operand::kRadix:
    case Operand::kShowRadix:
    case Operand::kCount:
    case Operand::kPlace:
    case Operand::kByte:
    case Operand::kChar:
    case Operand::kSpare:
      return 1;
    case Operand::kValue:
    case Operand::kAddress:
    case Operand::kWidth:
    case Operand::kJump:
    case Operand::kCall:
    case Operand::kNames:
      return 2;
    case Operand::kLine:
    case Operand::kTextSource:
    case Operand::kPatch:
    case Operand::kMenu:
    case Operand::kChoice:
      return std::nullopt;
  }
  return std::nullopt;
}

struct Opcode {
  const char* mnemonic = "bad";
  Action action = Action::kInvalid;
  Leave result = Leave::kReturn;  // what xcute returns for a leave token
  Shape shape = Shape::kBad;
  std::uint8_t size = 0;  // operand bytes for kFixed, leading bytes for kBytesText
  Operands operands{};
  std::uint8_t props = 0;  // Property bits
  FlagSet sets = 0;        // the status flags the token writes, whatever their value
  // The statement's operands in the text form, as insasm reads them and the
  // manual pages show them ("A, B"); the forms of a token that has more than
  // one are told apart by " | ".
  const char* form = "";
  const char* effect = "invalid token";

  constexpr bool has(Property p) const { return (props & p) != 0; }
  // Its handler or xcute itself runs it, operands and all.
  constexpr bool acts() const { return action == Action::kHandler || action == Action::kBuiltin; }
  constexpr bool ends_stretch() const { return action == Action::kLeave; }
  constexpr bool sets_flag(int flag) const { return has_flag(sets, flag); }
  constexpr Opcode with(std::uint8_t p) const {
    Opcode o = *this;
    o.props = static_cast<std::uint8_t>(o.props | p);
    return o;
  }
  constexpr Opcode setting(FlagSet flags) const {
    Opcode o = *this;
    o.sets = flags;
    return o;
  }
  // A handler token's row as a builtin token's: xcute runs it itself.
  constexpr Opcode builtin() const {
    Opcode o = *this;
    o.action = Action::kBuiltin;
    return o;
  }
};

namespace opcode_rows {

using O = Operand;

struct Row {
  std::uint8_t token;
  Opcode op;
};

template <class... Os>
constexpr Operands ops(Os... o) {
  return Operands(o...);
}
constexpr Opcode run(const char* name, Shape shape, std::uint8_t size, const char* form, const char* effect,
                     Operands operands) {
  Opcode op{name, Action::kHandler, Leave::kReturn, shape, size, operands};
  op.form = form;
  op.effect = effect;
  return op;
}
// A token of fixed operands: their bytes are the sum of their sizes.
constexpr Opcode fixed(const char* name, const char* form, const char* effect, Operands operands = Operands()) {
  std::uint8_t n = 0;
  for (Operand o : operands) n = static_cast<std::uint8_t>(n + operand_bytes(o).value_or(0));
  return run(name, Shape::kFixed, n, form, effect, operands);
}
constexpr Opcode leave(const char* name, Leave result, Shape shape, const char* effect, const char* form = "") {
  Opcode op{name, Action::kLeave, result, shape};
  op.form = form;
  op.effect = effect;
  return op;
}
constexpr Opcode invalid(const char* name, Shape shape, std::uint8_t size, const char* effect) {
  Opcode op{name, Action::kInvalid, Leave::kReturn, shape, size};
  op.effect = effect;
  return op;
}

constexpr FlagSet kCopyFlags =
    flag_set(kFailure, kNotCreated, kNotOpened, kEndOfFile, kWriteError, kSpareFlag, kBadName);
// The comparison of tokens 4 and 13, then their target.
constexpr Operands compare_then(Operand target) { return ops(O::kMode, O::kValue, O::kValue, O::kRelation, target); }

constexpr Row kRows[] = {
    {0, invalid("bad", Shape::kBad, 0, "invalid token")},
    {1, invalid("line", Shape::kTextBlock, 0, "separates the lines of a text block")},
    {2, fixed("copy", "A, B", "copy the file named in text B to the file named in text A", ops(O::kText, O::kText))
            .with(kChangesFiles).setting(kCopyFlags)},
    {3, fixed("call", "W", "run the program at W, then go on after W", ops(O::kCall)).with(kRunsStretch).builtin()},
    {4, fixed("callif", "mode, X, Y, rel, W", "call W when the comparison holds", compare_then(O::kCall))
            .with(kRunsStretch | kConditional).builtin()},
    {5, fixed("end", "", "end the program at once").with(kStops | kEndsRun)},
    {6, fixed("wrpatch", "LO, HI", "write the pending patches labelled LO..HI (HI 0: all)",
              ops(O::kAddress, O::kAddress)).with(kChangesFiles)},
    {7, leave("menuend", Leave::kReturn, Shape::kMenuEnd, "end of a letter menu: leave with 0")},
    {8, fixed("fname", "V", "file-name entry into text V", ops(O::kTextSet)).with(kReadsInput)},
    {9, fixed("readln", "V", "read a line into text V", ops(O::kTextSet)).with(kReadsInput)},
    {10, fixed("readword", "V", "value answer (16-bit) into numeric V", ops(O::kNumSet)).with(kReadsInput)},
    {11, invalid("bad11", Shape::kFixed, 1, "invalid token (a menu scan skips one byte)")},
    {12, fixed("fetch", "kind, ind, V, P, spare", "read the product file at P into V",
               ops(O::kKind, O::kIndirect, O::kKindVar, O::kAddress, O::kSpare))
             .setting(flag_set(kFailure, kNotOpened, kEndOfFile, kBadName))},
    {13, fixed("jumpif", "mode, X, Y, rel, W", "jump to W when the comparison holds", compare_then(O::kJump))
             .with(kConditional).builtin()},
    {14, fixed("jump", "W", "jump to W", ops(O::kJump)).with(kStops).builtin()},
    {15, fixed("pause", "", "\"Type any key to continue... \"").with(kReadsInput)},
    {16, fixed("cnocall", "W", "Confirm (Y/N); on No call W", ops(O::kCall))
             .with(kReadsInput | kRunsStretch | kConditional)},
    {17, fixed("cnojump", "W", "Confirm (Y/N); on No jump to W", ops(O::kJump)).with(kReadsInput | kConditional)},
    {18, fixed("cyescall", "W", "Confirm (Y/N); on Yes call W", ops(O::kCall))
             .with(kReadsInput | kRunsStretch | kConditional)},
    {19, fixed("cyesjump", "W", "Confirm (Y/N); on Yes jump to W", ops(O::kJump)).with(kReadsInput | kConditional)},
    {20, leave("item", Leave::kReturn, Shape::kItem, "item marker of a letter menu: leave with 0", "LINES")},
    {21, fixed("arith", "D, mode, op, X, Y", "numeric D = X op Y",
               ops(O::kNumSet, O::kMode, O::kOperator, O::kValue, O::kValue)).builtin()},
    {22, run("menu", Shape::kMenu, 0, "LINES",
             "a letter menu: the title, the default body, the items and their bodies up to the end token 7; the body "
             "of the key typed runs",
             ops(O::kMenu))
             .with(kReadsInput | kRunsStretch)},
    {23, run("patch", Shape::kPatch, 0, "format, label, len, fileno, kind, V | format, label, len, fileno, BYTES",
             "file the patch, write the pending patches", ops(O::kPatch))
             .with(kChangesFiles)},
    {24, run("print", Shape::kTextBlock, 0, "\"line\"", "write the line, no line end", ops(O::kLine))},
    {25, fixed("prtext", "V", "write text V", ops(O::kText))},
    {26, fixed("prvalue", "R, V", "show numeric V in radix R (0: the current one)", ops(O::kShowRadix, O::kNum))},
    {27, leave("again", Leave::kAgain, Shape::kFixed, "end an item body, show the menu again: leave with 1")},
    {28, leave("return", Leave::kReturn, Shape::kFixed, "end a called stretch: leave with 0")},
    {29, run("choice", Shape::kBad, 0, "P, LINES",
             "a choice list over the entries at P: the title, then the field template up to the end token 7",
             ops(O::kChoice))
             .with(kReadsInput | kChangesFiles).setting(flag_set(kChosen))},
    {30, run("settext", Shape::kBytesText, 2, "V, \"text\" | V, M, S, X", "set text V",
             ops(O::kTextSet, O::kTextSource))},
    {31, fixed("open", "V", "open the product file named in text V", ops(O::kText))
             .setting(flag_set(kFailure, kNotOpened, kBadName))},
    {32, fixed("close", "", "close the product file")
             .with(kChangesFiles).setting(flag_set(kFailure, kNotOpened, kEndOfFile, kWriteError))},
    {33, fixed("readbyte", "V", "value answer (byte) into numeric V", ops(O::kNumSet)).with(kReadsInput)},
    {34, fixed("delete", "V", "delete the file named in text V", ops(O::kText))
             .with(kChangesFiles).setting(flag_set(kFailure, kBadName, kDeleteError))},
    {35, fixed("rename", "A, B", "rename the file in text A to text B", ops(O::kText, O::kText))
             .with(kChangesFiles).setting(flag_set(kFailure, kBadName, kRenameError))},
    {36, fixed("readcode", "V", "read a line, its byte value into numeric V", ops(O::kNumSet)).with(kReadsInput)},
    {37, fixed("oknojump", "W", "\"If this is correct\"; on No jump to W", ops(O::kJump))
             .with(kReadsInput | kConditional)},
    {38, fixed("readname", "S, D, N, E", "file name into text S, split into D N E",
               ops(O::kTextSet, O::kTextSet, O::kTextSet, O::kTextSet))
             .with(kReadsInput).setting(flag_set(kFailure, kBadName))},
    {39, fixed("join", "D, A, B, C", "text D = A B C joined", ops(O::kTextSet, O::kText, O::kText, O::kText))},
    {40, fixed("okyesjump", "W", "\"If this is correct\"; on Yes jump to W", ops(O::kJump))
             .with(kReadsInput | kConditional)},
    {41, fixed("signature", "s0, s1, s2, s3, A, V, spare",
               "find s0 (address A) in the product file, set the base offset",
               ops(O::kChar, O::kChar, O::kChar, O::kChar, O::kAddress, O::kNumSet, O::kSpare))
             .setting(flag_set(kFailure, kEndOfFile))},
    {42, fixed("readlookup", "V, W", "value answer, names looked up in the table at W", ops(O::kNumSet, O::kNames))
             .with(kReadsInput)},
    {43, fixed("radix", "R", "set the current radix", ops(O::kRadix))},
    {44, fixed("newlines", "N", "write N line ends", ops(O::kCount))},
    {45, fixed("readchar", "V", "one key taken literally into numeric V", ops(O::kNumSet)).with(kReadsInput)},
    {46, fixed("charcode", "T, V, K, X", "numeric V = code of character K of text T, else X",
               ops(O::kText, O::kNumSet, O::kPlace, O::kByte))},
    {47, fixed("screen", "V", "show 80 cells of the product file at numeric V on the bottom line", ops(O::kNum))
             .setting(flag_set(kFailure, kEndOfFile))},
    {48, fixed("readdrive", "V", "drive answer into text V", ops(O::kTextSet)).with(kReadsInput)},
    {49, fixed("centre", "V, W", "centre text V in a field of width W", ops(O::kTextSet, O::kWidth))},
    {50, {"nop", Action::kNop, Leave::kReturn, Shape::kBad, 0, {}, 0, 0, "", "nothing"}},
    {51, fixed("dofile", "V", "run the INS file named in text V", ops(O::kText)).with(kRunsStretch | kRunsFile)},
    {52, leave("exit", Leave::kExit, Shape::kFixed, "end of an INS program: leave with 2")},
    {53, run("readdec", Shape::kBad, 0, "V", "decimal entry of a byte value into numeric V", ops(O::kNumSet))
             .with(kReadsInput)},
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

// A token that xcute runs reads exactly the operands that a menu scan
// passes, and those of fixed size take the bytes its shape gives them.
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

// A form names as many operands as the token reads (text sources, patches,
// menus and lists apart, whose forms tell their parts).
constexpr bool forms_fit_operands() {
  for (const Row& r : kRows) {
    if (!r.op.acts() || r.op.shape != Shape::kFixed) continue;
    std::size_t names = 0;
    bool in_name = false;
    for (const char* c = r.op.form; *c; ++c) {
      if (*c == '|') return false;
      const bool part = *c != ',' && *c != ' ';
      if (part && !in_name) ++names;
      in_name = part;
    }
    if (names != r.op.operands.size()) return false;
  }
  return true;
}

// The variable of a kind follows its kind, a value that a mode may make a
// variable follows the mode, and an address that a flag makes indirect
// follows the flag: a decoder reads what says what an operand is first.
constexpr bool operands_in_order() {
  for (const Row& r : kRows) {
    const Operands& o = r.op.operands;
    auto before = [&](std::size_t i, Operand what) {
      for (std::size_t j = 0; j < i; ++j)
        if (o[j] == what) return true;
      return false;
    };
    for (std::size_t i = 0; i < o.size(); ++i) {
      if (o[i] == Operand::kKindVar && !before(i, Operand::kKind)) return false;
      if (o[i] == Operand::kValue && !before(i, Operand::kMode)) return false;
      if (o[i] == Operand::kIndirect && !o.contains(Operand::kAddress)) return false;
    }
  }
  return true;
}

constexpr bool mnemonics_unique() {
  for (std::size_t t = 0; t < kOpcodes.size(); ++t)
    if (kOpcodes[t].action != Action::kInvalid && token_of(kOpcodes[t].mnemonic) != t) return false;
  return true;
}

// What the properties imply of the rest of a row.
constexpr bool properties_agree() {
  for (const Row& r : kRows) {
    const Opcode& op = r.op;
    const bool calls = op.operands.contains(Operand::kCall) || op.operands.contains(Operand::kMenu);
    if (calls && !op.has(kRunsStretch)) return false;
    if (op.has(kRunsStretch) && !calls && !op.has(kRunsFile)) return false;
    if (op.has(kConditional) && !op.operands.contains(Operand::kJump) && !op.operands.contains(Operand::kCall))
      return false;
    if (!op.acts() && (op.props || op.sets)) return false;
  }
  return true;
}

static_assert(rows_in_order(), "one row per token, in token order");
static_assert(operands_fit_sizes(), "operands agree with the operand sizes");
static_assert(forms_fit_operands(), "a statement form names every operand");
static_assert(operands_in_order(), "operands that depend on others follow them");
static_assert(mnemonics_unique(), "every mnemonic names one token");
static_assert(properties_agree(), "properties agree with the operands");
static_assert(kOpcodes[7].action == Action::kLeave && kOpcodes[7].result == Leave::kReturn);
static_assert(kOpcodes[20].action == Action::kLeave && kOpcodes[20].result == Leave::kReturn);
static_assert(kOpcodes[27].action == Action::kLeave && kOpcodes[27].result == Leave::kAgain);
static_assert(kOpcodes[28].action == Action::kLeave && kOpcodes[28].result == Leave::kReturn);
static_assert(kOpcodes[52].action == Action::kLeave && kOpcodes[52].result == Leave::kExit);
static_assert(kOpcodes[54].action == Action::kInvalid && kOpcodes[255].shape == Shape::kBad);

}  // namespace opcode_rows

}  // namespace qv
