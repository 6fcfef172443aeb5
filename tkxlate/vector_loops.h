// The conversion rules as vector loops, in the widest instruction set that
// the processor has (chosen at run time): AVX2 steps of 32 input bytes, and
// with AVX-512 VBMI whole-table lookups in a step of 64. They give the same
// bytes as the byte loops of engine.cpp.
//
// Every loop may write up to kVectorSlack bytes past the end of what it
// emits: the output buffer must have that room past its capacity.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tkx::vec {

inline constexpr size_t kVectorSlack = 32;

// The instruction sets the loops come in, narrowest first. kNone runs them
// byte by byte.
enum class Isa { kNone, kAvx2, kAvx512Vbmi };

// The widest that this processor runs.
Isa best_isa();

// Option E: out[i] = map[in[i]] for n bytes.
void map_bytes(Isa isa, const std::uint8_t (&map)[256], const std::uint8_t* in, size_t n, std::uint8_t* out);

// Option A: each byte as itself when it is 20h-7Fh, 09h, 0Ah, 0Dh or 1Ah,
// else as 1Bh, the byte, 1Ch. Returns the end of the output.
std::uint8_t* expand_a(Isa isa, const std::uint8_t* in, size_t n, std::uint8_t* out);

// Option C: with t = low7[b & 7Fh], the byte as itself when t is 0, else as
// 1Bh (9Bh when b is 80h or above), t, 1Ch. Returns the end of the output.
std::uint8_t* expand_c(Isa isa, const std::uint8_t (&low7)[128], const std::uint8_t* in, size_t n,
                       std::uint8_t* out);

// Options B and D outside an escape sequence: writes the bytes with their
// high bit cleared up to the first one whose 7-bit value is 1Bh, and returns
// how many it wrote (n when there is none; that byte itself is not written).
size_t strip_to_escape(Isa isa, const std::uint8_t* in, size_t n, std::uint8_t* out);

}  // namespace tkx::vec
