#include "utf8_vector.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TKX_HAVE_UTF8_LOOPS 1
#include <immintrin.h>
#define TKX_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt,lzcnt")))
#endif

namespace tkx::vec {

namespace {

using u8 = std::uint8_t;

constexpr u8 kCR = 0x0D;
constexpr u8 kLF = 0x0A;

#if TKX_HAVE_UTF8_LOOPS

// For the 16-bit lanes whose bits are set in an 8-bit mask, the byte
// shuffle that moves them to the front, in order.
constexpr std::array<std::array<u8, 16>, 256> kPackLanes = [] {
  std::array<std::array<u8, 16>, 256> t{};
  for (int m = 0; m < 256; ++m) {
    int at = 0;
    for (int lane = 0; lane < 8; ++lane) {
      if ((m >> lane) & 1) {
        t[static_cast<size_t>(m)][static_cast<size_t>(at++)] = static_cast<u8>(2 * lane);
        t[static_cast<size_t>(m)][static_cast<size_t>(at++)] = static_cast<u8>(2 * lane + 1);
      }
    }
    while (at < 16) t[static_cast<size_t>(m)][static_cast<size_t>(at++)] = 0x80;
  }
  return t;
}();

TKX_AVX2 inline __m256i load32(const u8* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
TKX_AVX2 inline void store32(u8* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
TKX_AVX2 inline unsigned mask_of(__m256i v) { return static_cast<unsigned>(_mm256_movemask_epi8(v)); }
TKX_AVX2 inline __m256i bytes(int b) { return _mm256_set1_epi8(static_cast<char>(b)); }

// The bytes that both forms keep as they are: 20h-7Eh, tab, LF and FF.
TKX_AVX2 inline __m256i kept(__m256i v) {
  // Above 1Fh as signed bytes leaves out 80h-FFh.
  const __m256i printable = _mm256_andnot_si256(_mm256_cmpeq_epi8(v, bytes(0x7F)), _mm256_cmpgt_epi8(v, bytes(0x1F)));
  const __m256i controls =
      _mm256_or_si256(_mm256_cmpeq_epi8(v, bytes(0x09)),
                      _mm256_or_si256(_mm256_cmpeq_epi8(v, bytes(kLF)), _mm256_cmpeq_epi8(v, bytes(0x0C))));
  return _mm256_or_si256(printable, controls);
}

// Copies the 32 bytes at `in` to `out` without the ones whose bits are set
// in `drop`; `in` has 63 bytes readable. Returns the end.
TKX_AVX2 inline u8* copy_without(const u8* in, unsigned drop, u8* out) {
  unsigned from = 0;
  for (; drop != 0; drop &= drop - 1) {
    const unsigned at = static_cast<unsigned>(__builtin_ctz(drop));
    store32(out, load32(in + from));
    out += at - from;
    from = at + 1;
  }
  store32(out, load32(in + from));
  return out + (32 - from);
}

// Copies the 32 bytes at `in` to `out` with a CR before each byte whose bit
// is set in `lf`; `in` has 63 bytes readable. Returns the end.
TKX_AVX2 inline u8* copy_with_cr(const u8* in, unsigned lf, u8* out) {
  unsigned from = 0;
  for (; lf != 0; lf &= lf - 1) {
    const unsigned at = static_cast<unsigned>(__builtin_ctz(lf));
    store32(out, load32(in + from));
    out += at - from;
    *out++ = kCR;
    from = at;
  }
  store32(out, load32(in + from));
  return out + (32 - from);
}

TKX_AVX2 size_t encode_avx2(const std::uint32_t* glyphs, const u8* in, size_t n, u8*& out_at) {
  u8* out = out_at;
  size_t i = 0;
  alignas(32) u8 step[32];
  for (; n - i >= 64; i += 32) {
    const __m256i v = load32(in + i);
    const __m256i end = bytes(0x1A);
    if (mask_of(_mm256_cmpeq_epi8(v, end)) != 0) break;
    const __m256i cr_lf =
        _mm256_and_si256(_mm256_cmpeq_epi8(v, bytes(kCR)), _mm256_cmpeq_epi8(load32(in + i + 1), bytes(kLF)));
    const unsigned drop = mask_of(cr_lf);
    if (mask_of(_mm256_or_si256(kept(v), cr_lf)) == ~0u) {
      // Bytes that stay as they are, and CRs that an LF follows, which go.
      if (drop == 0) {
        store32(out, v);
        out += 32;
      } else {
        out = copy_without(in + i, drop, out);
      }
      continue;
    }
    // Each byte through the table, with those CRs as 1Ah (nothing).
    _mm256_store_si256(reinterpret_cast<__m256i*>(step), _mm256_blendv_epi8(v, end, cr_lf));
    for (int k = 0; k < 32; ++k) {
      const std::uint32_t g = glyphs[step[k]];
      std::memcpy(out, &g, 4);  // little-endian: the glyph's bytes first
      out += g >> 24;
    }
  }
  out_at = out;
  return i;
}

// Lines and columns over a step: `lf` the line feeds, `leads` the first
// bytes of its characters.
TKX_AVX2 inline void count_step(unsigned lf, unsigned leads, std::uint64_t& line, std::uint64_t& column) {
  if (lf == 0) {
    column += static_cast<unsigned>(__builtin_popcount(leads));
    return;
  }
  line += static_cast<unsigned>(__builtin_popcount(lf));
  const unsigned last = 31 - static_cast<unsigned>(__builtin_clz(lf));
  column = static_cast<unsigned>(__builtin_popcountll(std::uint64_t{leads} >> last >> 1));
}

// The code point that each byte at p[0..15] would begin as the first byte
// of an ASCII character, of two bytes, or of three from E2h, XOR 20h (the
// decoder's table index): 16-bit lanes.
TKX_AVX2 inline __m256i code_points(const u8* p) {
  const __m256i b0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m256i b1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)));
  const __m256i b2 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2)));
  const __m256i six = _mm256_set1_epi16(0x3F);
  const __m256i t1 = _mm256_and_si256(b1, six);
  const __m256i two = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(b0, _mm256_set1_epi16(0x1F)), 6), t1);
  const __m256i three = _mm256_or_si256(_mm256_set1_epi16(0x2000),
                                        _mm256_or_si256(_mm256_slli_epi16(t1, 6), _mm256_and_si256(b2, six)));
  const __m256i is_three = _mm256_cmpeq_epi16(b0, _mm256_set1_epi16(0xE2));
  const __m256i is_ascii = _mm256_cmpgt_epi16(_mm256_set1_epi16(0x80), b0);
  const __m256i cp = _mm256_blendv_epi8(_mm256_blendv_epi8(two, three, is_three), b0, is_ascii);
  return _mm256_xor_si256(cp, _mm256_set1_epi16(0x20));
}

// Moves the lanes of `cp` (8 per half) whose bits are set in `leads` (16
// bits) to `to`; returns how many.
TKX_AVX2 inline unsigned pack_lanes(__m256i cp, unsigned leads, std::uint16_t* to) {
  const unsigned lo = leads & 0xFF, hi = (leads >> 8) & 0xFF;
  const __m128i a = _mm_shuffle_epi8(_mm256_castsi256_si128(cp),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(kPackLanes[lo].data())));
  const __m128i b = _mm_shuffle_epi8(_mm256_extracti128_si256(cp, 1),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(kPackLanes[hi].data())));
  const unsigned na = static_cast<unsigned>(__builtin_popcount(lo));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + na), b);
  return na + static_cast<unsigned>(__builtin_popcount(hi));
}

TKX_AVX2 size_t decode_avx2(const std::uint16_t* table, const u8* in, size_t n, u8*& out_at, std::uint64_t& line,
                            std::uint64_t& column) {
  u8* out = out_at;
  size_t i = 0;
  // The code points of a step's characters, packed; past the last, what
  // earlier steps left there (characters that the table has) or 0.
  alignas(32) std::uint16_t cps[48] = {};
  while (n - i >= 64) {
    const u8* p = in + i;
    const __m256i v = load32(p);
    const unsigned high = mask_of(v);
    const unsigned lf = mask_of(_mm256_cmpeq_epi8(v, bytes(kLF)));
    if (high == 0) {
      // ASCII: as it stands, with CR LF for LF.
      if (mask_of(kept(v)) != ~0u) break;
      count_step(lf, ~0u, line, column);
      if (lf == 0) {
        store32(out, v);
        out += 32;
      } else {
        out = copy_with_cr(p, lf, out);
      }
      i += 32;
      continue;
    }
    // The kinds of the bytes: continuation bytes (80h-BFh, below C0h as
    // signed bytes), first bytes of two (C2h-DFh) and of three (E2h).
    const unsigned cont = mask_of(_mm256_cmpgt_epi8(bytes(0xC0), v));
    const unsigned two =
        mask_of(_mm256_and_si256(_mm256_cmpgt_epi8(v, bytes(0xC1)), _mm256_cmpgt_epi8(bytes(0xE0), v)));
    const unsigned three = mask_of(_mm256_cmpeq_epi8(v, bytes(0xE2)));
    const unsigned leads = ~cont;
    // The continuation bytes the first bytes call for, up to two past the step.
    const std::uint64_t wanted = (std::uint64_t{two | three} << 1) | (std::uint64_t{three} << 2);
    const unsigned past = static_cast<unsigned>(wanted >> 32);
    const bool past_ok = (past & 1 ? (p[32] & 0xC0) == 0x80 : true) && (past & 2 ? (p[33] & 0xC0) == 0x80 : true);
    if ((leads & ~(~high | two | three)) != 0 || cont != static_cast<unsigned>(wanted) || !past_ok) break;
    unsigned k = pack_lanes(code_points(p), leads & 0xFFFF, cps);
    k += pack_lanes(code_points(p + 16), leads >> 16, cps + k);
    // Each character's byte: eight at a time, the empty lanes past the
    // last looking up the space; the bytes past the last are overwritten
    // by the next step.
    unsigned missing = 0;
    u8* o = out;
    if (lf == 0) {
      for (unsigned j = 0; j < k; j += 8) {
        for (unsigned h = j; h < j + 8; ++h) {
          const std::uint16_t e = table[cps[h]];
          missing |= e;
          o[h] = static_cast<u8>(e);
        }
      }
      o += k;
    } else {
      for (unsigned j = 0; j < k; ++j) {
        const std::uint16_t e = table[cps[j]];
        missing |= e;
        // The byte, and an LF after it that counts only after a CR.
        const auto pair = static_cast<std::uint16_t>((e & 0xFF) | kLF << 8);
        std::memcpy(o, &pair, 2);
        o += 1 + (cps[j] == (kLF ^ 0x20));
      }
    }
    if (missing > 0xFF) break;
    count_step(lf, leads, line, column);
    out = o;
    i += 32 + static_cast<unsigned>(__builtin_popcount(past));
  }
  out_at = out;
  return i;
}

#endif

}  // namespace

bool have_utf8_loops() {
#if TKX_HAVE_UTF8_LOOPS
  static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
                           __builtin_cpu_supports("popcnt");
  return have;
#else
  return false;
#endif
}

size_t encode_utf8(const std::uint32_t* glyphs, const std::uint8_t* in, size_t n, std::uint8_t*& out) {
#if TKX_HAVE_UTF8_LOOPS
  if (have_utf8_loops()) return encode_avx2(glyphs, in, n, out);
#endif
  (void)glyphs, (void)in, (void)n, (void)out;
  return 0;
}

size_t decode_utf8(const std::uint16_t* table, const std::uint8_t* in, size_t n, std::uint8_t*& out,
                   std::uint64_t& line, std::uint64_t& column) {
#if TKX_HAVE_UTF8_LOOPS
  if (have_utf8_loops()) return decode_avx2(table, in, n, out, line, column);
#endif
  (void)table, (void)in, (void)n, (void)out, (void)line, (void)column;
  return 0;
}

}  // namespace tkx::vec
