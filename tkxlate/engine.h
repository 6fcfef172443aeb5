// The conversion engine: the five rules, the record input with its
// end-of-text (1Ah) logic, the output buffer and the last record.
//
// Input and output are read and written in 128-byte records. The text of a
// file is all its records, the last one completed with zero bytes, and ends
// just after the first 1Ah of the last record (when it has one); a 1Ah in an
// earlier record is data. The output ends with a 1Ah after the last byte when
// that does not fill its record; the rest of that record is 1Ah bytes too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files.h"

namespace tkx {

inline constexpr size_t kRecordSize = 128;
inline constexpr std::uint8_t kEndOfText = 0x1A;
inline constexpr std::uint8_t kEscape = 0x1B;
inline constexpr std::uint8_t kEscapeEnd = 0x1C;
// Each of the two buffers: whole records, allocated once per conversion.
inline constexpr size_t kBlockSize = size_t{1} << 20;

// The rules the engine runs, named after the menu's options that choose
// them.
enum class Rule {
  kA,  // extended character set -> TK format
  kB,  // TK format -> extended character set
  kC,  // other ZR products -> TK format, through the table
  kD,  // TK format -> other ZR products, through the reversed table
  kE,  // byte for byte through the table
};
inline constexpr Rule kMenuRules[] = {Rule::kA, Rule::kB, Rule::kC, Rule::kD, Rule::kE};

// How a rule reads the translation table: not at all, as the table file's
// entries say (T[left] = right), or reversed (T[right] = left).
enum class TableUse { kNone, kForward, kReversed };
TableUse table_use(Rule rule);

// Entry i holds the byte that replaces byte i; 0 means no translation.
using TranslationTable = std::array<std::uint8_t, 256>;

enum class ConvertStatus { kOk, kNoMemory, kReadError, kWriteError };

// The loops that run a rule: the byte loops; the vector loops of 32-byte
// steps (AVX2); or the fastest loops that the processor runs. A processor
// without the vector instructions runs the next narrower form. All give the
// same bytes; the byte loops stay as the plain form to compare with.
enum class Loops { kBytes, kVector256, kFast };

// Converts the text of `in` with `rule` and writes the result in records to
// `out`. `block` is the size of each buffer, a whole number of records, at
// least two.
ConvertStatus convert(Rule rule, const TranslationTable& table, ByteSource& in, ByteSink& out,
                      size_t block = kBlockSize, Loops loops = Loops::kFast);

// `rule` over `text` as it stands: no records, no end of text.
std::string apply_rule(Rule rule, const TranslationTable& table, std::string_view text,
                       Loops loops = Loops::kFast);

}  // namespace tkx
