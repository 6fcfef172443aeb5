// The text form of an INS file, as insdis writes it and insasm reads it: the
// words of the form that are not token mnemonics, the quoting of strings and
// the writing of numbers. The token mnemonics and their operands come from
// the opcode table (format/opcodes.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {
struct Opcode;
}

namespace ins {

// Directives and the parts of letter menus, choice lists and name tables.
inline constexpr std::string_view kHeader = "header";          // text block, 1Ah, version word 9
inline constexpr std::string_view kNameField = "namefield";    // choice template: 20 label fileno width
inline constexpr std::string_view kPatchField = "patchfield";  // 23 label format fileno n
inline constexpr std::string_view kTextField = "textfield";    // 24
inline constexpr std::string_view kEndChoice = "endchoice";    // 7: end of the template
inline constexpr std::string_view kEntry = "entry";            // one entry of a choice list's data
inline constexpr std::string_view kText = "text";              //   a NUL-ended string
inline constexpr std::string_view kBytes = "bytes";            //   n bytes of a patch field
inline constexpr std::string_view kCounted = "counted";        //   a count byte and its bytes
inline constexpr std::string_view kListEnd = "listend";        // 1Ah after the last entry
inline constexpr std::string_view kName = "name";              // name table entry: 6-byte name, value
inline constexpr std::string_view kEndNames = "endnames";      // the blank that ends a name table
inline constexpr std::string_view kDb = "db";                  // bytes as they stand
inline constexpr std::string_view kDw = "dw";                  // words, low byte first
inline constexpr std::string_view kEqu = "equ";                // equ NAME VALUE: a name for a number

// How the bytes 80h-FFh of a string are written: as the UTF-8 of the PC
// character each is (the text form in a UTF-8 editor), or as \xHH.
enum class Strings { kUtf8, kAscii };

// A string in double quotes: printable ASCII as it stands, \" and \\, \n \r
// \t, the bytes 80h-FFh as STRINGS says, and \xHH (exactly two hex digits)
// for every other byte.
std::string quote(std::string_view bytes, Strings strings = Strings::kAscii);

// The character whose UTF-8 form begins at S[I]: its code point and its
// length in bytes. Nothing where the bytes there are no UTF-8 character of
// two to four bytes (ASCII, a stray continuation byte, a character cut
// short by the end of S, an overlong form, a surrogate, a code point past
// U+10FFFF).
struct Utf8Char {
  char32_t code = 0;
  std::size_t size = 0;
};
std::optional<Utf8Char> utf8_char(std::string_view s, std::size_t i);

// A word in hexadecimal, four digits and the suffix h: 0102h, 0A000h (a
// number begins with a digit).
std::string hex_word(unsigned w);
// A byte in hexadecimal, two digits and the suffix h: 1Bh, 0FFh.
std::string hex_byte(unsigned b);

// A token's operands and effect on one line, as the assembler's messages
// show them: "A B: copy the file named in text B to ...".
std::string effect_line(const qv::Opcode& op);

}  // namespace ins
