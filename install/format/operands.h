// The operands of a token read by what they mean. The decoders of compound
// operands (two values under a mode, a comparison, arithmetic, a fetch, a
// patch's head, a text source, a choice list's head) take the bytes that
// follow the token byte, as the interpreter's cursor hands them over or as a
// tool finds them in a file: inline and constexpr, so that the handlers on
// the interpreter's hot path pay nothing for them. For the tools, the
// operands of any token at a position, and the variables it names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "format/ins_format.h"
#include "format/ins_values.h"
#include "format/opcodes.h"

namespace qv {

// A word of the INS file, low byte first.
constexpr std::uint16_t word_at(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Two values of which the mode says which are numbers of numeric variables.
struct ModedValues {
  std::uint8_t mode = 0;
  std::uint16_t x = 0, y = 0;
  constexpr bool x_var() const { return (mode & kModeX) != 0; }
  constexpr bool y_var() const { return (mode & kModeY) != 0; }
};

// The comparison of tokens 4 and 13: mode, X, Y, relation (the target after
// it is a jump or call target).
struct Comparison {
  static constexpr std::size_t kBytes = 6;
  ModedValues values;
  std::uint8_t rel = 0;

  static constexpr Comparison at(const std::uint8_t* p) { return {{p[0], word_at(p + 1), word_at(p + 3)}, p[5]}; }
  // Whether X and Y, as signed values, stand in one of the relations chosen.
  constexpr bool holds(std::int16_t x, std::int16_t y) const {
    return ((rel & kRelEqual) && x == y) || ((rel & kRelLess) && x < y) || ((rel & kRelGreater) && x > y);
  }
};

// Arithmetic (token 21): numeric D = X op Y.
struct Arithmetic {
  static constexpr std::size_t kBytes = 7;
  std::uint8_t dest = 0;
  std::uint8_t op = 0;
  ModedValues values;

  static constexpr Arithmetic at(const std::uint8_t* p) { return {p[0], p[2], {p[1], word_at(p + 3), word_at(p + 5)}}; }
};

// A fetch (token 12): kind, indirect, V, P, a spare byte.
struct Fetch {
  static constexpr std::size_t kBytes = 6;
  std::uint8_t kind = 0;
  std::uint8_t indirect = 0;  // not 0: P is the number of a numeric variable holding the position
  std::uint8_t var = 0;       // in the table that the kind gives (kind_table)
  std::uint16_t address = 0;

  static constexpr Fetch at(const std::uint8_t* p) { return {p[0], p[1], p[2], word_at(p + 3)}; }
};

// The head of a patch (token 23): format, label, len, fileno, count; then
// one variable byte (format bit 0 set: count is the variable's kind) or
// count literal bytes.
struct PatchHead {
  static constexpr std::size_t kBytes = kPatchHead;
  std::uint8_t format = 0;
  std::uint16_t label = 0;
  std::uint8_t len = 0;
  std::uint8_t fileno = 0;
  std::uint8_t count = 0;

  static constexpr std::size_t kLabelAt = 1;  // the label word, after the format
  static constexpr PatchHead at(const std::uint8_t* p) { return {p[0], word_at(p + kLabelAt), p[3], p[4], p[5]}; }
  constexpr bool from_variable() const { return patch_from_variable(format); }
  constexpr bool label_variable() const { return (format & kPatchLabelVar) != 0; }
};

// A whole patch in a file: its head, where its label word stands, then
// where the variable byte or the bytes stand and the position after them.
struct PatchOperands : PatchHead {
  std::size_t label_at = 0;
  std::size_t tail = 0;
  std::size_t end = 0;
};
// The operands of a patch from P, its first operand byte; nothing when the
// file ends inside them.
std::optional<PatchOperands> patch_operands(InsBytes f, std::size_t p);

// The text source of token 30, at the byte after V: the byte 1 and a
// literal line, or a mode byte other than 1, the source text variable S and
// a byte read and dropped.
struct TextSource {
  bool literal = false;
  std::size_t text = 0, text_end = 0;  // literal: the line, without its 0
  std::uint8_t mode = 0, source = 0, spare = 0;
  std::size_t end = 0;  // after the source
};
std::optional<TextSource> text_source(InsBytes f, std::size_t p);

// The head of a choice list (token 29), from its first operand byte: the
// position of the entries, then the title block; the field template
// follows the title.
struct ChoiceHead {
  std::uint16_t entries = 0;
  std::size_t title = 0;
  std::size_t title_end = 0;  // where the template begins
};
std::optional<ChoiceHead> choice_head(InsBytes f, std::size_t p);

// One operand of a token in a file.
struct OperandAt {
  Operand kind = Operand::kByte;
  std::size_t pos = 0, end = 0;
  std::uint16_t value = 0;  // of an operand of one byte or one word
};

// The operands of the token at P in their order, with where xcute reads the
// next token: for every token that xcute runs but a letter menu and a
// choice list, whose parts the tools read on their own. Nothing when the
// file ends inside them, or for another token.
struct TokenOperands {
  std::array<OperandAt, Operands::kMax> list{};
  std::size_t count = 0;
  std::size_t next = 0;  // where xcute reads the next token
  constexpr std::size_t size() const { return count; }
  constexpr const OperandAt* begin() const { return list.data(); }
  constexpr const OperandAt* end() const { return list.data() + count; }
  constexpr const OperandAt& operator[](std::size_t i) const { return list[i]; }
};
std::optional<TokenOperands> token_operands(InsBytes f, std::size_t p);

// A variable that a token names, directly or as a compound operand says.
struct VarRef {
  VarTable table = VarTable::kText;
  unsigned number = 0;  // as the operand holds it (a word may name one past the tables)
  bool sets = false;    // the token stores into it
  std::size_t pos = 0;  // of the operand
};

// Every variable that the token whose operands these are names, in their
// order; at most kMaxVarRefs.
inline constexpr std::size_t kMaxVarRefs = 8;
struct VarRefs {
  std::array<VarRef, kMaxVarRefs> list{};
  std::size_t count = 0;
  const VarRef* begin() const { return list.data(); }
  const VarRef* end() const { return list.data() + count; }
};
VarRefs variables(InsBytes f, const TokenOperands& ops);

}  // namespace qv
