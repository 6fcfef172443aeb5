#include "utf8_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "common/pc_charset.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tkx {

namespace {

using u8 = std::uint8_t;

constexpr u8 kCR = 0x0D;
constexpr u8 kLF = 0x0A;
constexpr u8 kEndMark = 0x1A;
constexpr char32_t kNulShape = 0x2400;  // SYMBOL FOR NULL: what 00h becomes
constexpr char32_t kByteOrderMark = 0xFEFF;

// The UTF-8 of each PC byte in the utf8 form: its (at most three) bytes
// in the low bytes of a word, written four at a time, and its length in the
// top byte; length 0 for the two bytes that need more than a lookup (CR,
// 1Ah).
constexpr std::array<std::uint32_t, 256> kGlyphs = [] {
  std::array<std::uint32_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    std::uint32_t g = 0;
    if ((b >= 0x20 && b < 0x7F) || b == 0x09 || b == kLF || b == 0x0C) {
      g = static_cast<std::uint32_t>(b) | 1u << 24;
    } else if (b != kCR && b != kEndMark) {
      const pccharset::Utf8 e = pccharset::encode(b == 0 ? char16_t{kNulShape} : pccharset::kPcGlyphs[b]);
      for (int k = 0; k < e.size; ++k) g |= static_cast<std::uint32_t>(static_cast<u8>(e.bytes[k])) << (8 * k);
      g |= static_cast<std::uint32_t>(e.size) << 24;
    }
    t[static_cast<size_t>(b)] = g;
  }
  return t;
}();

// The reverse: for each code point below kReverseSize (no PC shape lies
// above U+266B), the PC byte it stands for in the low byte, kTwo when it is
// LF (written as CR LF), or kNone when no byte gives it.
constexpr char32_t kReverseSize = 0x2670;
constexpr std::uint16_t kTwo = 0x100;
constexpr std::uint16_t kNone = 0x8000;
const std::array<std::uint16_t, kReverseSize>& reverse_table() {
  static const std::array<std::uint16_t, kReverseSize> table = [] {
    std::array<std::uint16_t, kReverseSize> t;
    t.fill(kNone);
    for (int b = 0x20; b < 0x7F; ++b) t[static_cast<size_t>(b)] = static_cast<std::uint16_t>(b);
    t[0x09] = 0x09;
    t[0x0C] = 0x0C;
    t[kLF] = kTwo | kCR;
    for (int b = 0; b < 256; ++b) {
      if ((kGlyphs[static_cast<size_t>(b)] >> 24) < 2) continue;  // ASCII, the controls that stay, CR, 1Ah
      const char32_t u = b == 0 ? kNulShape : pccharset::kPcGlyphs[b];
      t[u] = static_cast<std::uint16_t>(b);
    }
    t[pccharset::kPcGlyphs[kCR]] = kCR;  // a CR alone
    return t;
  }();
  return table;
}

// Whether all 16 bytes at `p` are 20h-7Eh, the bytes both forms share.
inline bool printable16(const u8* p) {
#if defined(__SSE2__)
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // As signed bytes 80h-FFh are negative: above 1Fh and below 7Fh.
  __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
  return _mm_movemask_epi8(ok) == 0xFFFF;
#else
  for (int k = 0; k < 16; ++k) {
    if (p[k] < 0x20 || p[k] >= 0x7F) return false;
  }
  return true;
#endif
}

u8* put_glyph(u8* out, u8 b) {
  const std::uint32_t g = kGlyphs[b];
  std::memcpy(out, &g, 4);  // little-endian: the glyph's bytes first
  return out + (g >> 24);
}

// A CR that no LF follows: its shape.
constexpr pccharset::Utf8 kLoneCr = pccharset::encode(pccharset::kPcGlyphs[kCR]);
u8* put_lone_cr(u8* out) {
  std::memcpy(out, kLoneCr.bytes, kLoneCr.size);
  return out + kLoneCr.size;
}

// The UTF-8 of any code point, for messages.
std::string utf8_of(char32_t u) {
  std::string s;
  if (u < 0x80) {
    s.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    s.push_back(static_cast<char>(0xC0 | u >> 6));
    s.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | u >> 12));
    s.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | u >> 18));
    s.push_back(static_cast<char>(0x80 | (u >> 12 & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
  return s;
}

}  // namespace

std::uint8_t* Utf8Encoder::run(const std::uint8_t* in, size_t n, std::uint8_t* out) {
  if (ended_ || n == 0) return out;
  size_t i = 0;
  if (cr_) {
    cr_ = false;
    if (in[0] == kLF) {
      *out++ = kLF;
      i = 1;
    } else {
      out = put_lone_cr(out);
    }
  }
  while (i < n) {
    if (n - i >= 16 && printable16(in + i)) {
      std::memcpy(out, in + i, 16);
      out += 16;
      i += 16;
      continue;
    }
    for (const size_t stop = std::min(n, i + 16); i < stop;) {
      const u8 b = in[i];
      if ((kGlyphs[b] >> 24) != 0) {
        out = put_glyph(out, b);
        ++i;
      } else if (b == kEndMark) {
        ended_ = true;
        return out;
      } else if (i + 1 == n) {  // a CR at the end of the piece: its LF may follow
        cr_ = true;
        return out;
      } else if (in[i + 1] == kLF) {
        *out++ = kLF;
        i += 2;
      } else {
        out = put_lone_cr(out);
        ++i;
      }
    }
  }
  return out;
}

std::uint8_t* Utf8Encoder::finish(std::uint8_t* out) {
  if (cr_) out = put_lone_cr(out);
  cr_ = false;
  ended_ = true;
  return out;
}

std::string TextError::describe() const {
  std::string where = std::to_string(line) + ":" + std::to_string(column) + ": ";
  char code[16];
  switch (kind) {
    case kNoPcByte: {
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(code_point));
      std::string what = code;
      if (code_point >= 0xA0) what += " (" + utf8_of(code_point) + ")";
      what += " is not in the PC character set";
      if (code_point == kCR) what += " (lines end in LF alone in UTF-8 text)";
      if (code_point == pccharset::kPcGlyphs[kEndMark]) what += " (it is 1Ah, which ends a PC text)";
      return where + what;
    }
    case kNotUtf8:
      std::snprintf(code, sizeof code, "%02Xh", byte);
      return where + "not UTF-8 (byte " + code + ")";
    case kCutShort:
      return where + "the text ends inside a UTF-8 character";
    case kNone:
      break;
  }
  return where + "no error";
}

bool Utf8Decoder::fail(TextError::Kind kind, char32_t code_point, std::uint8_t byte) {
  error_.line = line_;
  error_.column = column_;
  error_.kind = kind;
  error_.code_point = code_point;
  error_.byte = byte;
  return false;
}

int Utf8Decoder::character(const std::uint8_t* rest, size_t have, int lead, size_t& used) {
  const pccharset::Utf8Lead first = pccharset::utf8_lead(lead);
  used = 0;
  ++column_;
  char32_t u = first.bits;
  for (int k = 0; k < first.more; ++k) {
    if (static_cast<size_t>(k) == have || (rest[k] & 0xC0) != 0x80) {
      fail(TextError::kNotUtf8, 0, static_cast<u8>(lead));
      return -1;
    }
    u = u << 6 | static_cast<char32_t>(rest[k] & 0x3F);
  }
  used = static_cast<size_t>(first.more);
  if (u < first.least || (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) {
    fail(TextError::kNotUtf8, 0, static_cast<u8>(lead));
    return -1;
  }
  if (u == kByteOrderMark && at_start_) {
    at_start_ = false;
    --column_;
    return -2;  // dropped
  }
  at_start_ = false;
  const std::uint16_t e = u < kReverseSize ? reverse_table()[u] : kNone;
  if (e & kNone) {
    fail(TextError::kNoPcByte, u, 0);
    return -1;
  }
  return e & 0xFF;
}

namespace {

// For each first byte: the length of the character it begins when that is
// one of one to three bytes (the PC set has none of four), else 0; and the
// continuation bytes that length needs, as a mask and what it must give
// over the four bytes from the first.
constexpr std::array<u8, 256> kLength = [] {
  std::array<u8, 256> t{};
  for (int b = 0; b < 0x80; ++b) t[static_cast<size_t>(b)] = 1;
  for (int b = 0xC2; b <= 0xDF; ++b) t[static_cast<size_t>(b)] = 2;
  for (int b = 0xE0; b <= 0xEF; ++b) t[static_cast<size_t>(b)] = 3;
  return t;
}();
// How a character of each length is put together from its first three
// bytes, so that no branch chooses: the bits its first byte gives and how
// far up they go, and the bits of the second and third; for length 0 the
// check below fails whatever the bits.
struct Assembly {
  std::uint32_t continuation_mask;
  std::uint32_t continuation_want;
  std::uint32_t first_mask;
  std::uint32_t first_shift;
  std::uint32_t second_mask;
  std::uint32_t second_shift;
  std::uint32_t third_mask;
  std::uint32_t least;  // below it, an overlong form
};
constexpr Assembly kAssembly[4] = {
    {0, 1, 0, 0, 0, 0, 0, 0},
    {0, 0, 0x7F, 0, 0, 0, 0, 0},
    {0xC000, 0x8000, 0x1F, 6, 0x3F, 0, 0, 0x80},
    {0xC0C000, 0x808000, 0x0F, 12, 0x3F, 6, 0x3F, 0x800},
};

}  // namespace

std::uint8_t* Utf8Decoder::run(const std::uint8_t* in, size_t n, std::uint8_t* out) {
  const std::array<std::uint16_t, kReverseSize>& reverse = reverse_table();
  size_t i = 0;
  if (carried_ > 0) {
    // The rest of the character that the last piece cut.
    const size_t whole = 1 + static_cast<size_t>(pccharset::utf8_lead(carry_[0]).more);
    while (carried_ < whole && i < n) carry_[carried_++] = in[i++];
    if (carried_ < whole) return out;
    size_t used;
    const int b = character(carry_ + 1, carried_ - 1, carry_[0], used);
    carried_ = 0;
    if (b == -1) return nullptr;
    if (b >= 0) *out++ = static_cast<u8>(b);
  }
  while (i < n) {
    if (n - i >= 16 && printable16(in + i)) {
      std::memcpy(out, in + i, 16);
      out += 16;
      i += 16;
      column_ += 16;
      at_start_ = false;
      continue;
    }
    // Up to 16 characters of one to three bytes that the PC set has, with
    // few branches: the four bytes from a character's first are read at
    // once, and whatever fits nowhere (an error, a byte-order mark, the
    // last bytes of the piece) goes the long way below.
    std::uint64_t line = line_;
    std::uint64_t column = column_;
    const size_t from = i;
    for (int k = 0; k < 16 && n - i >= 4; ++k) {
      std::uint32_t w;
      std::memcpy(&w, in + i, 4);  // little-endian: the first byte lowest
      const std::uint32_t b0 = w & 0xFF;
      const std::uint32_t length = kLength[b0];
      const Assembly& a = kAssembly[length];
      const std::uint32_t u = (b0 & a.first_mask) << a.first_shift | ((w >> 8) & a.second_mask) << a.second_shift |
                              ((w >> 16) & a.third_mask);
      const bool whole = ((w & a.continuation_mask) == a.continuation_want) & (u >= a.least);
      const std::uint16_t e = reverse[std::min(u, kReverseSize - 1)];
      if (!whole || (e & kNone) || u >= kReverseSize) break;
      out[0] = static_cast<u8>(e);
      out[1] = kLF;
      const bool lf = (e & kTwo) != 0;
      out += 1 + lf;
      line += lf;
      column = lf ? 0 : column + 1;
      i += length;
    }
    line_ = line;
    column_ = column;
    if (i != from) {
      at_start_ = false;
      continue;
    }
    const u8 b = in[i];
    if (b < 0x80) {
      ++column_;
      at_start_ = false;
      if ((b >= 0x20 && b < 0x7F) || b == 0x09 || b == 0x0C) {
        *out++ = b;
      } else if (b == kLF) {
        *out++ = kCR;
        *out++ = kLF;
        ++line_;
        column_ = 0;
      } else {
        fail(TextError::kNoPcByte, b, 0);
        return nullptr;
      }
      ++i;
      continue;
    }
    const int more = pccharset::utf8_lead(b).more;
    if (more == 0) {
      ++column_;
      fail(TextError::kNotUtf8, 0, b);
      return nullptr;
    }
    if (n - i - 1 < static_cast<size_t>(more)) {
      // Cut by the end of the piece, unless a byte already shows it is no
      // UTF-8 (then the error comes at once).
      bool continues = true;
      for (size_t k = i + 1; k < n; ++k) continues = continues && (in[k] & 0xC0) == 0x80;
      if (continues) {
        carried_ = n - i;
        std::memcpy(carry_, in + i, carried_);
        return out;
      }
    }
    size_t used;
    const int pc = character(in + i + 1, n - i - 1, b, used);
    if (pc == -1) return nullptr;
    if (pc >= 0) *out++ = static_cast<u8>(pc);
    i += 1 + used;
  }
  return out;
}


bool Utf8Decoder::finish() {
  if (carried_ == 0) return true;
  ++column_;
  return fail(TextError::kCutShort, 0, 0);
}

}  // namespace tkx
