#include "utf8_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "common/pc_charset.h"
#include "crew.h"
#include "parts.h"
#include "utf8_vector.h"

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

// The reverse: for each code point below kReverseSize (every one that
// begins with E2h in UTF-8 or with less; no PC shape lies above U+266B),
// the PC byte it stands for, CR for LF (which is written as CR LF), or
// kNone (1Ah, which no character gives: it ends a PC text) when no byte
// gives it. A byte a code point, to keep the table small.
constexpr char32_t kReverseSize = 0x3000;
constexpr u8 kNone = kEndMark;
const std::array<u8, kReverseSize>& reverse_table() {
  static const std::array<u8, kReverseSize> table = [] {
    std::array<u8, kReverseSize> t;
    t.fill(kNone);
    for (int b = 0x20; b < 0x7F; ++b) t[static_cast<size_t>(b)] = static_cast<u8>(b);
    t[0x09] = 0x09;
    t[0x0C] = 0x0C;
    t[kLF] = kCR;
    for (int b = 0; b < 256; ++b) {
      if ((kGlyphs[static_cast<size_t>(b)] >> 24) < 2) continue;  // ASCII, the controls that stay, CR, 1Ah
      const char32_t u = b == 0 ? kNulShape : pccharset::kPcGlyphs[b];
      t[u] = static_cast<u8>(b);
    }
    t[pccharset::kPcGlyphs[kCR]] = kCR;  // a CR alone
    return t;
  }();
  return table;
}

// The reverse table as the vector loop takes it (utf8_vector.h): at the
// code point XOR 20h, with 100h added where no byte gives it.
const std::array<std::uint16_t, kReverseSize>& step_table() {
  static const std::array<std::uint16_t, kReverseSize> table = [] {
    std::array<std::uint16_t, kReverseSize> t;
    const std::array<u8, kReverseSize>& reverse = reverse_table();
    for (char32_t u = 0; u < kReverseSize; ++u) {
      t[u ^ 0x20] = static_cast<std::uint16_t>(reverse[u] | (reverse[u] == kNone ? 0x100 : 0));
    }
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

// kGlyphs as the vector loop takes them: a CR is a CR alone (the loop
// turns one that an LF follows into 1Ah, which gives nothing).
constexpr std::array<std::uint32_t, 256> kStepGlyphs = [] {
  std::array<std::uint32_t, 256> t = kGlyphs;
  std::uint32_t g = static_cast<std::uint32_t>(kLoneCr.size) << 24;
  for (int k = 0; k < kLoneCr.size; ++k) g |= static_cast<std::uint32_t>(static_cast<u8>(kLoneCr.bytes[k])) << (8 * k);
  t[kCR] = g;
  return t;
}();
u8* put_lone_cr(u8* out) {
  std::memcpy(out, kLoneCr.bytes, kLoneCr.size);
  return out + kLoneCr.size;
}

// The UTF-8 of any code point, for messages.
std::string utf8_of(char32_t u) {
  if (u < 0x10000) return std::string(pccharset::encode(static_cast<char16_t>(u)).view());
  std::string s;
  s.push_back(static_cast<char>(0xF0 | u >> 18));
  s.push_back(static_cast<char>(0x80 | (u >> 12 & 0x3F)));
  s.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3F)));
  s.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  return s;
}

}  // namespace

static_assert(Utf8Encoder::kSlack >= vec::kUtf8Slack && Utf8Decoder::kSlack >= vec::kUtf8Slack);

Utf8Encoder::Utf8Encoder(bool vector_loops) : vector_(vector_loops && vec::have_utf8_loops()) {}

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
  // Whole steps of the vector loop first, up to a 1Ah or the last bytes.
  if (vector_) i += vec::encode_utf8(kStepGlyphs.data(), in + i, n - i, out);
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

namespace {

// The kinds of 48 bytes, as bits: continuation bytes, ASCII, the first
// bytes of two-byte characters (C2h-DFh) and of three-byte ones that the PC
// set can have (E2h).
struct Kinds {
  std::uint64_t continuation, ascii, two, three;
};

inline Kinds kinds48(const u8* p) {
  Kinds k{0, 0, 0, 0};
#if defined(__SSE2__)
  for (int h = 0; h < 3; ++h) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * h));
    const __m128i flipped = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));  // unsigned order as signed
    const __m128i cont = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))), _mm_set1_epi8(static_cast<char>(0x80)));
    const __m128i ascii = _mm_cmpgt_epi8(v, _mm_set1_epi8(-1));
    const __m128i two = _mm_and_si128(_mm_cmpgt_epi8(flipped, _mm_set1_epi8(0xC1 - 0x80)),
                                      _mm_cmplt_epi8(flipped, _mm_set1_epi8(0xE0 - 0x80)));
    const __m128i three = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE2)));
    const int shift = 16 * h;
    k.continuation |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(cont))) << shift;
    k.ascii |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(ascii))) << shift;
    k.two |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(two))) << shift;
    k.three |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(three))) << shift;
  }
#else
  for (int j = 0; j < 48; ++j) {
    const std::uint64_t bit = std::uint64_t{1} << j;
    if ((p[j] & 0xC0) == 0x80) k.continuation |= bit;
    if (p[j] < 0x80) k.ascii |= bit;
    if (p[j] >= 0xC2 && p[j] <= 0xDF) k.two |= bit;
    if (p[j] == 0xE2) k.three |= bit;
  }
#endif
  return k;
}

// How a character of those kinds is put together from the word of its
// first four bytes: the bits its first byte gives, and the second's and
// the third's six bits where its kind has them.
constexpr std::array<std::uint16_t, 256> kBase = [] {
  std::array<std::uint16_t, 256> t{};
  for (int b = 0; b < 0x80; ++b) t[static_cast<size_t>(b)] = static_cast<std::uint16_t>(b);
  for (int b = 0xC2; b <= 0xDF; ++b) t[static_cast<size_t>(b)] = static_cast<std::uint16_t>((b & 0x1F) << 6);
  t[0xE2] = 0x2000;
  return t;
}();
constexpr std::array<u8, 256> kSecondShift = [] {
  std::array<u8, 256> t{};
  t[0xE2] = 6;
  return t;
}();
constexpr std::array<std::uint16_t, 256> kSecondMask = [] {
  std::array<std::uint16_t, 256> t{};
  for (int b = 0xC2; b <= 0xDF; ++b) t[static_cast<size_t>(b)] = 0x3F;
  t[0xE2] = 0xFC0;
  return t;
}();
constexpr std::array<u8, 256> kThirdMask = [] {
  std::array<u8, 256> t{};
  t[0xE2] = 0x3F;
  return t;
}();

}  // namespace

Utf8Decoder::Utf8Decoder(bool vector_loops) : vector_(vector_loops && vec::have_utf8_loops()) {}

void Utf8Decoder::count(const std::uint8_t* from, const std::uint8_t* to) {
  // Loops that the compiler turns into vector ones.
  const auto* last_lf = static_cast<const u8*>(memrchr(from, kLF, static_cast<size_t>(to - from)));
  if (last_lf != nullptr) {
    line_ += static_cast<std::uint64_t>(std::count(from, last_lf + 1, kLF));
    column_ = 0;
    from = last_lf + 1;
  }
  std::uint64_t chars = 0;
  for (const u8* p = from; p < to; ++p) chars += (*p & 0xC0) != 0x80;
  column_ += chars;
}

bool Utf8Decoder::fail(TextError::Kind kind, char32_t code_point, std::uint8_t byte, bool counted) {
  error_.line = line_;
  error_.column = column_ + (counted ? 0 : 1);
  error_.kind = kind;
  error_.code_point = code_point;
  error_.byte = byte;
  return false;
}

int Utf8Decoder::character(const std::uint8_t* p, size_t have, size_t& size, bool counted) {
  const int lead = p[0];
  const pccharset::Utf8Lead first = pccharset::utf8_lead(lead);
  size = 1;
  if (lead < 0x80) {
    at_start_ = false;
    if ((lead >= 0x20 && lead < 0x7F) || lead == 0x09 || lead == 0x0C || lead == kLF) return lead;
    fail(TextError::kNoPcByte, static_cast<char32_t>(lead), 0, counted);
    return -1;
  }
  char32_t u = first.bits;
  for (int k = 1; k <= first.more; ++k) {
    if (static_cast<size_t>(k) == have || (p[k] & 0xC0) != 0x80) {
      fail(TextError::kNotUtf8, 0, static_cast<u8>(lead), counted);
      return -1;
    }
    u = u << 6 | static_cast<char32_t>(p[k] & 0x3F);
  }
  if (first.more == 0 || u < first.least || (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) {
    fail(TextError::kNotUtf8, 0, static_cast<u8>(lead), counted);
    return -1;
  }
  size = 1 + static_cast<size_t>(first.more);
  if (u == kByteOrderMark && at_start_) {
    at_start_ = false;
    return kDropped;
  }
  at_start_ = false;
  const u8 e = u < kReverseSize ? reverse_table()[u] : kNone;
  if (e == kNone) {
    fail(TextError::kNoPcByte, u, 0, counted);
    return -1;
  }
  return e;
}

std::uint8_t* Utf8Decoder::put(int pc, std::uint8_t* out) {
  if (pc == kLF) {
    *out++ = kCR;
    *out++ = kLF;
  } else if (pc >= 0) {
    *out++ = static_cast<u8>(pc);
  }
  return out;
}

std::uint8_t* Utf8Decoder::run(const std::uint8_t* in, size_t n, std::uint8_t* out) {
  const std::array<u8, kReverseSize>& reverse = reverse_table();
  size_t i = 0;
  if (carried_ > 0) {
    // The rest of the character that the last piece cut (its first byte is
    // counted already).
    const size_t whole = 1 + static_cast<size_t>(pccharset::utf8_lead(carry_[0]).more);
    while (carried_ < whole && i < n && (in[i] & 0xC0) == 0x80) carry_[carried_++] = in[i++];
    if (carried_ < whole && i == n) return out;
    size_t size;
    const int pc = character(carry_, carried_, size, true);
    carried_ = 0;
    if (pc == -1) return nullptr;
    out = put(pc, out);
  }
  // Lines and columns are counted from here when the piece is done, or up
  // to a character that fails.
  const u8* counted = in + i;
  while (i < n) {
    // The vector loop's steps, which count their own lines and columns.
    if (vector_ && n - i >= 64) {
      count(counted, in + i);
      const size_t taken = vec::decode_utf8(step_table().data(), in + i, n - i, out, line_, column_);
      i += taken;
      counted = in + i;
      if (taken != 0) {
        at_start_ = false;
        continue;
      }
    }
    if (n - i >= 16 && printable16(in + i)) {
      std::memcpy(out, in + i, 16);
      out += 16;
      i += 16;
      at_start_ = false;
      continue;
    }
    // The characters that begin in the next 32 bytes, when they are of the
    // kinds the PC set has (ASCII, two bytes from C2h-DFh, three from E2h)
    // and the continuation bytes stand where their first bytes say, as the
    // masks of 48 bytes show at once: then each is put together and looked
    // up on its own, with no branch on its kind and no wait for the one
    // before it. A window that holds anything else (an error, a byte-order
    // mark) goes the long way below, a character at a time.
    if (n - i >= 48) {
      const Kinds k = kinds48(in + i);
      const std::uint64_t leads = ~k.continuation & 0xFFFFFFFFull;
      const std::uint64_t two = k.two & leads;
      const std::uint64_t three = k.three & leads;
      const std::uint64_t covered = (two | three) << 1 | three << 2;
      const size_t end = 32 + ((covered >> 33) & 1 ? 2 : (covered >> 32) & 1);
      const std::uint64_t window = (std::uint64_t{1} << end) - 1;
      const std::uint64_t other = leads & ~(k.ascii | two | three);
      if ((other | ((k.continuation ^ covered) & window) | (k.continuation & 1)) == 0) {
        u8* o = out;
        bool none = false;
        for (std::uint64_t m = leads; m != 0; m &= m - 1) {
          std::uint32_t w;
          std::memcpy(&w, in + i + static_cast<size_t>(__builtin_ctzll(m)), 4);  // little-endian: the first byte lowest
          const std::uint32_t b0 = w & 0xFF;
          const std::uint32_t u = kBase[b0] | (((w >> 8) & 0x3F) << kSecondShift[b0] & kSecondMask[b0]) |
                                  ((w >> 16) & kThirdMask[b0]);
          const u8 e = reverse[u];
          none |= e == kNone;
          // The byte, and an LF after it that counts only after a CR.
          const auto pair = static_cast<std::uint16_t>(e | kLF << 8);
          std::memcpy(o, &pair, 2);
          o += 1 + (b0 == kLF);
        }
        if (!none) {
          out = o;
          i += end;
          at_start_ = false;
          continue;
        }
      }
    }
    // One character, the long way.
    size_t size;
    const bool cut = n - i < 4 && i + 1 + static_cast<size_t>(pccharset::utf8_lead(in[i]).more) > n;
    if (cut) {
      // Cut by the end of the piece, unless a byte already shows it is no
      // UTF-8 (then the error comes at once).
      bool continues = true;
      for (size_t k = i + 1; k < n; ++k) continues = continues && (in[k] & 0xC0) == 0x80;
      if (continues) {
        count(counted, in + n);
        carried_ = n - i;
        std::memcpy(carry_, in + i, carried_);
        return out;
      }
    }
    const int pc = character(in + i, n - i, size, false);
    if (pc == -1) {
      // Where it stands: the lines and columns up to it.
      TextError e = error_;
      count(counted, in + i);
      fail(e.kind, e.code_point, e.byte, false);
      return nullptr;
    }
    if (pc == kDropped) {
      count(counted, in + i);
      counted = in + i + size;
    }
    out = put(pc, out);
    i += size;
  }
  count(counted, in + n);
  return out;
}

bool Utf8Decoder::finish() {
  if (carried_ == 0) return true;
  return fail(TextError::kCutShort, 0, 0, true);
}

void Utf8Decoder::follow(const Utf8Decoder& part) {
  if (part.line_ > 1) {
    line_ += part.line_ - 1;
    column_ = part.column_;
  } else {
    column_ += part.column_;
  }
  carried_ = part.carried_;
  std::memcpy(carry_, part.carry_, sizeof carry_);
  at_start_ = false;
}

using parts::kGap;
using parts::kLeastPart;
using parts::kMaxParts;
static_assert(kMaxParts * kGap + Utf8Encoder::kSlack <= ParallelEncoder::kSlack);
static_assert(kMaxParts * kGap + Utf8Decoder::kSlack <= ParallelDecoder::kSlack);

std::uint8_t* ParallelEncoder::run(const std::uint8_t* in, size_t n, std::uint8_t* out) {
  const size_t parts = tkx::parts::part_count(crew_);
  if (parts < 2 || n < parts * kLeastPart || encoder_.ended()) return encoder_.run(in, n, out);
  // No cut between a CR and the LF that may follow it.
  size_t at[kMaxParts + 1];
  tkx::parts::cut_points(n, parts, at, [in](size_t x) { return in[x - 1] == kCR; });
  Utf8Encoder coders[kMaxParts];
  coders[0] = encoder_;
  std::uint8_t* starts[kMaxParts];
  std::uint8_t* ends[kMaxParts];
  for (size_t k = 0; k < parts; ++k) starts[k] = out + kMaxOut * at[k] + kGap * k;
  auto job = [&](size_t k) { ends[k] = coders[k].run(in + at[k], at[k + 1] - at[k], starts[k]); };
  crew_.run(job);
  // The text ends in the first part that meets its 1Ah.
  size_t used = parts;
  for (size_t k = 0; k < parts; ++k) {
    if (coders[k].ended()) {
      used = k + 1;
      break;
    }
  }
  encoder_.follow(coders[used - 1]);
  return tkx::parts::close_up(starts, ends, used);
}

std::uint8_t* ParallelDecoder::run(const std::uint8_t* in, size_t n, std::uint8_t* out) {
  const size_t parts = tkx::parts::part_count(crew_);
  if (parts < 2 || n < parts * kLeastPart) return decoder_.run(in, n, out);
  if (!decoder_.splittable()) {
    // The rest of a character that the last piece cut, or the text's first
    // character (a byte-order mark?), and what follows up to the first byte
    // of a character: then the rest can be cut.
    size_t first = 4;
    while (first < n && (in[first] & 0xC0) == 0x80) ++first;
    out = decoder_.run(in, first, out);
    if (out == nullptr) return nullptr;
    in += first;
    n -= first;
    if (n < parts * kLeastPart || !decoder_.splittable()) return decoder_.run(in, n, out);
  }
  // Each part begins with the first byte of a character.
  size_t at[kMaxParts + 1];
  tkx::parts::cut_points(n, parts, at, [in, n](size_t x) { return x < n && (in[x] & 0xC0) == 0x80; });
  Utf8Decoder coders[kMaxParts];
  for (size_t k = 0; k < parts; ++k) coders[k] = Utf8Decoder::for_part();
  std::uint8_t* starts[kMaxParts];
  std::uint8_t* ends[kMaxParts];
  for (size_t k = 0; k < parts; ++k) starts[k] = out + kMaxOut * at[k] + kGap * k;
  auto job = [&](size_t k) { ends[k] = coders[k].run(in + at[k], at[k + 1] - at[k], starts[k]); };
  crew_.run(job);
  for (size_t k = 0; k < parts; ++k) {
    if (ends[k] == nullptr || (k + 1 < parts && coders[k].cut())) return decoder_.run(in, n, out);
  }
  for (size_t k = 0; k < parts; ++k) decoder_.follow(coders[k]);
  return tkx::parts::close_up(starts, ends, parts);
}

}  // namespace tkx
