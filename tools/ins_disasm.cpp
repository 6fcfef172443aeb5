// The disassembler lists what the path walk of the INS format decodes
// (format/ins_walk.h): each line it placed, decoded again for its text, and
// what the walk's paths read besides (the entries of the choice lists, the
// name tables); the bytes left over are listed as db. The indentation of
// menu bodies is worked out when the listing is written.
#include "ins_disasm.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "format/ins_format.h"
#include "format/ins_walk.h"
#include "format/opcodes.h"
#include "format/operands.h"
#include "ins_text.h"

namespace ins {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr int kMaxIndent = 16;     // deeper menus are listed at this depth
constexpr std::size_t kDbRun = 8;  // bytes on one db line

// A piece of a listing line: text, or a position, written as its label when
// a line starts there and as a word otherwise.
struct Piece {
  std::string text;
  std::size_t ref = kNone;
};

using Nest = qv::WalkLine::Nest;
using Kind = qv::WalkLine::Kind;

// The shape of a template's entries: s for a string (name and text fields),
// bN for a patch field of N bytes, c for a counted one. Entries of templates
// with the same shape are the same bytes.
std::string fit(const qv::WalkList& list) {
  std::string s;
  for (const qv::EntryField& f : list.fields)
    s += f.kind == qv::EntryField::kString ? "s" : f.kind == qv::EntryField::kBytes ? "b" + std::to_string(f.n) + "," : "c";
  return s;
}

struct Block {
  std::vector<std::string_view> lines;
  std::size_t end;
};

std::string block_text(const Block& b, Strings strings) {
  std::string s;
  for (std::string_view l : b.lines) s += (s.empty() ? "" : ", ") + quote(l, strings);
  return s;
}

class Disassembler {
 public:
  Disassembler(std::string_view file, Strings strings)
      : f_(file),
        strings_(strings),
        reach_(std::min<std::size_t>(file.size(), qv::kInsReach)),
        bytes_(qv::ins_bytes(file.substr(0, reach_))),
        walk_(qv::ins_bytes(file)) {}
  std::string run();

 private:
  // Bytes that the installer can read; the rest of a larger file is data.
  int at(std::size_t p) const { return p < reach_ ? static_cast<unsigned char>(f_[p]) : -1; }

  std::optional<Block> block(std::size_t p) const;
  std::vector<Piece> pieces(std::uint32_t index) const;
  std::vector<Piece> token(std::size_t p) const;
  std::vector<Piece> choice(std::size_t p) const;
  std::string field(std::size_t p) const;

  // A line of the listing's own (an entry, a name table's line).
  void add(std::size_t pos, std::size_t len, std::string text, std::string fit = "");
  void name_table(std::size_t p);
  void entries(const qv::WalkList& list);
  void unfit_entries();

  std::string render(std::size_t pos, const std::vector<Piece>& pieces, int indent) const;
  std::string db(std::size_t p, std::size_t end) const;
  bool labelled(std::size_t p) const {
    const std::uint32_t o = walk_.owner(p);
    return p < f_.size() && referenced_[p] && (o == qv::InsWalk::kFree || walk_.lines()[o].pos == p);
  }

  std::string_view f_;
  Strings strings_;
  std::size_t reach_;
  qv::InsBytes bytes_;  // the bytes that the installer can read
  qv::InsWalk walk_;
  std::map<std::uint32_t, std::string> own_;  // the texts of the listing's own lines, by line
  std::map<std::uint32_t, std::string> fit_;  // of an entry: the template it was decoded by, as fit() gives it
  std::vector<bool> referenced_;
};

// The text block at P, line by line.
std::optional<Block> Disassembler::block(std::size_t p) const {
  auto end = qv::text_block_end(bytes_, p);
  if (!end) return std::nullopt;
  Block b;
  for (;;) {
    const std::size_t e = *qv::line_end(bytes_, p);  // after the line's 0
    b.lines.push_back(f_.substr(p, e - 1 - p));
    if (e == *end) break;
    p = e + 1;  // past the 1 before the next line
  }
  b.end = *end;
  return b;
}

// A token that the walk decoded, with its operands as its handler reads
// them.
std::vector<Piece> Disassembler::token(std::size_t p) const {
  const qv::Opcode& op = qv::opcode(static_cast<std::uint8_t>(at(p)));
  const auto ops = qv::token_operands(bytes_, p);
  std::vector<Piece> pieces{Piece{op.mnemonic}};
  std::string sep = " ";
  auto text = [&](std::string s) {
    pieces.push_back({sep + s});
    sep = ", ";
  };
  auto ref = [&](std::size_t pos) {
    pieces.push_back({sep});
    pieces.push_back({"", pos});
    sep = ", ";
  };
  // Numbers by their names where the operand's meaning has one: a status
  // flag where a numeric variable is named, a relation, a radix, a kind.
  const qv::VarRefs vars = qv::variables(bytes_, *ops);
  auto number = [&](std::size_t pos, std::string otherwise) {
    for (const qv::VarRef& v : vars)
      if (v.pos == pos && v.table == qv::VarTable::kNumeric)
        if (const auto name = qv::value_name(qv::ValueGroup::kFlag, static_cast<int>(v.number)))
          return std::string(*name);
    return otherwise;
  };
  auto named = [](qv::ValueGroup group, unsigned value) {
    const auto name = qv::value_name(group, static_cast<int>(value));
    return name ? std::string(*name) : std::to_string(value);
  };
  for (const qv::OperandAt& o : *ops) {
    switch (o.kind) {
      case qv::Operand::kNum:
      case qv::Operand::kNumSet:
      case qv::Operand::kKindVar: text(number(o.pos, std::to_string(o.value))); break;
      case qv::Operand::kRelation: text(named(qv::ValueGroup::kRelation, o.value)); break;
      case qv::Operand::kRadix:
        text(qv::valid_radix(o.value) ? named(qv::ValueGroup::kRadix, o.value) : std::to_string(o.value));
        break;
      case qv::Operand::kShowRadix: text(named(qv::ValueGroup::kRadix, o.value)); break;
      case qv::Operand::kKind: text(named(qv::ValueGroup::kKind, o.value)); break;
      case qv::Operand::kText:
      case qv::Operand::kTextSet:
      case qv::Operand::kMode:
      case qv::Operand::kIndirect:
      case qv::Operand::kCount:
      case qv::Operand::kPlace:
      case qv::Operand::kByte:
      case qv::Operand::kSpare: text(std::to_string(o.value)); break;
      case qv::Operand::kChar:
      case qv::Operand::kOperator: {
        const unsigned ch = o.value;
        if (ch > ' ' && ch < 0x7F && ch != '\'' && ch != '\\')
          text(std::string("'") + static_cast<char>(ch) + "'");
        else
          text(std::to_string(ch));
        break;
      }
      case qv::Operand::kValue:
      case qv::Operand::kAddress: text(number(o.pos, hex_word(o.value))); break;
      case qv::Operand::kWidth: text(hex_word(o.value)); break;
      case qv::Operand::kJump:
      case qv::Operand::kCall:
      case qv::Operand::kNames: ref(o.value); break;
      case qv::Operand::kLine: text(quote(f_.substr(o.pos, o.end - 1 - o.pos), strings_)); break;
      case qv::Operand::kTextSource: {
        const auto source = qv::text_source(bytes_, o.pos);
        if (source->literal) {
          text(quote(f_.substr(source->text, source->text_end - source->text), strings_));
        } else {
          text(std::to_string(source->mode));
          text(std::to_string(source->source));
          text(std::to_string(source->spare));
        }
        break;
      }
      case qv::Operand::kPatch: {
        const auto patch = qv::patch_operands(bytes_, o.pos);
        text(std::to_string(patch->format));
        text(number(patch->label_at, hex_word(patch->label)));
        text(std::to_string(patch->len));
        text(std::to_string(patch->fileno));
        if (patch->from_variable()) {
          text(named(qv::ValueGroup::kKind, patch->count));
          text(number(patch->tail, std::to_string(at(patch->tail))));
        } else {
          text(quote(f_.substr(patch->tail, patch->count), strings_));
        }
        break;
      }
      case qv::Operand::kMenu:
      case qv::Operand::kChoice: break;
    }
  }
  return pieces;
}

// A choice list's first line: its entries word and title.
std::vector<Piece> Disassembler::choice(std::size_t p) const {
  const auto head = qv::choice_head(bytes_, p + 1);
  return {Piece{std::string(qv::opcode(static_cast<std::uint8_t>(at(p))).mnemonic) + " "}, Piece{"", head->entries},
          Piece{", " + block_text(*block(head->title), strings_)}};
}

// A field of a choice list's template.
std::string Disassembler::field(std::size_t p) const {
  const auto field = qv::template_field(bytes_, p);
  switch (field->kind) {
    case qv::FieldKind::kName:
      return std::string(kNameField) + " " + hex_word(field->label) + ", " + std::to_string(field->fileno) + ", " +
             std::to_string(field->width);
    case qv::FieldKind::kPatch:
      return std::string(kPatchField) + " " + hex_word(field->label) + ", " + std::to_string(field->format) + ", " +
             std::to_string(field->fileno) + ", " + std::to_string(field->n);
    case qv::FieldKind::kText: return std::string(kTextField);
    case qv::FieldKind::kEnd: return std::string(kEndChoice);
  }
  return "";
}

// The text of line INDEX: the listing's own, or the walk's line decoded again.
std::vector<Piece> Disassembler::pieces(std::uint32_t index) const {
  const qv::WalkLine& l = walk_.lines()[index];
  const auto mnemonic = [&] { return std::string(qv::opcode(static_cast<std::uint8_t>(at(l.pos))).mnemonic); };
  switch (l.kind) {
    case Kind::kHeader: return {Piece{std::string(kHeader) + " " + block_text(*block(0), strings_)}};
    case Kind::kToken: return token(l.pos);
    case Kind::kMenu:
    case Kind::kItem: return {Piece{mnemonic() + " " + block_text(*block(l.pos + 1), strings_)}};
    case Kind::kMenuEnd: return {Piece{mnemonic()}};
    case Kind::kChoice: return choice(l.pos);
    case Kind::kField:
    case Kind::kEndChoice: return {Piece{field(l.pos)}};
    case Kind::kOther: break;
  }
  return {Piece{own_.at(index)}};
}

void Disassembler::add(std::size_t pos, std::size_t len, std::string text, std::string fit) {
  const std::uint32_t index = walk_.add({Kind::kOther, pos, len});
  own_[index] = std::move(text);
  if (!fit.empty()) fit_[index] = std::move(fit);
}

// 8-byte entries (six bytes of name, a value word) up to an entry whose
// first byte is a blank; only that byte of the end entry is read.
void Disassembler::name_table(std::size_t p) {
  for (;;) {
    if (p >= reach_ || walk_.owner(p) != qv::InsWalk::kFree) return;
    if (qv::ends_name_table(bytes_, p)) {
      add(p, 1, std::string(kEndNames));
      return;
    }
    const auto entry = qv::name_entry(bytes_, p);
    if (!entry) return;
    for (std::size_t q = p; q < p + qv::kNameEntryBytes; ++q)
      if (walk_.owner(q) != qv::InsWalk::kFree) return;
    add(p, qv::kNameEntryBytes, std::string(kName) + " " + quote(entry->name, strings_) + ", " + hex_word(entry->value));
    p += qv::kNameEntryBytes;
  }
}

// The entries of a choice list, each as its template gives it, up to the 1Ah
// after an entry or the 108th entry.
void Disassembler::entries(const qv::WalkList& list) {
  std::size_t q = list.at;
  for (int count = 0; count < qv::kMaxChoices;) {
    const std::size_t start = q;
    std::string text(kEntry);
    for (std::size_t i = 0; i < list.fields.size(); ++i) {
      const qv::EntryField field = list.fields[i];
      const auto end = qv::entry_field_end(field, bytes_, q);
      if (!end) return;
      // The bytes of the field: a string without its 0, the bytes after a
      // count byte.
      std::string_view kind = kText;
      std::size_t from = q, to = *end;
      if (field.kind == qv::EntryField::kString) {
        --to;
      } else if (field.kind == qv::EntryField::kBytes) {
        kind = kBytes;
      } else {
        kind = kCounted;
        ++from;
      }
      text += (i == 0 ? std::string(" ") : ", " + std::string(kind) + " ") + quote(f_.substr(from, to - from), strings_);
      q = *end;
    }
    if (q == start) return;
    for (std::size_t r = start; r < q; ++r)
      if (walk_.owner(r) != qv::InsWalk::kFree) return;
    add(start, q - start, text, fit(list));
    if (++count == qv::kMaxChoices) return;
    if (at(q) == qv::kEndOfText) {
      if (walk_.owner(q) == qv::InsWalk::kFree) add(q, 1, std::string(kListEnd));
      return;
    }
  }
}

// Labels are made only for referenced positions, which are words.
std::string label_name(std::size_t p) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "L%04X", static_cast<unsigned>(p & 0xFFFF));
  return buf;
}

// Entries shared by lists whose templates differ (two lists over the same
// data, or one list's entries starting inside another's) fit no single
// template: they are listed as data, so that the listing assembles, whose
// assembler checks every list's entries against its template.
void Disassembler::unfit_entries() {
  for (bool changed = true; changed;) {
    changed = false;
    for (const qv::WalkList& list : walk_.lists()) {
      const std::string want = fit(list);
      std::vector<std::uint32_t> run;
      bool unfit = false;
      std::size_t p = list.at;
      for (int n = 0; n < qv::kMaxChoices && p < f_.size() && walk_.owner(p) != qv::InsWalk::kFree; ++n) {
        const std::uint32_t o = walk_.owner(p);
        const qv::WalkLine& line = walk_.lines()[o];
        const auto shape = fit_.find(o);
        if (line.pos != p || shape == fit_.end()) break;
        unfit = unfit || shape->second != want;
        run.push_back(o);
        p = line.pos + line.len;
      }
      if (!unfit) continue;
      for (std::uint32_t r : run) walk_.drop(r);
      changed = true;
    }
  }
}

std::string Disassembler::render(std::size_t pos, const std::vector<Piece>& pieces, int indent) const {
  char head[32];
  std::snprintf(head, sizeof head, "%04zX | ", pos);
  std::string out = head;
  const std::string label = labelled(pos) ? label_name(pos) + ":" : "";
  out += label;
  out.append(8 - label.size(), ' ');
  out.append(static_cast<std::size_t>(2 * indent), ' ');
  for (const Piece& piece : pieces) {
    if (piece.ref == kNone)
      out += piece.text;
    else if (labelled(piece.ref))
      out += label_name(piece.ref);
    else
      out += hex_word(static_cast<unsigned>(piece.ref));
  }
  return out + "\n";
}

// Bytes from P to END as db lines, a new line at every label.
std::string Disassembler::db(std::size_t p, std::size_t end) const {
  std::string out;
  while (p < end) {
    std::size_t stop = std::min(end, p + kDbRun);
    for (std::size_t q = p + 1; q < stop; ++q)
      if (labelled(q)) stop = q;
    std::vector<Piece> pieces{Piece{std::string(kDb) + " "}};
    std::string chars;
    for (std::size_t q = p; q < stop; ++q) {
      const auto c = static_cast<unsigned char>(f_[q]);
      pieces.front().text += (q == p ? "" : ", ") + hex_byte(c);
      chars += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    pieces.push_back({"    ; " + chars});
    out += render(p, pieces, 0);
    p = stop;
  }
  return out;
}

std::string Disassembler::run() {
  if (walk_.follow()) {
    for (std::size_t i = 0; i < walk_.tables().size(); ++i) name_table(walk_.tables()[i]);
    for (std::size_t i = 0; i < walk_.lists().size(); ++i) entries(walk_.lists()[i]);
    unfit_entries();
  }

  referenced_.assign(f_.size(), false);
  struct Live {
    const qv::WalkLine* line;
    std::vector<Piece> pieces;
  };
  std::vector<Live> live;
  for (std::uint32_t i = 0; i < walk_.lines().size(); ++i) {
    const qv::WalkLine& l = walk_.lines()[i];
    if (l.dead) continue;
    live.push_back({&l, pieces(i)});
    for (const Piece& piece : live.back().pieces)
      if (piece.ref < f_.size()) referenced_[piece.ref] = true;
  }
  std::sort(live.begin(), live.end(), [](const Live& a, const Live& b) { return a.line->pos < b.line->pos; });

  // Every byte of a listed menu belongs to its lines, so the menus around a
  // line are those whose lines began before it and have not yet ended.
  std::string out;
  std::size_t p = 0;
  std::vector<std::size_t> menus;  // ends of the menus around the line
  for (const Live& one : live) {
    const qv::WalkLine& l = *one.line;
    out += db(p, l.pos);
    while (!menus.empty() && menus.back() <= l.pos) menus.pop_back();
    const int depth = static_cast<int>(menus.size());
    int indent = depth;
    if (l.nest == Nest::kMenuPart) indent = depth - 1;
    if (l.nest == Nest::kField) indent = 1;
    out += render(l.pos, one.pieces, std::min(indent, kMaxIndent));
    if (l.nest == Nest::kMenu) menus.push_back(l.menu_end);
    p = l.pos + l.len;
  }
  out += db(p, f_.size());
  return out;
}

}  // namespace

std::string disassemble(std::string_view file, Strings strings) { return Disassembler(file, strings).run(); }

}  // namespace ins
