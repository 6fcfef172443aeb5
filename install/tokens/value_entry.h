// The value entry: the edited answer for a code or a number, typed in the
// current radix (1 hexadecimal, 2 decimal, 3 characters) that its first key
// may change, and the visible form in which it shows characters.
#pragma once

#include <cstdint>

namespace qv {

struct Machine;

// What the value entry is asked for.
enum ValueKind : int {
  kByteValue = 1,  // token 33
  kWordValue = 2,  // token 10
  kNameValue = 3,  // token 42
};

// Answers without digits.
constexpr std::uint16_t kNoAnswer = 0xFFFF;
constexpr std::uint16_t kDotAnswer = 0x101;
constexpr std::uint16_t kDashAnswer = 0x102;

// The longest answer in characters typed, by radix and kind; fatal error 12
// for a radix other than 1, 2 and 3.
int value_limit(Machine& m, int radix, int kind);

// Runs the value entry of KIND on the input buffer. When it stores a value it
// reads the number of the numeric variable from the token stream and stores
// the value there, and returns true. A name answer typed in characters
// (KIND 3, radix 3, at least one character) is left in the input buffer with
// a 0 byte after it: nothing is stored, no operand is read, and it returns
// false. The current radix is afterwards the one the answer was typed in.
bool value_entry(Machine& m, int kind);

// The character entry (token 45): sets the current radix to 3 and takes one
// key literally, Ctrl-C included, as a byte value; <RETURN> alone is refused.
void character_entry(Machine& m);

// The decimal entry (token 53): a byte value 0-255 in decimal, or the markers
// "." (101h) and "-" (102h) alone; <RETURN> alone stores FFFFh. Any radix
// but decimal is fatal error 12 at the first key after a marker.
void decimal_entry(Machine& m);

// Writes the visible form of C: ^ and C + 40h below 20h, the character itself
// from 20h to 7Fh, "." from 80h up. Returns the columns it took.
int write_visible(Machine& m, std::uint8_t c);

}  // namespace qv
