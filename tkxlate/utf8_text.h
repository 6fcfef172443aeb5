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
  // `vector_loops` false: the byte loops alone, as on a processor without
  // the vector loops (utf8_vector.h), which are used where it has them.
  explicit Utf8Encoder(bool vector_loops = true);
  // At most this many bytes out per byte in, and this many more at the end.
  static constexpr size_t kMaxOut = 3;
  static constexpr size_t kSlack = 32;

  // Converts the next `n` bytes into `out` (room for kMaxOut * n + kSlack)
  // and returns the end of what it wrote. Once the 1Ah is met, the rest of
  // the text is not text: ended() is true and nothing more is written.
  std::uint8_t* run(const std::uint8_t* in, size_t n, std::uint8_t* out);
  // The text's end: a CR held back to see whether an LF follows it is a CR
  // alone.
  std::uint8_t* finish(std::uint8_t* out);
  bool ended() const { return ended_; }
  // Goes on where `part`, an encoder of the text right after this one's,
  // has stopped.
  void follow(const Utf8Encoder& part) {
    cr_ = part.cr_;
    ended_ = part.ended_;
  }

 private:
  bool vector_;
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
  // As Utf8Encoder's.
  explicit Utf8Decoder(bool vector_loops = true);
  static constexpr size_t kMaxOut = 2;  // LF gives CR LF
  static constexpr size_t kSlack = 32;

  // Converts the next `n` bytes into `out` (room for kMaxOut * n + kSlack)
  // and returns the end of what it wrote, or nullptr at a character the PC
  // set lacks or bytes that are no UTF-8 (see error()). A character cut by
  // the end of a piece is taken whole with the next.
  std::uint8_t* run(const std::uint8_t* in, size_t n, std::uint8_t* out);
  // The text's end: false when it ends inside a character.
  bool finish();
  const TextError& error() const { return error_; }

  // For a text decoded in parts at once: whether this decoder may hand the
  // next piece out in parts (no character cut, no byte-order mark still
  // possible); a decoder for a part after the start of the text; whether a
  // part ended inside a character; and going on where `part`, which
  // decoded the text right after this one's, has stopped.
  bool splittable() const { return carried_ == 0 && !at_start_; }
  static Utf8Decoder for_part() {
    Utf8Decoder d;
    d.at_start_ = false;
    return d;
  }
  bool cut() const { return carried_ != 0; }
  void follow(const Utf8Decoder& part);

 private:
  static constexpr int kDropped = -2;  // a byte-order mark at the start
  // The character whose first byte is p[0] (`have` bytes readable): its PC
  // byte (LF for the line feed that becomes CR LF), kDropped, or -1 with
  // error_ set; `size` is set to its bytes. `counted`: its column is in
  // column_ already.
  int character(const std::uint8_t* p, size_t have, size_t& size, bool counted);
  static std::uint8_t* put(int pc, std::uint8_t* out);
  // Counts the lines and the columns of the bytes [from, to).
  void count(const std::uint8_t* from, const std::uint8_t* to);
  bool fail(TextError::Kind kind, char32_t code_point, std::uint8_t byte, bool counted);

  bool vector_;
  std::uint8_t carry_[4] = {};  // a character cut by the end of a piece
  size_t carried_ = 0;
  bool at_start_ = true;  // nothing taken yet: a byte-order mark is dropped
  std::uint64_t line_ = 1;
  std::uint64_t column_ = 0;  // characters counted on that line
  TextError error_;
};

// Each of these converts a piece in parts at once, in the threads of a crew
// (crew.h) and the caller's, where the piece is large enough: the parts are
// cut where no character and no CR LF is split, each is converted by a
// codec of its own into its own stretch of the output, and the stretches
// are then moved together. What the parts cannot take alone (an error, a
// character cut by the end of a part) is done again by one codec, so that
// errors are found and told exactly as it finds them.
class Crew;

class ParallelEncoder {
 public:
  static constexpr size_t kMaxOut = Utf8Encoder::kMaxOut;
  static constexpr size_t kSlack = 1024;  // the gaps between the parts' stretches
  explicit ParallelEncoder(Crew& crew) : crew_(crew) {}
  std::uint8_t* run(const std::uint8_t* in, size_t n, std::uint8_t* out);
  std::uint8_t* finish(std::uint8_t* out) { return encoder_.finish(out); }

 private:
  Crew& crew_;
  Utf8Encoder encoder_;
};

class ParallelDecoder {
 public:
  static constexpr size_t kMaxOut = Utf8Decoder::kMaxOut;
  static constexpr size_t kSlack = 1024;
  explicit ParallelDecoder(Crew& crew) : crew_(crew) {}
  std::uint8_t* run(const std::uint8_t* in, size_t n, std::uint8_t* out);
  bool finish() { return decoder_.finish(); }
  const TextError& error() const { return decoder_.error(); }

 private:
  Crew& crew_;
  Utf8Decoder decoder_;
};

}  // namespace tkx
