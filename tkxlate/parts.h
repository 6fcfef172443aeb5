// A piece of text converted in parts at once by the threads of a crew
// (crew.h) and the caller's: the piece is cut into up to kMaxParts parts,
// each converted into its own stretch of the output (kGap bytes apart, room
// for what a loop writes past its end), and the stretches are then moved
// together behind the first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crew.h"

namespace tkx::parts {

inline constexpr size_t kMaxParts = 8;
inline constexpr size_t kGap = 64;
inline constexpr size_t kLeastPart = 16 << 10;  // a smaller part is not worth a thread

// The parts a piece is cut into for `crew`: one for each of its threads and
// the caller's, or 1 (the piece whole, in the caller's thread) for a crew of
// more threads than there are parts, whose run() would hand out parts that
// are not there.
inline size_t part_count(const Crew& crew) {
  const size_t threads = crew.helpers() + 1;
  return threads <= kMaxParts ? threads : 1;
}

// Where `n` bytes are cut into `parts`: evenly, each cut moved on past the
// bytes that `inside(p)` says belong with the one before.
template <class Inside>
void cut_points(size_t n, size_t parts, size_t (&at)[kMaxParts + 1], Inside&& inside) {
  at[0] = 0;
  at[parts] = n;
  for (size_t k = 1; k < parts; ++k) {
    size_t x = std::max(at[k - 1], k * n / parts);
    while (x < n && inside(x)) ++x;
    at[k] = x;
  }
}

// Moves the parts' stretches of output together behind the first; returns
// the end.
inline std::uint8_t* close_up(std::uint8_t* const (&starts)[kMaxParts], std::uint8_t* const (&ends)[kMaxParts],
                              size_t parts) {
  std::uint8_t* o = ends[0];
  for (size_t k = 1; k < parts; ++k) {
    const size_t len = static_cast<size_t>(ends[k] - starts[k]);
    std::memmove(o, starts[k], len);
    o += len;
  }
  return o;
}

// `rule.run(in, n, out)` over `n` bytes in parts at once, for a rule that
// takes each byte on its own (at most Rule::kMaxOut bytes out for it, and
// Rule::kSlack more past the end), cut anywhere. `out` needs kMaxParts *
// kGap bytes of room more.
template <class Rule>
std::uint8_t* run_bytewise(Crew& crew, const Rule& rule, const std::uint8_t* in, size_t n, std::uint8_t* out) {
  static_assert(Rule::kSlack <= kGap);
  const size_t count = part_count(crew);
  if (count < 2 || n < count * kLeastPart) return rule.run(in, n, out);
  size_t at[kMaxParts + 1];
  cut_points(n, count, at, [](size_t) { return false; });
  std::uint8_t* starts[kMaxParts];
  std::uint8_t* ends[kMaxParts];
  for (size_t k = 0; k < count; ++k) starts[k] = out + Rule::kMaxOut * at[k] + kGap * k;
  auto job = [&](size_t k) { ends[k] = rule.run(in + at[k], at[k + 1] - at[k], starts[k]); };
  crew.run(job);
  return close_up(starts, ends, count);
}

}  // namespace tkx::parts
