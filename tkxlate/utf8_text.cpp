#include "utf8_text.h"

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

// The UTF-8 of each PC byte in the utf8 form, four bytes written at once;
// length 0 for the two bytes that need more than a lookup (CR, 1Ah).
struct Glyph {
  u8 bytes[4];
  u8 length;
};

constexpr std::array<Glyph, 256> kGlyphs = [] {
  std::array<Glyph, 256> t{};
  for (int b = 0; b < 256; ++b) {
    Glyph& g = t[static_cast<size_t>(b)];
    if ((b >= 0x20 && b < 0x7F) || b == 0x09 || b == kLF || b == 0x0C) {
      g.bytes[0] = static_cast<u8>(b);
      g.length = 1;
    } else if (b == kCR || b == kEndMark) {
      g.length = 0;
    } else {
      const pccharset::Utf8 e = pccharset::encode(b == 0 ? char16_t{kNulShape} : pccharset::kPcGlyphs[b]);
      for (int k = 0; k < e.size; ++k) g.bytes[k] = static_cast<u8>(e.bytes[k]);
      g.length = e.size;
    }
  }
  return t;
}();

// The reverse: the PC byte of each code point that one gives, below
// kReverseSize (no PC shape lies above U+266B); -1 where none does. ASCII
// is left to the decoder itself.
constexpr char32_t kReverseSize = 0x2670;
const std::array<std::int16_t, kReverseSize>& reverse_table() {
  static const std::array<std::int16_t, kReverseSize> table = [] {
    std::array<std::int16_t, kReverseSize> t;
    t.fill(-1);
    for (int b = 0; b < 256; ++b) {
      const Glyph& g = kGlyphs[static_cast<size_t>(b)];
      if (g.length < 2) continue;  // ASCII and the controls that stay controls
      char32_t u = pccharset::kPcGlyphs[b];
      if (b == 0) u = kNulShape;
      t[u] = static_cast<std::int16_t>(b);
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
  const Glyph& g = kGlyphs[b];
  std::memcpy(out, g.bytes, 4);
  return out + g.length;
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
      if (kGlyphs[b].length != 0) {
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
  const int b = u < kReverseSize ? reverse_table()[u] : -1;
  if (b < 0) fail(TextError::kNoPcByte, u, 0);
  return b;
}

std::uint8_t* Utf8Decoder::run(const std::uint8_t* in, size_t n, std::uint8_t* out) {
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
