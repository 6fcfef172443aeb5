// The token language in one table: for each of the 256 token values, its
// mnemonic, what xcute does with it, the shape of its operands as a scan over
// a letter menu passes them, its handler and a one-line effect.
//
// Operand shapes (what follows the token byte in the token stream):
//   kFixed n       n operand bytes (words count as two, low byte first)
//   kTextBlock     a text block: lines ended by 0, further lines after a 1
//   kBytesText n   n bytes, then a text block (token 30)
//   kPatch         format, label word, len, fileno, count n, then one variable
//                  byte when bit 0 of format is set, otherwise n bytes
//   kMenu          a whole letter menu up to its end token 7
//   kItem          an item marker: a scan stops here
//   kMenuEnd       the end of a menu: a scan stops here
//   kBad           may not stand inside a letter menu's bodies
#pragma once

#include <array>
#include <cstdint>

namespace qv {

struct Machine;
using Handler = void (*)(Machine&);

enum class Action : std::uint8_t { kInvalid, kHandler, kLeave, kNop };
enum class Shape : std::uint8_t { kBad, kFixed, kTextBlock, kBytesText, kPatch, kMenu, kItem, kMenuEnd };

struct Opcode {
  const char* mnemonic = "bad";
  Action action = Action::kInvalid;
  std::uint8_t result = 0;  // what xcute returns for a leave token
  Shape shape = Shape::kBad;
  std::uint8_t size = 0;    // operand bytes for kFixed, leading bytes for kBytesText
  Handler handler = nullptr;  // null while the token's handler is not built
  const char* effect = "invalid token";
};

extern const std::array<Opcode, 256> kOpcodes;

inline const Opcode& opcode(std::uint8_t token) { return kOpcodes[token]; }

}  // namespace qv
