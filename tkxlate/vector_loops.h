// The conversion rules as vector loops: 32 input bytes a step with AVX2,
// chosen at run time when the processor has it. They give the same bytes as
// the byte loops of engine.cpp; the engine calls them only when usable().
//
// Every loop may write up to kVectorSlack bytes past the end of what it
// emits: the output buffer must have that room past its capacity.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tkx::vec {

inline constexpr size_t kVectorSlack = 32;

// True when the processor runs the loops below (x86-64 with AVX2).
bool usable();

// Option E: out[i] = map[in[i]] for n bytes.
void map_bytes(const std::uint8_t (&map)[256], const std::uint8_t* in, size_t n, std::uint8_t* out);

// Option A: each byte as itself when it is 20h-7Fh, 09h, 0Ah, 0Dh or 1Ah,
// else as 1Bh, the byte, 1Ch. Returns the end of the output.
std::uint8_t* expand_a(const std::uint8_t* in, size_t n, std::uint8_t* out);

// Option C: with t = low7[b & 7Fh], the byte as itself when t is 0, else as
// 1Bh (9Bh when b is 80h or above), t, 1Ch. Returns the end of the output.
std::uint8_t* expand_c(const std::uint8_t (&low7)[128], const std::uint8_t* in, size_t n,
                       std::uint8_t* out);

// Options B and D outside an escape sequence: writes the bytes with their
// high bit cleared up to the first one whose 7-bit value is 1Bh, and returns
// how many it wrote (n when there is none; that byte itself is not written).
size_t strip_to_escape(const std::uint8_t* in, size_t n, std::uint8_t* out);

}  // namespace tkx::vec
