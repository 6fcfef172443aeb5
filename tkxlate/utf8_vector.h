// The vector loops (AVX2) of the UTF-8 codec (utf8_text.h): each takes the
// text in whole steps of 32 bytes while a step holds only what it can take
// without a second look, and leaves the rest (the last bytes of a piece, a
// step with anything else in it) to the codec's own loops, which find and
// tell the errors. They give the bytes those loops give.
//
// Each may write up to kUtf8Slack bytes past the end of what it emits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tkx::vec {

inline constexpr size_t kUtf8Slack = 32;

// Whether this processor runs the loops below.
bool have_utf8_loops();

// PC text into UTF-8. `glyphs[b]`: the UTF-8 of byte b in the low three
// bytes of the word and its length in the top byte, where CR stands for a
// CR alone and 1Ah for nothing (a step turns a CR that an LF follows into
// 1Ah; a step that holds a 1Ah of its own is not taken). Returns how many
// bytes it took (a multiple of 32); `out` is moved past what it wrote.
size_t encode_utf8(const std::uint32_t* glyphs, const std::uint8_t* in, size_t n, std::uint8_t*& out);

// UTF-8 into PC text, from the first byte of a character: steps whose
// characters are all ASCII, two bytes from C2h-DFh or three from E2h, each
// looked up in `table` at its code point u XOR 20h (u below 3000h; the
// XOR lets an empty lane, 0, look up the space): the PC byte, CR for LF
// (which becomes CR LF), plus 100h when no byte gives u. A step is not
// taken when it holds anything else, or a character that no byte gives,
// or when fewer than 64 bytes are left. `line` and `column` count on over
// what it takes: the lines begun and the characters on the last one.
// Returns how many bytes it took; `out` is moved past what it wrote.
size_t decode_utf8(const std::uint16_t* table, const std::uint8_t* in, size_t n, std::uint8_t*& out,
                   std::uint64_t& line, std::uint64_t& column);

}  // namespace tkx::vec
