// Answer files: a run's answers as text a person can read and edit, written
// by --record and replayed by --answers.
//
//   # qvinstall answers for QVDEMO.INS: 4711 bytes, CRC-32 1A2B3C4D
//   \x20                    # key pause
//   a                       # 0118h menu "QV DEMO": a  Terminal
//   Joe Bloggs              # 02F0h line "Your name: "
//
// The first line names the INS file the run opened first, with the size
// and CRC-32 (as zip and gzip compute it) of the bytes the installer reads
// of it. Then one answer a line, for each place where the program read the
// user's input (host/console.h, Ask), in their order. A '#' that is not
// escaped begins a comment, which runs to the line's end; blanks and tabs
// around an answer are not part of it; lines holding no answer are passed
// over. In an answer:
//   - a character stands for its key: ASCII as it stands, any other
//     character in UTF-8 for the PC byte of its shape (é is 82h);
//   - escapes: \r <RETURN> (0Dh), \e Esc (1Bh), \b backspace (08h), \t tab,
//     \n line feed, \0 the key 00h, \xHH the key HH (a function or cursor key
//     is the code the old keyboard gave after its 0 byte: F1 \x3B, Up \x48),
//     \? a typed character the PC's set lacks, \\ and \# themselves;
//   - a key place (menu, choice list, question, pause) takes exactly one key
//     that fits it;
//   - a line takes the answer's bytes; one \r at its end ends it there, so
//     that the empty line is written \r;
//   - an entry (file name, drive, value) takes the keys as typed, erase keys
//     and refused keys included; the <RETURN> that ends it is implied at the
//     end of the answer (written only for an empty answer, \r).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/console.h"
#include "host/crc32.h"

namespace qv {

// What the header line says of the INS file.
struct AnswersFor {
  std::string ins;  // as the run named it ("" when it opened none)
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  bool operator==(const AnswersFor&) const = default;
};

// The header line (with its line feed) for the INS file NAME holding BYTES,
// or, with no name, for a run that opened none.
std::string answers_header(const AnswersFor& ins);
AnswersFor answers_for(std::string_view name, std::span<const std::uint8_t> bytes);

// Why answers recorded for RECORDED would go out of step on NOW, the INS
// file the run reads ("" when they would not): another file (names compared
// ignoring case), or the same one changed (its size or checksum).
std::string answers_out_of_step(const AnswersFor& recorded, const AnswersFor& now);

// One answer of a file: its keys (0-255, or kKeyNoFit for \?) and the
// number of its line.
struct Answer {
  std::vector<int> keys;
  std::size_t line = 0;
};

struct AnswerFile {
  std::optional<AnswersFor> header;  // none when the first line is no header
  std::vector<Answer> answers;
};

// Reads the text of an answer file. False, with ERROR saying what is wrong
// and on which line ("12: unknown escape \q"), when a line cannot be read.
bool parse_answer_file(std::string_view text, AnswerFile& file, std::string& error);

// The text of the keys KEYS as an answer: the escapes above wherever a key
// needs one (a blank at either end, \ and #, control keys, FFh, \?), PC
// bytes 80h-FEh as the UTF-8 of their shapes.
std::string answer_text(std::span<const int> keys);

// TEXT as a report or comment shows it: control bytes as ^X, the others as
// the UTF-8 of their PC shapes.
std::string readable(std::string_view text);

// Where A was read and what the answer chose there, for the comment after
// it: the position (with the INS file's name when it is not TOP_INS) and
// kind, the title or prompt, and for a key place the item KEY chose
// ("0118h menu "QV DEMO": a  Terminal"). Control bytes of the INS file's
// text are written as ^X, its PC bytes as UTF-8.
std::string place_comment(const Ask& a, int key, std::string_view top_ins);
// KEYS' text (answer_text) between double quotes, for messages.
std::string quoted_keys(std::span<const int> keys);
// The position and kind, title or prompt alone.
std::string place_where(const Ask& a, std::string_view top_ins);

// The whole line of an answer: TEXT (answer_text), the comment COMMENT
// after it from a column that lines answers up, and the line feed.
std::string answer_line(std::string_view text, std::string_view comment);
// The columns TEXT takes on a UTF-8 screen (a character each).
std::size_t text_columns(std::string_view text);
// What follows an answer that took COLUMNS columns: the blanks up to that
// column, the comment and the line feed.
std::string comment_after(std::size_t columns, std::string_view comment);

// Why KEYS, an answer of a file, cannot be A's answer, for the message that
// stops the run; nothing when it can be (as far as it can be told before
// the keys are read: a key place takes one key that fits, a line no \?).
std::optional<std::string> answer_misfit(const Ask& a, std::span<const int> keys);

}  // namespace qv
