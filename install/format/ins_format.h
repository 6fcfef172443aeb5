// The INS file format apart from the tokens themselves (format/opcodes.h):
// the header, text blocks, the operand span of each token as a scan over a
// letter menu passes it, choice lists' field templates and entries, and name
// tables. Everything here is read from the bytes of a file by position,
// without a cursor: the interpreter moves its cursors to the positions found
// here, the tools list and check what they find.
//
//   file        header, then token program and data anywhere after it
//   header      text block, 1Ah, version word (9)
//   text block  line { 1 line }        line: bytes up to and with their 0
//   choice list 29 entries-word title-block field... 7
//     fields    20 label-word fileno width        name field (always first)
//               23 label-word format fileno n     patch field
//               24                                text field
//     entries   one after another from the entries word on, each holding
//               its fields' data in template order; a 1Ah after an entry
//               ends the list, which holds at most 108 entries
//   name table  8-byte entries (6-byte name padded with blanks, value word),
//               up to an entry whose first byte is a blank
//
// Only the first 65536 bytes of a file can be reached: positions are words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

// The bytes of an INS file that positions can reach.
using InsBytes = std::span<const std::uint8_t>;
inline InsBytes ins_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

inline constexpr std::size_t kInsReach = 0x10000;

// Whether F holds LEN bytes from P on.
constexpr bool holds_bytes(InsBytes f, std::size_t p, std::size_t len) { return p <= f.size() && len <= f.size() - p; }

inline constexpr std::uint8_t kEndOfText = 0x1A;  // after the header's text, after a list's last entry
inline constexpr std::uint16_t kInsVersion = 9;   // the version word of the header
inline constexpr std::uint8_t kLineBreak = 1;     // between the lines of a text block

// The position after the 0 that ends the line at P.
std::optional<std::size_t> line_end(InsBytes f, std::size_t p);

// The position after the text block at P: after its last line, where the
// byte that follows (if any) is not 1.
std::optional<std::size_t> text_block_end(InsBytes f, std::size_t p);

// The lines of the text block at P joined by '\n', as far as F holds them;
// P is left after the block (at the end of F when it is cut).
std::string text_block_lines(InsBytes f, std::size_t& p);

struct InsHeader {
  std::size_t text_end = 0;  // where the text block ends (the 1Ah)
  std::uint16_t version = 0;
  std::size_t end = 0;  // the first token
  bool current() const { return version == kInsVersion; }
};

// The header at the start of F: its text block, the 1Ah and a version word,
// whatever version that holds. Nothing when the file does not begin so.
std::optional<InsHeader> ins_header(InsBytes f);

// Where the start of F is whole up to the byte after the header's text block
// and that byte is not the 1Ah: the position of that byte, the last one a
// reader of the header takes. Nothing when F begins with a header or ends
// inside one (its text block or version word cut).
std::optional<std::size_t> ins_header_mismark(InsBytes f);

// The text source of token 30: this byte and a line are the text itself;
// any other byte and two more bytes name where the text comes from.
inline constexpr std::uint8_t kLiteralText = 1;

// A letter menu's item is chosen by its key, the first character of its
// first line that is not a blank; an item whose line has none has no key.
inline constexpr char kItemKeyPad = ' ';
constexpr bool has_item_key(std::string_view first_line) {
  return first_line.find_first_not_of(kItemKeyPad) != std::string_view::npos;
}

// The operands of a patch (token 23), from its first operand byte on:
//   format label-word len fileno count, then one variable byte when bit 0 of
//   format is set, otherwise count bytes (decoded by format/operands.h).
inline constexpr std::size_t kPatchHead = 6;     // format to count
inline constexpr std::size_t kMaxPatchBytes = 255;
inline constexpr std::uint8_t kPatchFromVar = 1;   // format: the bytes come from a variable
inline constexpr std::uint8_t kPatchLabelVar = 2;  // format: the label is a numeric variable's number
constexpr bool patch_from_variable(std::uint8_t format) { return (format & kPatchFromVar) != 0; }
// Operand bytes of a patch with that format and count.
constexpr std::size_t patch_operand_bytes(std::uint8_t format, std::uint8_t count) {
  return kPatchHead + (patch_from_variable(format) ? 1u : count);
}

// Where a scan over a letter menu goes on after the token at P: after its
// operands as the opcode table's shape gives them (kFixed, kTextBlock,
// kBytesText, kPatch). Nothing for the other shapes, which a scan does not
// pass that way, or when the file ends first.
std::optional<std::size_t> operand_end(InsBytes f, std::size_t p);

// A field of a choice list's template.
enum class FieldKind : std::uint8_t { kName = 20, kPatch = 23, kText = 24, kEnd = 7 };

// The kind of field that token T begins, if any.
constexpr std::optional<FieldKind> field_kind(std::uint8_t t) {
  switch (t) {
    case 20: return FieldKind::kName;
    case 23: return FieldKind::kPatch;
    case 24: return FieldKind::kText;
    case 7: return FieldKind::kEnd;
    default: return std::nullopt;
  }
}

// Template bytes of a field of that kind, its token included.
constexpr std::size_t field_bytes(FieldKind k) {
  switch (k) {
    case FieldKind::kName: return 5;
    case FieldKind::kPatch: return 6;
    default: return 1;
  }
}

// What an entry holds for one field: a NUL-ended string (name and text
// fields), N bytes (a patch field with n > 0), or a count byte and that many
// bytes (n = 0). Entries whose fields hold the same are the same bytes.
struct EntryField {
  enum Kind : std::uint8_t { kString, kBytes, kCounted } kind = kString;
  std::size_t n = 0;  // for kBytes
  bool operator==(const EntryField&) const = default;
};

struct Field {
  FieldKind kind = FieldKind::kEnd;
  std::uint16_t label = 0;   // name and patch fields
  std::uint8_t fileno = 0;   // name and patch fields
  std::uint8_t width = 0;    // name field: the width the name is centred in (0: as it stands, with its NUL)
  std::uint8_t format = 0;   // patch field (no use to the installer)
  std::uint8_t n = 0;        // patch field: bytes, 0 for counted
  EntryField data() const {
    if (kind != FieldKind::kPatch) return {EntryField::kString, 0};
    if (n == 0) return {EntryField::kCounted, 0};
    return {EntryField::kBytes, n};
  }
};

// The field of a template at P; nothing when the byte there begins no field
// or the file ends inside it.
std::optional<Field> template_field(InsBytes f, std::size_t p);

// The position after the data of an entry's field of that shape at P.
std::optional<std::size_t> entry_field_end(EntryField field, InsBytes f, std::size_t p);

// Entries a choice list offers at most: nine pages of twelve.
inline constexpr int kMaxChoices = 108;

// Name tables (token 42).
inline constexpr std::size_t kNameBytes = 6;
inline constexpr std::size_t kNameEntryBytes = 8;  // the name and its value word
inline constexpr std::uint8_t kNameTableEnd = ' ';

// Whether the entry at P ends its name table: its first byte is a blank, and
// nothing else of it is read.
constexpr bool ends_name_table(InsBytes f, std::size_t p) { return p < f.size() && f[p] == kNameTableEnd; }

// An entry of a name table: its name, without the blanks that pad it to
// kNameBytes, and its value.
struct NameEntry {
  std::string_view name;
  std::uint16_t value = 0;
};
// The entry at P; nothing where the file ends inside it.
std::optional<NameEntry> name_entry(InsBytes f, std::size_t p);

}  // namespace qv
