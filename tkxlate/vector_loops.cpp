#include "vector_loops.h"

#include <array>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TKX_HAVE_AVX2_LOOPS 1
#include <immintrin.h>
#define TKX_AVX2 __attribute__((target("avx2")))
#define TKX_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
#endif

namespace tkx::vec {

namespace {

using u8 = std::uint8_t;

constexpr u8 kEscape = 0x1B;
constexpr u8 kEscapeEnd = 0x1C;

constexpr bool plain_in_a(u8 b) {
  return (b >= 0x20 && b <= 0x7F) || b == 0x09 || b == 0x0A || b == 0x0D || b == 0x1A;
}

// The byte loops for the few bytes after the last whole step.
u8* expand_a_bytes(const u8* in, size_t n, u8* out) {
  for (size_t i = 0; i < n; ++i) {
    u8 b = in[i];
    if (plain_in_a(b)) {
      *out++ = b;
    } else {
      out[0] = kEscape, out[1] = b, out[2] = kEscapeEnd;
      out += 3;
    }
  }
  return out;
}

u8* expand_c_bytes(const u8 (&low7)[128], const u8* in, size_t n, u8* out) {
  for (size_t i = 0; i < n; ++i) {
    u8 b = in[i];
    u8 t = low7[b & 0x7F];
    if (t == 0) {
      *out++ = b;
    } else {
      out[0] = static_cast<u8>(kEscape | (b & 0x80)), out[1] = t, out[2] = kEscapeEnd;
      out += 3;
    }
  }
  return out;
}

size_t strip_bytes(const u8* in, size_t n, u8* out) {
  for (size_t i = 0; i < n; ++i) {
    u8 c = in[i] & 0x7F;
    if (c == kEscape) return i;
    out[i] = c;
  }
  return n;
}

#if TKX_HAVE_AVX2_LOOPS

// Expansion of 8 input bytes whose escape bits (bit k: byte k becomes an
// escape sequence) are m. The 16 source bytes hold, at k, what the output
// begins with for byte k (the byte itself, or its escape byte) and, at 8 + k,
// the middle of its escape sequence. A shuffle picks the output bytes from
// them (index 80h gives 0), and the closing 1Ch bytes are added.
struct Group {
  alignas(16) u8 pick[32];
  alignas(16) u8 add[32];
};

struct GroupTable {
  Group group[256];
  u8 length[256];
};

constexpr GroupTable make_group_table() {
  GroupTable t{};
  for (int m = 0; m < 256; ++m) {
    Group& g = t.group[m];
    for (u8& p : g.pick) p = 0x80;
    int at = 0;
    for (int k = 0; k < 8; ++k) {
      g.pick[at++] = static_cast<u8>(k);
      if ((m >> k) & 1) {
        g.pick[at++] = static_cast<u8>(8 + k);
        g.add[at++] = kEscapeEnd;
      }
    }
    t.length[m] = static_cast<u8>(at);
  }
  return t;
}

constexpr GroupTable kGroups = make_group_table();

TKX_AVX2 inline u8* put_group(__m128i source, unsigned m, u8* out) {
  const Group& g = kGroups.group[m];
  __m128i lo = _mm_shuffle_epi8(source, _mm_load_si128(reinterpret_cast<const __m128i*>(g.pick)));
  __m128i hi = _mm_shuffle_epi8(source, _mm_load_si128(reinterpret_cast<const __m128i*>(g.pick + 16)));
  lo = _mm_or_si128(lo, _mm_load_si128(reinterpret_cast<const __m128i*>(g.add)));
  hi = _mm_or_si128(hi, _mm_load_si128(reinterpret_cast<const __m128i*>(g.add + 16)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), hi);
  return out + kGroups.length[m];
}

// 32 input bytes: `first` and `middle` as in Group, `escapes` bit k set when
// byte k becomes an escape sequence.
TKX_AVX2 inline u8* put_step(__m256i first, __m256i middle, std::uint32_t escapes, u8* out) {
  // Lane 0 of lo: first 0-7, middle 0-7; of hi: first 8-15, middle 8-15;
  // lane 1 the same for bytes 16-31.
  __m256i lo = _mm256_unpacklo_epi64(first, middle);
  __m256i hi = _mm256_unpackhi_epi64(first, middle);
  out = put_group(_mm256_castsi256_si128(lo), escapes & 0xFF, out);
  out = put_group(_mm256_castsi256_si128(hi), (escapes >> 8) & 0xFF, out);
  out = put_group(_mm256_extracti128_si256(lo, 1), (escapes >> 16) & 0xFF, out);
  return put_group(_mm256_extracti128_si256(hi, 1), escapes >> 24, out);
}

// A table of 128 entries as 8 steps of 16 (each in both lanes): row 0, then
// each row XOR the row before it. A byte shuffle gives 0 where its index has
// the high bit set, so with x (00h-7Fh) lowered by 16 at each step, step h
// contributes only while h <= x / 16, and the XOR of those steps is row x / 16.
struct Steps128 {
  __m256i step[8];
};

TKX_AVX2 inline Steps128 load_steps(const u8* table) {
  Steps128 s;
  __m256i before = _mm256_setzero_si256();
  for (int h = 0; h < 8; ++h) {
    __m256i row = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * h)));
    s.step[h] = _mm256_xor_si256(row, before);
    before = row;
  }
  return s;
}

// table[x] for every byte x of `x`, each 00h-7Fh.
TKX_AVX2 inline __m256i look_up(const Steps128& s, __m256i x) {
  const __m256i sixteen = _mm256_set1_epi8(16);
  __m256i r = _mm256_shuffle_epi8(s.step[0], x);
  for (int h = 1; h < 8; ++h) {
    x = _mm256_sub_epi8(x, sixteen);
    r = _mm256_xor_si256(r, _mm256_shuffle_epi8(s.step[h], x));
  }
  return r;
}

TKX_AVX2 void map_avx2(const u8 (&map)[256], const u8* in, size_t n, u8* out) {
  const Steps128 low = load_steps(map);
  const Steps128 high = load_steps(map + 128);
  const __m256i seven = _mm256_set1_epi8(0x7F);
  size_t i = 0;
  for (; n - i >= 32; i += 32) {
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    __m256i x = _mm256_and_si256(b, seven);
    // The high bit of b picks the upper half of the table.
    __m256i r = _mm256_blendv_epi8(look_up(low, x), look_up(high, x), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), r);
  }
  for (; i < n; ++i) out[i] = map[in[i]];
}

TKX_AVX2 u8* expand_a_avx2(const u8* in, size_t n, u8* out) {
  const __m256i below_20 = _mm256_set1_epi8(0x1F);
  const __m256i escape = _mm256_set1_epi8(kEscape);
  size_t i = 0;
  for (; n - i >= 32; i += 32) {
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    // 20h-7Fh: above 1Fh as signed bytes (80h-FFh are negative).
    __m256i plain = _mm256_cmpgt_epi8(b, below_20);
    plain = _mm256_or_si256(plain, _mm256_cmpeq_epi8(b, _mm256_set1_epi8(0x09)));
    plain = _mm256_or_si256(plain, _mm256_cmpeq_epi8(b, _mm256_set1_epi8(0x0A)));
    plain = _mm256_or_si256(plain, _mm256_cmpeq_epi8(b, _mm256_set1_epi8(0x0D)));
    plain = _mm256_or_si256(plain, _mm256_cmpeq_epi8(b, _mm256_set1_epi8(0x1A)));
    auto escapes = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(plain));
    if (escapes == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), b);
      out += 32;
      continue;
    }
    __m256i first = _mm256_blendv_epi8(escape, b, plain);
    out = put_step(first, b, escapes, out);
  }
  return expand_a_bytes(in + i, n - i, out);
}

TKX_AVX2 u8* expand_c_avx2(const u8 (&low7)[128], const u8* in, size_t n, u8* out) {
  const Steps128 steps = load_steps(low7);
  const __m256i seven = _mm256_set1_epi8(0x7F);
  const __m256i high_bit = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i escape = _mm256_set1_epi8(kEscape);
  size_t i = 0;
  for (; n - i >= 32; i += 32) {
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    __m256i t = look_up(steps, _mm256_and_si256(b, seven));
    __m256i plain = _mm256_cmpeq_epi8(t, _mm256_setzero_si256());
    auto escapes = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(plain));
    if (escapes == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), b);
      out += 32;
      continue;
    }
    __m256i esc = _mm256_or_si256(_mm256_and_si256(b, high_bit), escape);
    __m256i first = _mm256_blendv_epi8(esc, b, plain);
    out = put_step(first, t, escapes, out);
  }
  return expand_c_bytes(low7, in + i, n - i, out);
}

TKX_AVX2 size_t strip_avx2(const u8* in, size_t n, u8* out) {
  const __m256i seven = _mm256_set1_epi8(0x7F);
  const __m256i escape = _mm256_set1_epi8(kEscape);
  size_t i = 0;
  for (; n - i >= 32; i += 32) {
    __m256i c = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), seven);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), c);
    auto at = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, escape)));
    if (at != 0) return i + static_cast<size_t>(__builtin_ctz(at));
  }
  return i + strip_bytes(in + i, n - i, out + i);
}

// GCC 12's AVX-512 headers start some results from an "undefined" vector,
// which -Wmaybe-uninitialized takes for a read of an uninitialised value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// With AVX-512 VBMI a table of 128 entries is two registers, and one
// two-source byte permute looks up 64 bytes by their low seven bits.

TKX_AVX512 void map_avx512(const u8 (&map)[256], const u8* in, size_t n, u8* out) {
  const __m512i t0 = _mm512_loadu_si512(map);
  const __m512i t1 = _mm512_loadu_si512(map + 64);
  const __m512i t2 = _mm512_loadu_si512(map + 128);
  const __m512i t3 = _mm512_loadu_si512(map + 192);
  size_t i = 0;
  for (; n - i >= 64; i += 64) {
    __m512i b = _mm512_loadu_si512(in + i);
    __m512i low = _mm512_permutex2var_epi8(t0, b, t1);
    __m512i high = _mm512_permutex2var_epi8(t2, b, t3);
    _mm512_storeu_si512(out + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(b), low, high));
  }
  for (; i < n; ++i) out[i] = map[in[i]];
}

// The three 64-byte outputs of 64 input bytes that all become escape
// sequences: from the escape bytes (0-63) and the translations (64-127).
struct AllEscaped {
  alignas(64) u8 pick[3][64];
  alignas(64) u8 add[3][64];
  std::uint64_t keep[3];
};

constexpr AllEscaped make_all_escaped() {
  AllEscaped a{};
  for (int j = 0; j < 3; ++j) {
    for (int p = 0; p < 64; ++p) {
      int q = 64 * j + p;
      if (q % 3 == 2) {
        a.add[j][p] = kEscapeEnd;
      } else {
        a.pick[j][p] = static_cast<u8>(q / 3 + (q % 3 == 1 ? 64 : 0));
        a.keep[j] |= std::uint64_t{1} << p;
      }
    }
  }
  return a;
}

constexpr AllEscaped kAllEscaped = make_all_escaped();

TKX_AVX512 inline __m256i upper_half(__m512i v) { return _mm512_extracti64x4_epi64(v, 1); }

TKX_AVX512 u8* expand_c_avx512(const u8 (&low7)[128], const u8* in, size_t n, u8* out) {
  const __m512i t0 = _mm512_loadu_si512(low7);
  const __m512i t1 = _mm512_loadu_si512(low7 + 64);
  const __m512i high_bit = _mm512_set1_epi8(static_cast<char>(0x80));
  const __m512i escape = _mm512_set1_epi8(kEscape);
  size_t i = 0;
  for (; n - i >= 64; i += 64) {
    __m512i b = _mm512_loadu_si512(in + i);
    __m512i t = _mm512_permutex2var_epi8(t0, b, t1);
    __mmask64 plain = _mm512_cmpeq_epi8_mask(t, _mm512_setzero_si512());
    if (plain == ~__mmask64{0}) {
      _mm512_storeu_si512(out, b);
      out += 64;
      continue;
    }
    __m512i esc = _mm512_or_si512(_mm512_and_si512(b, high_bit), escape);
    if (plain == 0) {
      // All 64 become escape sequences: output byte 3k is esc[k], 3k + 1
      // is t[k], 3k + 2 is 1Ch.
      for (int j = 0; j < 3; ++j) {
        __m512i pick = _mm512_load_si512(kAllEscaped.pick[j]);
        __m512i v = _mm512_maskz_permutex2var_epi8(kAllEscaped.keep[j], esc, pick, t);
        _mm512_storeu_si512(out + 64 * j, _mm512_or_si512(v, _mm512_load_si512(kAllEscaped.add[j])));
      }
      out += 192;
      continue;
    }
    __m512i first = _mm512_mask_blend_epi8(plain, esc, b);
    auto escapes = ~static_cast<std::uint64_t>(plain);
    out = put_step(_mm512_castsi512_si256(first), _mm512_castsi512_si256(t), static_cast<std::uint32_t>(escapes),
                   out);
    out = put_step(upper_half(first), upper_half(t), static_cast<std::uint32_t>(escapes >> 32), out);
  }
  return expand_c_bytes(low7, in + i, n - i, out);
}

#endif

}  // namespace

Isa best_isa() {
#if TKX_HAVE_AVX2_LOOPS
  static const Isa best = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw")
                              ? Isa::kAvx512Vbmi
                          : __builtin_cpu_supports("avx2") ? Isa::kAvx2
                                                           : Isa::kNone;
  return best;
#else
  return Isa::kNone;
#endif
}

void map_bytes(Isa isa, const u8 (&map)[256], const u8* in, size_t n, u8* out) {
#if TKX_HAVE_AVX2_LOOPS
  if (isa == Isa::kAvx512Vbmi) return map_avx512(map, in, n, out);
  if (isa == Isa::kAvx2) return map_avx2(map, in, n, out);
#endif
  for (size_t i = 0; i < n; ++i) out[i] = map[in[i]];
}

u8* expand_a(Isa isa, const u8* in, size_t n, u8* out) {
#if TKX_HAVE_AVX2_LOOPS
  if (isa != Isa::kNone) return expand_a_avx2(in, n, out);
#endif
  return expand_a_bytes(in, n, out);
}

u8* expand_c(Isa isa, const u8 (&low7)[128], const u8* in, size_t n, u8* out) {
#if TKX_HAVE_AVX2_LOOPS
  if (isa == Isa::kAvx512Vbmi) return expand_c_avx512(low7, in, n, out);
  if (isa == Isa::kAvx2) return expand_c_avx2(low7, in, n, out);
#endif
  return expand_c_bytes(low7, in, n, out);
}

size_t strip_to_escape(Isa isa, const u8* in, size_t n, u8* out) {
#if TKX_HAVE_AVX2_LOOPS
  if (isa != Isa::kNone) return strip_avx2(in, n, out);
#endif
  return strip_bytes(in, n, out);
}

}  // namespace tkx::vec
