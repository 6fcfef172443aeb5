/*
 * Finds where the pieces of an INS file end, and decodes small records, from a byte span and a
 * position alone. Larger pieces rest on smaller ones: line_end finds a 0, text_block_end chains
 * lines, and ins_header and operand_end build on that. Positions come back absolute, so a result
 * can be the next call's start. A piece that the file cuts short gives nullopt, except in
 * text_block_lines, which keeps what it has read.
 */
#include "format/ins_format.h"

#include "format/opcodes.h"
#include "format/operands.h"

namespace qv {

std::optional<std::size_t> line_end(InsBytes f, std::size_t p) {
  for (std::size_t q = p; q < f.size(); ++q)
    if (f[q] == 0) return q + 1;
  return std::nullopt;
}

std::optional<std::size_t> text_block_end(InsBytes f, std::size_t p) {
  // For the bytes 'A' 0 1 'B' 0 1Ah from position 0, the first line ends at 2, the 1 there leads
  // on to 3, and the result is 5.
  for (;;) {
    auto e = line_end(f, p);
    if (!e) return std::nullopt;
    p = *e;
    if (p >= f.size() || f[p] != kLineBreak) return p;
    ++p;
  }
}

std::string text_block_lines(InsBytes f, std::size_t& p) {
  std::string text;
  for (;;) {
    while (p < f.size() && f[p] != 0) text += static_cast<char>(f[p++]);
    if (p >= f.size()) return text;
    if (++p >= f.size() || f[p] != kLineBreak) return text;
    text += '\n';
    ++p;
  }
}

std::optional<InsHeader> ins_header(InsBytes f) {
  auto text = text_block_end(f, 0);
  // The length test comes first, so that neither the mark nor the version word is read past the
  // end.
  if (!text || !holds_bytes(f, *text, 3) || f[*text] != kEndOfText) return std::nullopt;
  return InsHeader{*text, word_at(f.data() + *text + 1), *text + 3};
}

std::optional<std::size_t> ins_header_mismark(InsBytes f) {
  auto text = text_block_end(f, 0);
  if (!text || *text >= f.size() || f[*text] == kEndOfText) return std::nullopt;
  return *text;
}

std::optional<std::size_t> operand_end(InsBytes f, std::size_t p) {
  if (p >= f.size()) return std::nullopt;
  const Opcode& op = opcode(f[p]);
  switch (op.shape) {
    case Shape::kFixed:
      if (!holds_bytes(f, p + 1, op.size)) return std::nullopt;
      return p + 1 + op.size;
    case Shape::kTextBlock:
      return text_block_end(f, p + 1);
    case Shape::kBytesText:
      if (!holds_bytes(f, p + 1, op.size)) return std::nullopt;
      return text_block_end(f, p + 1 + op.size);
    case Shape::kPatch: {
      auto patch = patch_operands(f, p + 1);
      if (!patch) return std::nullopt;
      return patch->end;
    }
    default:
      return std::nullopt;
  }
}

std::optional<Field> template_field(InsBytes f, std::size_t p) {
  if (p >= f.size()) return std::nullopt;
  auto kind = field_kind(f[p]);
  if (!kind || !holds_bytes(f, p, field_bytes(*kind))) return std::nullopt;
  Field field{*kind};
  if (*kind == FieldKind::kName) {
    field.label = word_at(f.data() + p + 1);
    field.fileno = f[p + 3];
    field.width = f[p + 4];
  } else if (*kind == FieldKind::kPatch) {
    field.label = word_at(f.data() + p + 1);
    field.format = f[p + 3];
    field.fileno = f[p + 4];
    field.n = f[p + 5];
  }
  return field;
}

std::optional<NameEntry> name_entry(InsBytes f, std::size_t p) {
  if (!holds_bytes(f, p, kNameEntryBytes)) return std::nullopt;
  std::string_view name(reinterpret_cast<const char*>(f.data() + p), kNameBytes);
  // For a name of blanks only, find_last_not_of gives npos, and adding 1 wraps it to 0, so the
  // name is empty. The view points into F's bytes and must not outlive them.
  name = name.substr(0, name.find_last_not_of(' ') + 1);
  return NameEntry{name, word_at(f.data() + p + kNameBytes)};
}

std::optional<std::size_t> entry_field_end(EntryField field, InsBytes f, std::size_t p) {
  switch (field.kind) {
    case EntryField::kString:
      return line_end(f, p);
    case EntryField::kBytes:
      if (!holds_bytes(f, p, field.n)) return std::nullopt;
      return p + field.n;
    case EntryField::kCounted:
      // The count byte must be known to exist before it is used as a length. A count of 3 ends at
      // p + 4, a count of 0 at p + 1.
      if (!holds_bytes(f, p, 1) || !holds_bytes(f, p + 1, f[p])) return std::nullopt;
      return p + 1 + f[p];
  }
  return std::nullopt;
}

}  // namespace qv
