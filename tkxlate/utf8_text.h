// The PC character set's text as UTF-8 text, and back: the two halves of
// the conversions between the pc (or tk) form and the utf8 form.
//
// PC text to UTF-8: bytes 20h-7Eh stand for themselves; tab (09h), line feed
// (0Ah) and form feed (0Ch) stay controls; CR LF becomes LF; a CR that no LF
// follows becomes its shape (U+266A); 00h becomes U+2400 (the symbol for
// null, which no other byte gives: the PC's own shape of 00h is a blank,
// as is that of 20h); every other byte becomes the shape the PC's screen
// shows for it (common/pc_charset.h). The text ends at its first 1Ah.
//
// UTF-8 to PC text is the exact reverse: LF becomes CR LF, and a character
// that no byte gives (U+2192, the shape of 1Ah, included: 1Ah ends a PC
// text), a control character other than tab, line feed and form feed, or
// bytes that are not UTF-8, is an error at its line and column. A byte-order
// mark at the start is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tkx {

// Turns PC text into UTF-8, a piece at a time.
class Utf8Encoder {
 public:
  // At most this many bytes out per byte in, and this many more at the end.
  static constexpr size_t kMaxOut = 3;
  static constexpr size_t kSlack = 16;

  // Converts the next `n` bytes into `out` (room for kMaxOut * n + kSlack)
  // and returns the end of what it wrote. Once the 1Ah is met, the rest of
  // the text is not text: ended() is true and nothing more is written.
  std::uint8_t* run(const std::uint8_t* in, size_t n, std::uint8_t* out);
  // The text's end: a CR held back to see whether an LF follows it is a CR
  // alone.
  std::uint8_t* finish(std::uint8_t* out);
  bool ended() const { return ended_; }

 private:
  bool cr_ = false;  // the last byte was a CR, not yet written
  bool ended_ = false;
};

// Where UTF-8 text holds what the PC set cannot: its line and column (both
// from 1, the column in characters) and what stands there.
struct TextError {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  enum Kind { kNone, kNoPcByte, kNotUtf8, kCutShort } kind = kNone;
  char32_t code_point = 0;  // kNoPcByte: the character
  std::uint8_t byte = 0;    // kNotUtf8: the first byte that is no UTF-8
  // "LINE:COLUMN: what", for "NAME:LINE:COLUMN: what".
  std::string describe() const;
};

// Turns UTF-8 text into PC text, a piece at a time.
class Utf8Decoder {
 public:
  static constexpr size_t kMaxOut = 2;  // LF gives CR LF
  static constexpr size_t kSlack = 16;

  // Converts the next `n` bytes into `out` (room for kMaxOut * n + kSlack)
  // and returns the end of what it wrote, or nullptr at a character the PC
  // set lacks or bytes that are no UTF-8 (see error()). A character cut by
  // the end of a piece is taken whole with the next.
  std::uint8_t* run(const std::uint8_t* in, size_t n, std::uint8_t* out);
  // The text's end: false when it ends inside a character.
  bool finish();
  const TextError& error() const { return error_; }

 private:
  // One character from its first byte `lead` and the bytes after it
  // (`have` of them, at least the ones it needs): the PC byte, or -1 with
  // error_ set. Sets `used` to the bytes it took after the lead.
  int character(const std::uint8_t* rest, size_t have, int lead, size_t& used);
  bool fail(TextError::Kind kind, char32_t code_point, std::uint8_t byte);

  std::uint8_t carry_[4] = {};  // a character cut by the end of a piece
  size_t carried_ = 0;
  bool at_start_ = true;  // nothing taken yet: a byte-order mark is dropped
  std::uint64_t line_ = 1;
  std::uint64_t column_ = 0;  // of the last character taken
  TextError error_;
};

}  // namespace tkx
