// The disassembler walks the token program the way xcute and getitem would:
// from the first token it follows every path (fall-through, jump and call
// targets, menu bodies) and decodes each token with the operand layout of the
// opcode table. Letter menus are decoded whole, as getitem passes over them;
// choice lists bring their entries in the data stream with them, token 42
// its name table. Every byte belongs to at most one line; a path that runs
// into a byte already listed, off the end of the file, or into a token that
// cannot run, stops there, and the bytes left over are listed as db. All
// walks are loops over work lists, so no file can make them recurse deeply.
// Nor can a file make them slow: a start that was refused once is not
// decoded again, and a menu decoded inside another one that is already
// listed is passed over, not decoded again. So every byte is decoded a
// bounded number of times, in whatever order the paths reach the menus
// (the innermost of a thousand nested menus first, say), and the
// indentation of menu bodies is worked out when the listing is written.
#include "ins_disasm.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "format/ins_format.h"
#include "format/opcodes.h"
#include "format/operands.h"
#include "ins_text.h"

namespace ins {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::uint32_t kFree = UINT32_MAX;
constexpr int kMaxIndent = 16;     // deeper menus are listed at this depth
constexpr std::size_t kDbRun = 8;  // bytes on one db line

// A piece of a listing line: text, or a position, written as its label when
// a line starts there and as a word otherwise.
struct Piece {
  std::string text;
  std::size_t ref = kNone;
};

// How a line is indented: by the number of letter menus around it (a token,
// or any line outside menus); a menu by the menus around it; an item or a
// menu's end as its menu; a field of a choice list's template one step in.
enum class Nest : std::uint8_t { kBody, kMenu, kMenuPart, kField };

struct Line {
  std::size_t pos = 0;
  std::size_t len = 0;
  std::vector<Piece> pieces;
  Nest nest = Nest::kBody;
  std::size_t menu_end = 0;  // of a menu: the position after its end token
  bool bare = false;         // a 20 reached by a path, not by a menu: it gives way to any line there
  bool dead = false;         // given way to a menu, or an entry that fits no list
  std::string fit;           // of an entry: the template it was decoded by, as fit() gives it
};

// A choice list: where its entries are, and what each of their fields holds.
struct List {
  std::size_t at;
  std::vector<qv::EntryField> fields;
};

// The shape of a template's entries: s for a string (name and text fields),
// bN for a patch field of N bytes, c for a counted one. Entries of templates
// with the same shape are the same bytes.
std::string fit(const List& list) {
  std::string s;
  for (const qv::EntryField& f : list.fields)
    s += f.kind == qv::EntryField::kString ? "s" : f.kind == qv::EntryField::kBytes ? "b" + std::to_string(f.n) + "," : "c";
  return s;
}

// What one token, or one whole menu or choice list, decodes to.
struct Decoded {
  std::vector<Line> lines;
  std::size_t end = 0;
  bool goes_on = true;
  std::vector<std::size_t> code;    // token program it reaches
  std::vector<std::size_t> tables;  // name tables it reads
  std::vector<List> lists;          // choice lists' entries
  // Of a letter menu: where each menu decoded in it, nested ones included,
  // starts and ends. Of a menu that cannot be decoded: the starts of the
  // menus still open where the decoding failed, which fail there as well.
  std::vector<std::pair<std::size_t, std::size_t>> menus;
  std::vector<std::size_t> unclosed;
};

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
        owner_(file.size(), kFree),
        refused_(reach_, false),
        menu_end_(reach_, 0) {}
  std::string run();
  std::vector<Span> program();

 private:
  bool follow();
  // Bytes that the installer can read; the rest of a larger file is data.
  int at(std::size_t p) const { return p < reach_ ? static_cast<unsigned char>(f_[p]) : -1; }
  bool has(std::size_t p, std::size_t len) const { return p <= reach_ && len <= reach_ - p; }

  std::optional<std::size_t> line_end(std::size_t p) const;
  std::optional<Block> block(std::size_t p) const;
  std::optional<std::size_t> scan_end(std::size_t p) const;
  bool token(std::size_t p, Decoded& d) const;
  bool menu(std::size_t p, Decoded& d) const;
  bool choice(std::size_t p, Decoded& d) const;

  std::vector<std::size_t> clashes(const Decoded& d) const;
  void place(const Decoded& d);
  void refuse(std::size_t p, const Decoded& d, const std::vector<std::size_t>& clashes);
  void add(Line line);
  void walk(std::size_t first);
  void name_table(std::size_t p);
  void entries(const List& list);
  void unfit_entries();
  void drop(std::uint32_t index);

  std::string render(const Line& line, int indent) const;
  std::string db(std::size_t p, std::size_t end) const;
  bool labelled(std::size_t p) const {
    return p < f_.size() && referenced_[p] && (owner_[p] == kFree || lines_[owner_[p]].pos == p);
  }

  std::string_view f_;
  Strings strings_;
  std::size_t reach_;
  qv::InsBytes bytes_;  // the bytes that the installer can read
  std::vector<Line> lines_;
  std::vector<std::uint32_t> owner_;  // per byte: the line it belongs to
  std::vector<bool> referenced_;
  std::vector<bool> refused_;          // per position: nothing that starts here can be listed
  std::vector<std::size_t> menu_end_;  // per position: where the menu listed there ends, or 0
  std::vector<std::size_t> code_;      // token program still to follow
  std::vector<std::size_t> tables_;
  std::vector<List> lists_;
  std::vector<Span> placed_;  // every piece of token program the walk placed
};

// The position after the 0 that ends the line at P.
std::optional<std::size_t> Disassembler::line_end(std::size_t p) const { return qv::line_end(bytes_, p); }

// The text block at P, line by line.
std::optional<Block> Disassembler::block(std::size_t p) const {
  auto end = qv::text_block_end(bytes_, p);
  if (!end) return std::nullopt;
  Block b;
  for (;;) {
    const std::size_t e = *line_end(p);
    b.lines.push_back(f_.substr(p, e - 1 - p));
    if (e == *end) break;
    p = e + 1;  // past the 1 before the next line
  }
  b.end = *end;
  return b;
}

// Where getitem's scan goes on after the token at P.
std::optional<std::size_t> Disassembler::scan_end(std::size_t p) const { return qv::operand_end(bytes_, p); }

// One token that xcute runs, with its operands as its handler reads them.
bool Disassembler::token(std::size_t p, Decoded& d) const {
  const int t = at(p);
  if (t < 0) return false;
  const qv::Opcode& op = qv::opcode(static_cast<std::uint8_t>(t));
  if (op.action == qv::Action::kInvalid) return false;
  if (op.operands.contains(qv::Operand::kMenu)) return menu(p, d);
  if (op.operands.contains(qv::Operand::kChoice)) return choice(p, d);
  const auto ops = qv::token_operands(bytes_, p);
  if (!ops) return false;

  Line line{p, 0, {Piece{op.mnemonic}}};
  std::string sep = " ";
  auto text = [&](std::string s) {
    line.pieces.push_back({sep + s});
    sep = ", ";
  };
  auto ref = [&](std::size_t pos) {
    line.pieces.push_back({sep});
    line.pieces.push_back({"", pos});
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
      case qv::Operand::kNames:
        ref(o.value);
        (o.kind == qv::Operand::kNames ? d.tables : d.code).push_back(o.value);
        break;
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
        text(number(o.pos + 1, hex_word(patch->label)));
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
      case qv::Operand::kChoice: return false;
    }
  }
  if (op.has(qv::kStops) || op.ends_stretch()) d.goes_on = false;
  line.bare = op.shape == qv::Shape::kItem;
  line.len = ops->next - p;
  d.lines.push_back(std::move(line));
  d.end = ops->next;
  return true;
}

// A whole letter menu, nested menus included, token by token as getitem
// passes over it. A token that the scan stops at, or passes over otherwise
// than xcute reads it, makes the menu one that cannot be shown: not decoded.
// A nested menu already listed is passed over whole; one already refused
// makes this one fail too, as it holds the same bytes.
bool Disassembler::menu(std::size_t p, Decoded& d) const {
  struct Open {
    std::size_t start;
    std::size_t line;  // index of its line in D
  };
  std::vector<Open> open;  // the menus not yet ended
  auto fail = [&] {
    for (const Open& o : open) d.unclosed.push_back(o.start);
    return false;
  };
  std::size_t q = p;
  for (;;) {
    const int t = at(q);
    if (t < 0) return fail();
    const qv::Opcode& op = qv::opcode(static_cast<std::uint8_t>(t));
    switch (op.shape) {
      case qv::Shape::kMenu: {
        if (q != p && menu_end_[q] != 0) {
          q = menu_end_[q];
          break;
        }
        if (q != p && refused_[q]) return fail();
        auto b = block(q + 1);
        if (!b) return fail();
        open.push_back({q, d.lines.size()});
        d.lines.push_back({q, b->end - q, {Piece{std::string(op.mnemonic) + " " + block_text(*b, strings_)}}, Nest::kMenu});
        q = b->end;
        break;
      }
      case qv::Shape::kItem: {
        auto b = block(q + 1);
        if (!b || !qv::has_item_key(b->lines.front())) return fail();
        d.lines.push_back(
            {q, b->end - q, {Piece{std::string(op.mnemonic) + " " + block_text(*b, strings_)}}, Nest::kMenuPart});
        q = b->end;
        break;
      }
      case qv::Shape::kMenuEnd:
        d.lines.push_back({q, 1, {Piece{op.mnemonic}}, Nest::kMenuPart});
        ++q;
        d.lines[open.back().line].menu_end = q;
        d.menus.push_back({open.back().start, q});
        open.pop_back();
        if (open.empty()) {
          d.end = q;
          return true;
        }
        break;
      default: {
        if (op.action == qv::Action::kInvalid || op.shape == qv::Shape::kBad) return fail();
        auto scan = scan_end(q);
        Decoded one;
        if (!scan || !token(q, one) || one.end != *scan) return fail();
        d.lines.push_back(std::move(one.lines.front()));
        d.code.insert(d.code.end(), one.code.begin(), one.code.end());
        d.tables.insert(d.tables.end(), one.tables.begin(), one.tables.end());
        q = *scan;
      }
    }
  }
}

// A choice list: entries word, title, template fields, 7. A template whose
// first field is not the name field gives no list that can be applied.
bool Disassembler::choice(std::size_t p, Decoded& d) const {
  const auto head = qv::choice_head(bytes_, p + 1);
  if (!head) return false;
  auto title = block(head->title);
  const std::size_t data = head->entries;
  d.lines.push_back({p, title->end - p,
                     {Piece{std::string(qv::opcode(static_cast<std::uint8_t>(at(p))).mnemonic) + " "},
                      Piece{"", data}, Piece{", " + block_text(*title, strings_)}}});
  List list{data, {}};
  bool named = false;  // the first field is the name field
  std::size_t q = title->end;
  for (;;) {
    const auto field = qv::template_field(bytes_, q);
    if (!field) return false;
    std::string text;
    switch (field->kind) {
      case qv::FieldKind::kName:
        text = std::string(kNameField) + " " + hex_word(field->label) + ", " + std::to_string(field->fileno) + ", " +
               std::to_string(field->width);
        named = named || list.fields.empty();
        break;
      case qv::FieldKind::kPatch:
        text = std::string(kPatchField) + " " + hex_word(field->label) + ", " + std::to_string(field->format) + ", " +
               std::to_string(field->fileno) + ", " + std::to_string(field->n);
        break;
      case qv::FieldKind::kText:
        text = kTextField;
        break;
      case qv::FieldKind::kEnd:
        if (!named) return false;
        d.lines.push_back({q, 1, {Piece{std::string(kEndChoice)}}});
        d.end = q + 1;
        d.lists.push_back(std::move(list));
        return true;
    }
    list.fields.push_back(field->data());
    const std::size_t len = qv::field_bytes(field->kind);
    d.lines.push_back({q, len, {Piece{text}}, Nest::kField});
    q += len;
  }
}

// Lines that lie where lines of D lie, with the same bytes, give way to them
// (a path that jumped into a menu body before the menu was reached), and so
// does the bare 20 that ended such a path at the next item of the menu; any
// other overlap is a clash, and D can be placed only without clashes. The
// positions of the lines of D that clash, in order.
std::vector<std::size_t> Disassembler::clashes(const Decoded& d) const {
  std::vector<std::size_t> out;
  for (const Line& l : d.lines) {
    for (std::size_t q = l.pos; q < l.pos + l.len; ++q) {
      if (owner_[q] == kFree) continue;
      const Line& o = lines_[owner_[q]];
      if (o.pos != l.pos || (o.len != l.len && !o.bare)) {
        out.push_back(l.pos);
        break;
      }
      q = o.pos + o.len - 1;
    }
  }
  return out;
}

void Disassembler::place(const Decoded& d) {
  if (!d.lines.empty()) placed_.push_back({d.lines.front().pos, d.end});
  for (const Line& l : d.lines) {
    const std::uint32_t o = owner_[l.pos];
    if (o != kFree) lines_[o].dead = true;
  }
  for (const Line& l : d.lines) add(l);
  for (const auto& [start, end] : d.menus) menu_end_[start] = end;
  code_.insert(code_.end(), d.code.begin(), d.code.end());
  tables_.insert(tables_.end(), d.tables.begin(), d.tables.end());
  lists_.insert(lists_.end(), d.lists.begin(), d.lists.end());
}

// What is listed only grows, so a start refused once is refused for good;
// so is every menu in D that was still open where its decoding failed, or
// that holds a line that clashes, as it decodes to the same lines.
void Disassembler::refuse(std::size_t p, const Decoded& d, const std::vector<std::size_t>& clash) {
  refused_[p] = true;
  for (std::size_t q : d.unclosed) refused_[q] = true;
  for (const auto& [start, end] : d.menus) {
    auto c = std::lower_bound(clash.begin(), clash.end(), start);
    if (c != clash.end() && *c < end) refused_[start] = true;
  }
}

void Disassembler::add(Line line) {
  const auto index = static_cast<std::uint32_t>(lines_.size());
  for (std::size_t q = line.pos; q < line.pos + line.len; ++q) owner_[q] = index;
  lines_.push_back(std::move(line));
}

void Disassembler::walk(std::size_t first) {
  code_.push_back(first);
  while (!code_.empty()) {
    std::size_t p = code_.back();
    code_.pop_back();
    while (p < reach_ && owner_[p] == kFree && !refused_[p]) {
      Decoded d;
      if (!token(p, d)) {
        refuse(p, d, {});
        break;
      }
      if (auto clash = clashes(d); !clash.empty()) {
        refuse(p, d, clash);
        break;
      }
      place(d);
      if (!d.goes_on) break;
      p = d.end;
    }
  }
}

// 8-byte entries (six bytes of name, a value word) up to an entry whose
// first byte is a blank; only that byte of the end entry is read.
void Disassembler::name_table(std::size_t p) {
  for (;;) {
    if (p >= reach_ || owner_[p] != kFree) return;
    if (at(p) == qv::kNameTableEnd) {
      add({p, 1, {Piece{std::string(kEndNames)}}});
      return;
    }
    if (!has(p, qv::kNameEntryBytes)) return;
    for (std::size_t q = p; q < p + qv::kNameEntryBytes; ++q)
      if (owner_[q] != kFree) return;
    std::string_view name = f_.substr(p, qv::kNameBytes);
    name = name.substr(0, name.find_last_not_of(' ') + 1);
    add({p,
         qv::kNameEntryBytes,
         {Piece{std::string(kName) + " " + quote(name, strings_) + ", " +
                hex_word(qv::word_at(bytes_.data() + p + qv::kNameBytes))}}});
    p += qv::kNameEntryBytes;
  }
}

// The entries of a choice list, each as its template gives it, up to the 1Ah
// after an entry or the 108th entry.
void Disassembler::entries(const List& list) {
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
      if (owner_[r] != kFree) return;
    Line line{start, q - start, {Piece{text}}};
    line.fit = fit(list);
    add(std::move(line));
    if (++count == qv::kMaxChoices) return;
    if (at(q) == qv::kEndOfText) {
      if (owner_[q] == kFree) add({q, 1, {Piece{std::string(kListEnd)}}});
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

void Disassembler::drop(std::uint32_t index) {
  Line& line = lines_[index];
  line.dead = true;
  for (std::size_t q = line.pos; q < line.pos + line.len; ++q) owner_[q] = kFree;
}

// Entries shared by lists whose templates differ (two lists over the same
// data, or one list's entries starting inside another's) fit no single
// template: they are listed as data, so that the listing assembles, whose
// assembler checks every list's entries against its template.
void Disassembler::unfit_entries() {
  for (bool changed = true; changed;) {
    changed = false;
    for (const List& list : lists_) {
      const std::string want = fit(list);
      std::vector<std::uint32_t> run;
      bool unfit = false;
      std::size_t p = list.at;
      for (int n = 0; n < qv::kMaxChoices && p < f_.size() && owner_[p] != kFree; ++n) {
        const Line& line = lines_[owner_[p]];
        if (line.pos != p || line.fit.empty()) break;
        unfit = unfit || line.fit != want;
        run.push_back(owner_[p]);
        p = line.pos + line.len;
      }
      if (!unfit) continue;
      for (std::uint32_t r : run) drop(r);
      changed = true;
    }
  }
}

std::string Disassembler::render(const Line& line, int indent) const {
  char head[32];
  std::snprintf(head, sizeof head, "%04zX | ", line.pos);
  std::string out = head;
  const std::string label = labelled(line.pos) ? label_name(line.pos) + ":" : "";
  out += label;
  out.append(8 - label.size(), ' ');
  out.append(static_cast<std::size_t>(2 * indent), ' ');
  for (const Piece& piece : line.pieces) {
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
    Line line{p, stop - p, {Piece{std::string(kDb) + " "}}};
    std::string chars;
    for (std::size_t q = p; q < stop; ++q) {
      const auto c = static_cast<unsigned char>(f_[q]);
      line.pieces.front().text += (q == p ? "" : ", ") + hex_byte(c);
      chars += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    line.pieces.push_back({"    ; " + chars});
    out += render(line, 0);
    p = stop;
  }
  return out;
}

// The header: a text block, 1Ah, the version word 9; then every path from
// the first token. Without the header the file holds no program to follow.
bool Disassembler::follow() {
  const auto header = qv::ins_header(bytes_);
  if (!header || !header->current()) return false;
  const std::size_t first = header->end;
  add({0, first, {Piece{std::string(kHeader) + " " + block_text(*block(0), strings_)}}});
  walk(first);
  return true;
}

std::vector<Span> Disassembler::program() {
  follow();
  return std::move(placed_);
}

std::string Disassembler::run() {
  if (follow()) {
    for (std::size_t i = 0; i < tables_.size(); ++i) name_table(tables_[i]);
    for (std::size_t i = 0; i < lists_.size(); ++i) entries(lists_[i]);
    unfit_entries();
  }

  referenced_.assign(f_.size(), false);
  std::vector<const Line*> live;
  for (const Line& l : lines_) {
    if (l.dead) continue;
    live.push_back(&l);
    for (const Piece& piece : l.pieces)
      if (piece.ref < f_.size()) referenced_[piece.ref] = true;
  }
  std::sort(live.begin(), live.end(), [](const Line* a, const Line* b) { return a->pos < b->pos; });

  // Every byte of a listed menu belongs to its lines, so the menus around a
  // line are those whose lines began before it and have not yet ended.
  std::string out;
  std::size_t p = 0;
  std::vector<std::size_t> menus;  // ends of the menus around the line
  for (const Line* l : live) {
    out += db(p, l->pos);
    while (!menus.empty() && menus.back() <= l->pos) menus.pop_back();
    const int depth = static_cast<int>(menus.size());
    int indent = depth;
    if (l->nest == Nest::kMenuPart) indent = depth - 1;
    if (l->nest == Nest::kField) indent = 1;
    out += render(*l, std::min(indent, kMaxIndent));
    if (l->nest == Nest::kMenu) menus.push_back(l->menu_end);
    p = l->pos + l->len;
  }
  out += db(p, f_.size());
  return out;
}

}  // namespace

std::string disassemble(std::string_view file, Strings strings) { return Disassembler(file, strings).run(); }

std::vector<Span> decoded_program(std::string_view file) { return Disassembler(file, Strings::kAscii).program(); }

}  // namespace ins
