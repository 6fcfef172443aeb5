// The numbers that an INS program's operands carry and the machine's tables
// they index: the variables, the status flags, the comparison's mode and
// relations, the radixes, the variable kinds; and the names that the text
// form gives them (insasm reads them wherever a number may stand, insdis
// writes them where an operand's meaning says so).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv {

// Deepest nesting of xcute activations: start-up's run of the file is the
// first, and each call, letter menu body and nested INS file one more. One
// past it ends the run with error 14.
inline constexpr int kMaxDepth = 200;

// The machine's tables, as the operands of the tokens number them: a
// variable number at or past them ends the run with error 15.
inline constexpr int kTextVars = 25;            // text variables 0-24
inline constexpr int kTextSize = 40;            // 39 characters and a NUL
inline constexpr int kMaxText = kTextSize - 1;  // the characters a text variable keeps
inline constexpr int kNumVars = 70;             // numeric variables 0-69
inline constexpr int kInputSize = 258;          // the line buffer: 257 characters and a NUL
inline constexpr int kInsNameSize = 16;         // an INS file's name: 15 characters and a NUL
inline constexpr int kMaxWidth = kTextSize;     // the widest field a text is centred in (token 49)

// Status flags: numeric variables 50-59, left by the file tokens and the
// choice list for the INS program to test.
enum Flag : int {
  kFailure = 50,      // the last file token (or signature search) did not complete
  kNotCreated = 51,   // copy could not create its destination
  kNotOpened = 52,    // a file did not open, or the product file was (not) open
  kEndOfFile = 53,    // the product file ended during a read
  kWriteError = 54,   // a write did not complete
  kSpareFlag = 55,    // never set to 1; copy clears it
  kChosen = 56,       // the last choice list applied a confirmed entry
  kBadName = 57,      // a file name failed the file-name check
  kDeleteError = 58,  // a delete failed
  kRenameError = 59,  // a rename failed
};
inline constexpr int kFirstFlag = kFailure;
inline constexpr int kLastFlag = kRenameError;

// A set of status flags, one bit per flag from kFirstFlag on.
using FlagSet = std::uint16_t;
template <class... F>
constexpr FlagSet flag_set(F... flags) {
  return static_cast<FlagSet>(((1u << (flags - kFirstFlag)) | ... | 0u));
}
constexpr bool has_flag(FlagSet set, int flag) {
  return flag >= kFirstFlag && flag <= kLastFlag && (set >> (flag - kFirstFlag) & 1);
}

// The mode of a comparison (tokens 4, 13) and of arithmetic (21): which of
// the two values that follow it are numbers of numeric variables.
inline constexpr std::uint8_t kModeX = 1;  // the first value, X
inline constexpr std::uint8_t kModeY = 2;  // the second value, Y

// The relations of a comparison: it holds when any relation chosen holds.
inline constexpr std::uint8_t kRelEqual = 1;
inline constexpr std::uint8_t kRelLess = 2;
inline constexpr std::uint8_t kRelGreater = 4;

// Radixes of numbers typed and shown.
enum Radix : int {
  kRadixCurrent = 0,  // token 26: the current radix
  kRadixHex = 1,
  kRadixDecimal = 2,
  kRadixChars = 3,  // characters: a key is its code, and Ctrl-C is a key
};
constexpr bool valid_radix(int r) { return r >= kRadixHex && r <= kRadixChars; }

// Variable kinds of a fetch (token 12) and of a patch from a variable (23).
enum VarKind : int {
  kKindText = 0,     // a text variable's text
  kKindByte = 1,     // a numeric variable's low byte
  kKindWord = 2,     // a numeric variable, low byte first
  kKindCounted = 3,  // a text variable holding a count byte and its bytes
};

// Which table a variable kind's variable is in; nothing for the other
// kinds, whose variable is not read.
enum class VarTable : std::uint8_t { kText, kNumeric };
constexpr std::optional<VarTable> kind_table(int kind) {
  switch (kind) {
    case kKindText:
    case kKindCounted:
      return VarTable::kText;
    case kKindByte:
    case kKindWord:
      return VarTable::kNumeric;
    default:
      return std::nullopt;
  }
}

// Names of the numbers in the text form. A name stands for its value
// wherever a number may; insdis writes the name of an operand whose meaning
// is that of the group (a flag where a numeric variable is named).
enum class ValueGroup : std::uint8_t { kFlag, kRelation, kRadix, kKind };

struct ValueName {
  std::string_view name;
  ValueGroup group;
  int value;
};

inline constexpr ValueName kValueNames[] = {
    {"flag.failure", ValueGroup::kFlag, kFailure},
    {"flag.notcreated", ValueGroup::kFlag, kNotCreated},
    {"flag.notopened", ValueGroup::kFlag, kNotOpened},
    {"flag.eof", ValueGroup::kFlag, kEndOfFile},
    {"flag.writeerror", ValueGroup::kFlag, kWriteError},
    {"flag.spare", ValueGroup::kFlag, kSpareFlag},
    {"flag.chosen", ValueGroup::kFlag, kChosen},
    {"flag.badname", ValueGroup::kFlag, kBadName},
    {"flag.deleteerror", ValueGroup::kFlag, kDeleteError},
    {"flag.renameerror", ValueGroup::kFlag, kRenameError},
    {"rel.never", ValueGroup::kRelation, 0},
    {"rel.eq", ValueGroup::kRelation, kRelEqual},
    {"rel.lt", ValueGroup::kRelation, kRelLess},
    {"rel.le", ValueGroup::kRelation, kRelLess | kRelEqual},
    {"rel.gt", ValueGroup::kRelation, kRelGreater},
    {"rel.ge", ValueGroup::kRelation, kRelGreater | kRelEqual},
    {"rel.ne", ValueGroup::kRelation, kRelLess | kRelGreater},
    {"rel.always", ValueGroup::kRelation, kRelLess | kRelGreater | kRelEqual},
    {"radix.current", ValueGroup::kRadix, kRadixCurrent},
    {"radix.hex", ValueGroup::kRadix, kRadixHex},
    {"radix.dec", ValueGroup::kRadix, kRadixDecimal},
    {"radix.char", ValueGroup::kRadix, kRadixChars},
    {"kind.text", ValueGroup::kKind, kKindText},
    {"kind.byte", ValueGroup::kKind, kKindByte},
    {"kind.word", ValueGroup::kKind, kKindWord},
    {"kind.counted", ValueGroup::kKind, kKindCounted},
};

// The value of NAME, if it is one of the names above.
constexpr std::optional<int> named_value(std::string_view name) {
  for (const ValueName& n : kValueNames)
    if (n.name == name) return n.value;
  return std::nullopt;
}

// The name of VALUE in GROUP, if it has one.
constexpr std::optional<std::string_view> value_name(ValueGroup group, int value) {
  for (const ValueName& n : kValueNames)
    if (n.group == group && n.value == value) return n.name;
  return std::nullopt;
}

}  // namespace qv
