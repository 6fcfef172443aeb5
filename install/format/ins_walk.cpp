#include "format/ins_walk.h"

#include <algorithm>

#include "format/opcodes.h"
#include "format/operands.h"

namespace qv {

struct InsWalk::Decoded {
  std::vector<WalkLine> lines;
  std::size_t end = 0;
  bool goes_on = true;
  std::vector<std::size_t> code;    // token program it reaches
  std::vector<std::size_t> tables;  // name tables it reads
  std::vector<WalkList> lists;      // choice lists' entries
  // Of a letter menu: where each menu decoded in it, nested ones included,
  // starts and ends. Of a menu that cannot be decoded: the starts of the
  // menus still open where the decoding failed, which fail there as well.
  std::vector<std::pair<std::size_t, std::size_t>> menus;
  std::vector<std::size_t> unclosed;
};

InsWalk::InsWalk(InsBytes file)
    : file_(file),
      reach_(std::min(file.size(), kInsReach)),
      bytes_(file.first(reach_)),
      owner_(file.size(), kFree),
      refused_(reach_, false),
      menu_end_(reach_, 0) {}

// One token that xcute runs, with its operands as its handler reads them.
bool InsWalk::token(std::size_t p, Decoded& d) const {
  const int t = at(p);
  if (t < 0) return false;
  const Opcode& op = opcode(static_cast<std::uint8_t>(t));
  if (op.action == Action::kInvalid) return false;
  if (op.operands.contains(Operand::kMenu)) return menu(p, d);
  if (op.operands.contains(Operand::kChoice)) return choice(p, d);
  const auto ops = token_operands(bytes_, p);
  if (!ops) return false;
  for (const OperandAt& o : *ops) {
    if (o.kind == Operand::kJump || o.kind == Operand::kCall) d.code.push_back(o.value);
    if (o.kind == Operand::kNames) d.tables.push_back(o.value);
  }
  if (op.has(kStops) || op.ends_stretch()) d.goes_on = false;
  WalkLine line{WalkLine::Kind::kToken, p, ops->next - p};
  line.bare = op.shape == Shape::kItem;
  d.lines.push_back(line);
  d.end = ops->next;
  return true;
}

// A whole letter menu, nested menus included, token by token as getitem
// passes over it. A token that the scan stops at, or passes over otherwise
// than xcute reads it, makes the menu one that cannot be shown: not decoded.
// A nested menu already placed is passed over whole; one already refused
// makes this one fail too, as it holds the same bytes.
bool InsWalk::menu(std::size_t p, Decoded& d) const {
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
    const Opcode& op = opcode(static_cast<std::uint8_t>(t));
    switch (op.shape) {
      case Shape::kMenu: {
        if (q != p && menu_end_[q] != 0) {
          q = menu_end_[q];
          break;
        }
        if (q != p && refused_[q]) return fail();
        const auto end = text_block_end(bytes_, q + 1);
        if (!end) return fail();
        open.push_back({q, d.lines.size()});
        d.lines.push_back({WalkLine::Kind::kMenu, q, *end - q, WalkLine::Nest::kMenu});
        q = *end;
        break;
      }
      case Shape::kItem: {
        const auto end = text_block_end(bytes_, q + 1);
        if (!end) return fail();
        const std::size_t first = *line_end(bytes_, q + 1) - 1;  // the first line's 0
        const auto text = bytes_.subspan(q + 1, first - (q + 1));
        if (!has_item_key({reinterpret_cast<const char*>(text.data()), text.size()})) return fail();
        d.lines.push_back({WalkLine::Kind::kItem, q, *end - q, WalkLine::Nest::kMenuPart});
        q = *end;
        break;
      }
      case Shape::kMenuEnd:
        d.lines.push_back({WalkLine::Kind::kMenuEnd, q, 1, WalkLine::Nest::kMenuPart});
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
        if (op.action == Action::kInvalid || op.shape == Shape::kBad) return fail();
        // Passed over as getitem's scan passes it, which must be how xcute
        // reads it.
        const auto scan = operand_end(bytes_, q);
        Decoded one;
        if (!scan || !token(q, one) || one.end != *scan) return fail();
        d.lines.push_back(one.lines.front());
        d.code.insert(d.code.end(), one.code.begin(), one.code.end());
        d.tables.insert(d.tables.end(), one.tables.begin(), one.tables.end());
        q = *scan;
      }
    }
  }
}

// A choice list: entries word, title, template fields, 7. A template whose
// first field is not the name field gives no list that can be applied.
bool InsWalk::choice(std::size_t p, Decoded& d) const {
  const auto head = choice_head(bytes_, p + 1);
  if (!head) return false;
  d.lines.push_back({WalkLine::Kind::kChoice, p, head->title_end - p});
  WalkList list{head->entries, {}};
  bool named = false;  // the first field is the name field
  std::size_t q = head->title_end;
  for (;;) {
    const auto field = template_field(bytes_, q);
    if (!field) return false;
    switch (field->kind) {
      case FieldKind::kName: named = named || list.fields.empty(); break;
      case FieldKind::kPatch:
      case FieldKind::kText: break;
      case FieldKind::kEnd:
        if (!named) return false;
        d.lines.push_back({WalkLine::Kind::kEndChoice, q, 1});
        d.end = q + 1;
        d.lists.push_back(std::move(list));
        return true;
    }
    list.fields.push_back(field->data());
    const std::size_t len = field_bytes(field->kind);
    d.lines.push_back({WalkLine::Kind::kField, q, len, WalkLine::Nest::kField});
    q += len;
  }
}

// Lines that lie where lines of D lie, with the same bytes, give way to them
// (a path that jumped into a menu body before the menu was reached), and so
// does the bare 20 that ended such a path at the next item of the menu; any
// other overlap is a clash, and D can be placed only without clashes. The
// positions of the lines of D that clash, in order.
std::vector<std::size_t> InsWalk::clashes(const Decoded& d) const {
  std::vector<std::size_t> out;
  for (const WalkLine& l : d.lines) {
    for (std::size_t q = l.pos; q < l.pos + l.len; ++q) {
      if (owner_[q] == kFree) continue;
      const WalkLine& o = lines_[owner_[q]];
      if (o.pos != l.pos || (o.len != l.len && !o.bare)) {
        out.push_back(l.pos);
        break;
      }
      q = o.pos + o.len - 1;
    }
  }
  return out;
}

void InsWalk::place(const Decoded& d) {
  if (!d.lines.empty()) placed_.push_back({d.lines.front().pos, d.end});
  for (const WalkLine& l : d.lines) {
    const std::uint32_t o = owner_[l.pos];
    if (o != kFree) lines_[o].dead = true;
  }
  for (const WalkLine& l : d.lines) add(l);
  for (const auto& [start, end] : d.menus) menu_end_[start] = end;
  code_.insert(code_.end(), d.code.begin(), d.code.end());
  tables_.insert(tables_.end(), d.tables.begin(), d.tables.end());
  lists_.insert(lists_.end(), d.lists.begin(), d.lists.end());
}

// What is placed only grows, so a start refused once is refused for good;
// so is every menu in D that was still open where its decoding failed, or
// that holds a line that clashes, as it decodes to the same lines.
void InsWalk::refuse(std::size_t p, const Decoded& d, const std::vector<std::size_t>& clash) {
  refused_[p] = true;
  for (std::size_t q : d.unclosed) refused_[q] = true;
  for (const auto& [start, end] : d.menus) {
    auto c = std::lower_bound(clash.begin(), clash.end(), start);
    if (c != clash.end() && *c < end) refused_[start] = true;
  }
}

std::uint32_t InsWalk::add(WalkLine line) {
  const auto index = static_cast<std::uint32_t>(lines_.size());
  for (std::size_t q = line.pos; q < line.pos + line.len; ++q) owner_[q] = index;
  lines_.push_back(line);
  return index;
}

void InsWalk::drop(std::uint32_t index) {
  WalkLine& line = lines_[index];
  line.dead = true;
  for (std::size_t q = line.pos; q < line.pos + line.len; ++q) owner_[q] = kFree;
}

void InsWalk::walk(std::size_t first) {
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

bool InsWalk::follow() {
  const auto header = ins_header(bytes_);
  if (!header || !header->current()) return false;
  add({WalkLine::Kind::kHeader, 0, header->end});
  walk(header->end);
  return true;
}

std::vector<InsWalk::Span> decoded_program(InsBytes file) {
  InsWalk walk(file);
  walk.follow();
  return walk.placed();
}

std::vector<std::size_t> decoded_tokens(InsBytes file) {
  InsWalk walk(file);
  std::vector<std::size_t> out;
  if (!walk.follow()) return out;
  for (const WalkLine& l : walk.lines()) {
    if (l.dead) continue;
    if (l.kind == WalkLine::Kind::kToken || l.kind == WalkLine::Kind::kMenu || l.kind == WalkLine::Kind::kChoice)
      out.push_back(l.pos);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace qv
