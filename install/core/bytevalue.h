// The byte value notation: how a user may write a terminal or printer code
// (a control name such as ESC, ^ and a character, the character itself, a
// decimal number, or a hexadecimal number ending in H), with the number
// conversion and digit value that the value entry and the name tables use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv {

// The ASCII names of the codes 00h-1Fh, in code order. 7Fh has none.
extern const std::array<std::string_view, 32> kControlNames;

// Value of C as a digit of RADIX (a-z taken as A-Z, A-Z being 10-35), or -1
// when C is no digit of that radix.
int digit_value(std::uint8_t c, int radix);

// Value of the leading digits of S in RADIX (10 or 16), kept to 16 bits as
// the arithmetic wraps; 0 when S does not begin with a digit.
std::uint16_t number_conversion(std::string_view s, int radix);

// Value of the answer at ANSWER: its bytes up to the first NUL, at most SIZE
// of them. Upper-cases the answer in place when it is neither empty, nor one
// non-digit character, nor ^ and a character. Values above 255 are not
// refused.
std::uint16_t byte_value(std::uint8_t* answer, std::size_t size);

}  // namespace qv
