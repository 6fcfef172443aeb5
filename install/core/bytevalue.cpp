/*
 * Turns a typed answer into a code by trying its readings in a fixed order: a lone character, ^
 * and a character, a control name, then a number.
 */
#include "core/bytevalue.h"
#include "host/keys.h"

#include <cstring>

namespace qv {

const std::array<std::string_view, 32> kControlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT", "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",
};

namespace {

bool is_decimal_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

int digit_value(std::uint8_t c, int radix) {
  c = ascii_upper(c);
  int d;
  if (c >= '0' && c <= '9') {
    d = c - '0';
  } else if (c >= 'A' && c <= 'Z') {
    d = c - 'A' + 10;
  } else {
    return -1;
  }
  // G counts as 16, so radix 16 refuses it.
  return d < radix ? d : -1;
}

std::uint16_t number_conversion(std::string_view s, int radix) {
  std::uint16_t value = 0;
  for (char ch : s) {
    int d = digit_value(static_cast<std::uint8_t>(ch), radix);
    if (d < 0) break;
    // The cast drops the high bits: "70000" in radix 10 gives 4464.
    value = static_cast<std::uint16_t>(value * radix + d);
  }
  return value;
}

std::uint16_t byte_value(std::uint8_t* answer, std::size_t size) {
  const void* nul = std::memchr(answer, 0, size);
  std::size_t len = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - answer) : size;
  if (len == 0) return 0;
  // A lone digit goes on to the number reading: "7" gives 7, not 37h.
  if (len == 1 && !is_decimal_digit(answer[0])) return answer[0];
  // The mask makes ^[ (5Bh) 1Bh, and ^a the same as ^A.
  if (len == 2 && answer[0] == '^') return answer[1] & 0x1F;
  for (std::size_t i = 0; i < len; ++i) answer[i] = ascii_upper(answer[i]);
  std::string_view s(reinterpret_cast<const char*>(answer), len);
  for (std::size_t code = 0; code < kControlNames.size(); ++code)
    if (s == kControlNames[code]) return static_cast<std::uint16_t>(code);
  // H is no hexadecimal digit, so it ends the conversion: "1BH" gives 1 * 16 + 11 = 27.
  return number_conversion(s, s.back() == 'H' ? 16 : 10);
}

}  // namespace qv
