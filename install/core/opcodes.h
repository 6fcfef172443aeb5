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
//
// Operand layout (the operands as the token's handler reads them, one letter
// each, in their order; for the tools that read and write INS files as text):
//   b  byte            c  byte holding a character (an operator, a signature)
//   w  word            j  word: position of token program jumped to or called
//   n  word: position of a name table in the token stream (token 42)
//   l  a line: bytes up to their 0 byte (token 24)
//   s  where a text variable's text comes from: the byte 1 and a line, or a
//      byte other than 1 and two more bytes (token 30)
//   p  the operands of a patch (token 23), as kPatch above
//   m  a whole letter menu (token 22)
//   x  a choice list: the entries' position word, the title block, the field
//      template up to its end token 7 (token 29)
//   .  (last) the token does not go on to the next one (tokens 5 and 14)
// Leave tokens and tokens without operands have an empty layout.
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
  Handler handler = nullptr;  // set exactly for the handler tokens
  const char* effect = "invalid token";
  const char* operands = "";  // operand layout, as above
};

extern const std::array<Opcode, 256> kOpcodes;

inline const Opcode& opcode(std::uint8_t token) { return kOpcodes[token]; }

}  // namespace qv
