// The conversion engine: the five rules, the record input with its
// end-of-text (1Ah) logic, the output buffer and the last record.
//
// Input and output are read and written in 128-byte records. The text of a
// file is all its records, the last one completed with zero bytes (or taken
// as it stands, see ShortRecord), and ends just after the first 1Ah of the
// last record (when it has one); a 1Ah in an earlier record is data. The output ends with a 1Ah after the last byte when
// that does not fill its record; the rest of that record is 1Ah bytes too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files.h"
#include "utf8_text.h"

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

// kBadText: UTF-8 text with what the PC set cannot hold (see TextError).
enum class ConvertStatus { kOk, kNoMemory, kReadError, kWriteError, kBadText };

// The loops that run a rule: the byte loops; the vector loops of 32-byte
// steps (AVX2); or the fastest loops that the processor runs. A processor
// without the vector instructions runs the next narrower form. All give the
// same bytes; the byte loops stay as the plain form to compare with.
enum class Loops { kBytes, kVector256, kFast };

// What a short last record of the input is: completed with zero bytes, as
// the menu's options read it (those zeros are then text and are converted),
// or the text's end as it stands, as a file that a Linux program wrote ends
// (the output then ends with 1Ah after that text, as always when it does not
// fill its last record).
enum class ShortRecord { kZeroFilled, kAsItStands };

// Converts the text of `in` with `rule` and writes the result in records to
// `out`. `block` is the size of each buffer, a whole number of records, at
// least two.
ConvertStatus convert(Rule rule, const TranslationTable& table, ByteSource& in, ByteSink& out,
                      size_t block = kBlockSize, Loops loops = Loops::kFast,
                      ShortRecord last = ShortRecord::kZeroFilled);

// The conversions between the PC character set's text (as it stands, pc,
// or in TK format, tk) and UTF-8 text (utf8_text.h says how). From pc: the
// text is the file's bytes up to its first 1Ah. From tk: option B's rule
// over the text of the records (without the zero bytes that would complete
// a short last record: they are no text), then as from pc. Into utf8: the
// text as Linux keeps it, no records. From utf8: the PC text in records as
// option B writes them (1Ah after a text that does not fill its last
// record, and 1Ah bytes to its end); into tk, through option A's rule.
// The input of a regular file is read a block ahead from a thread of its
// own (ReaderThread) while the machine has processors to spare; `reading`
// kAhead or kInTurn makes it so or not, whatever the source and the load.
enum class Utf8Way { kFromPc, kFromTk, kToPc, kToTk };
enum class Reading { kAsItPays, kAhead, kInTurn };
ConvertStatus convert_utf8(Utf8Way way, ByteSource& in, ByteSink& out, TextError* bad = nullptr,
                           size_t block = kBlockSize, Reading reading = Reading::kAsItPays);

// Whether a conversion is quicker with its output written from a thread of
// its own (WriterThread) while it converts on, as bench/tkxlate_limit.sh
// measured it: a rule's into a file system in memory (`in_memory`), not on a
// disk; a way to or from UTF-8 into either.
bool writes_in_thread(Rule rule, bool in_memory);
bool writes_in_thread(Utf8Way way);

// `rule` over `text` as it stands: no records, no end of text.
std::string apply_rule(Rule rule, const TranslationTable& table, std::string_view text,
                       Loops loops = Loops::kFast);

}  // namespace tkx
