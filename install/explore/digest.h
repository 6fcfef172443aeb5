// A 128-bit digest of a stream of bytes, for telling states of a run apart:
// two states with equal digests are taken for one. Fast (eight bytes a
// multiplication) rather than cryptographic; at 128 bits two different
// states of an exploration share a digest with a chance far below one in
// 10^20.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace qv {

class Digest {
 public:
  struct Value {
    std::uint64_t hi = 0, lo = 0;
    friend bool operator==(const Value&, const Value&) = default;
    friend auto operator<=>(const Value&, const Value&) = default;
  };

  // Every piece is fed with its length first, so that "ab" + "c" and
  // "a" + "bc" differ.
  void bytes(const void* data, std::size_t n) {
    word(n);
    const auto* p = static_cast<const unsigned char*>(data);
    for (; n >= 8; p += 8, n -= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      word(w);
    }
    if (n > 0) {
      std::uint64_t w = 0;
      std::memcpy(&w, p, n);
      word(w ^ (std::uint64_t{n} << 59));
    }
  }
  void text(std::string_view s) { bytes(s.data(), s.size()); }
  template <class T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
  void number(T v) {
    word(static_cast<std::uint64_t>(v));
  }
  void word(std::uint64_t w) {
    a_ = mix(a_ ^ w, kMul1);
    b_ = mix(b_ + w, kMul2) ^ a_;
  }
  void digest(const Value& v) {
    word(v.hi);
    word(v.lo);
  }

  Value value() const {
    return {mix(a_ ^ kMul2, b_ | 1), mix(b_ ^ kMul1, a_ | 1)};
  }

 private:
  static constexpr std::uint64_t kMul1 = 0x9E3779B97F4A7C15u;
  static constexpr std::uint64_t kMul2 = 0xD6E8FEB86659FD93u;
  // The high and low halves of the full product, folded.
  static std::uint64_t mix(std::uint64_t x, std::uint64_t y) {
    __extension__ using Wide = unsigned __int128;
    const Wide r = static_cast<Wide>(x) * y;
    return static_cast<std::uint64_t>(r >> 64) ^ static_cast<std::uint64_t>(r);
  }

  std::uint64_t a_ = 0x243F6A8885A308D3u, b_ = 0x13198A2E03707344u;
};

}  // namespace qv
