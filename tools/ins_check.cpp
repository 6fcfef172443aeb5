// The checker takes the token program as the INS format's path walk decodes
// it (format/ins_walk.h), so it follows exactly the paths insdis lists, and
// builds from it a graph of tokens: where each one goes on, what it jumps
// to, what it calls (and which menu bodies a menu runs). Then:
//  - every token's operands are held against the installer's tables and
//    limits (variables, radix, widths, texts, patches, name tables, choice
//    lists and their entries, letter menus and their keys);
//  - every place a path goes to that the walk did not decode is looked at
//    to tell why: outside the file, inside a token, or a token, menu or
//    choice list that cannot run;
//  - a call that can come round to itself with nothing on the way that
//    could end the stretch nests until the installer's bound (error 14);
//  - a path of calls from the top that nests past the installer's bound
//    ends with error 14 too;
//  - a loop that nothing leads out of and on which nothing reads a key or
//    a line runs until the endless-loop bound (error 16).
// The last three rest on strongly connected components of the graph, found
// with one iterative pass each, so a file of 64K is checked in linear time.
// What a token is and does (what its operands mean, whether it reads input,
// calls, jumps, sets flags, ends the program) is asked of its row of the
// opcode table and read through the decoders of format/operands.h: the
// checker names no token.
#include "ins_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/drive_names.h"
#include "common/pc_charset.h"
#include "format/fatal_errors.h"
#include "format/ins_format.h"
#include "format/ins_walk.h"
#include "format/opcodes.h"
#include "format/operands.h"
#include "ins_text.h"

namespace ins {

namespace {

using qv::kNumVars;
using qv::kTextVars;
constexpr std::size_t kNameKeeps = qv::kInputSize - 1;  // a name of a name field of width 0
constexpr std::size_t kInsNameKeeps = qv::kInsNameSize - 1;

const qv::Opcode& op_of(std::uint8_t t) { return qv::opcode(t); }

// A fatal error as a finding names it: "error 1 (Token fetch.)", or "error 13"
// for one whose report has no text.
std::string fatal_ref(int error) {
  const std::string text = qv::fatal_text(error);
  return "error " + std::to_string(error) + (text.empty() ? "" : " (" + text + ")");
}

// A token that reads a key or a line (so a loop through it waits for the
// user), or that may end the program or run what cannot be seen from here
// (a nested INS file).
bool waits_for_user(std::uint8_t t) {
  return op_of(t).has(qv::kReadsInput) || op_of(t).has(qv::kEndsRun) || op_of(t).has(qv::kRunsFile);
}

// A token that always calls its target, and one that always jumps to it.
bool always_calls(std::uint8_t t) {
  return op_of(t).operands.contains(qv::Operand::kCall) && !op_of(t).has(qv::kConditional);
}
bool always_jumps(std::uint8_t t) {
  return op_of(t).operands.contains(qv::Operand::kJump) && !op_of(t).has(qv::kConditional);
}

std::string hex(std::size_t p) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04zXh", p);
  return buf[0] >= 'A' ? "0" + std::string(buf) : std::string(buf);
}

const char* mnemonic(std::uint8_t t) { return qv::opcode(t).mnemonic; }

// A node of the token graph: a token (a letter menu with its parts as
// separate nodes), where xcute goes on after it, and its targets.
struct Node {
  std::size_t pos = 0;
  std::size_t end = 0;  // where the next token is read when it goes on
  std::uint8_t t = 0;
  bool goes_on = true;
  std::vector<std::size_t> jumps;  // run next at the same level
  std::vector<std::size_t> calls;  // run as a stretch of their own (calls, menu bodies)
};

class Checker {
 public:
  explicit Checker(std::string_view file)
      : file_(file),
        f_(qv::ins_bytes(file)),
        reach_(std::min(f_.size(), qv::kInsReach)),
        node_at_(reach_ + 1, -1),
        cover_(reach_ + 1, -1) {}

  std::vector<Finding> run();

 private:
  int at(std::size_t p) const { return p < reach_ ? f_[p] : -1; }
  qv::InsBytes reachable() const { return f_.first(reach_); }

  void error(std::size_t pos, std::string what, std::string message) {
    out_.push_back({pos, true, std::move(what), std::move(message)});
  }
  void warning(std::size_t pos, std::string what, std::string message) {
    out_.push_back({pos, false, std::move(what), std::move(message)});
  }

  std::optional<std::size_t> run_end(std::size_t p) const;
  int add_node(Node n);
  void cover(std::size_t from, std::size_t to, int owner);
  bool token(std::size_t p);
  bool menu(std::size_t p);
  bool choice(std::size_t p);
  void entries(std::size_t p, std::size_t data, const std::vector<qv::Field>& fields);
  void operands(const Node& n);
  void text_var(const Node& n, std::size_t v);
  void utf8_text(std::size_t pos, const std::string& what, std::size_t from, std::size_t to);
  void num_var(const Node& n, std::size_t v);
  void name_table(const Node& n, std::size_t table);
  void target(const Node& from, std::size_t to, bool fall_through);
  void why_not(std::size_t p);
  int node(std::size_t p) const { return p < reach_ ? node_at_[p] : -1; }
  void find_returns();
  bool comes_back(const Node& n) const;
  void recursion();
  void nesting();
  void loops();
  bool tests_stay(const std::vector<int>& loop, const std::vector<int>& comp,
                  const std::vector<std::vector<int>>& level) const;
  void nested_names();

  std::string_view file_;
  qv::InsBytes f_;
  std::size_t reach_;
  std::vector<Node> nodes_;
  std::vector<int> node_at_;  // per position: the node that starts there
  std::vector<int> cover_;    // per position: the node whose bytes hold it, past its first
  std::size_t header_end_ = 0;
  std::set<std::size_t> looked_at_;
  std::set<std::pair<std::size_t, std::string>> lists_seen_;  // entries and the shape they were read by
  std::set<std::size_t> tables_seen_;
  std::map<std::size_t, std::vector<std::pair<std::size_t, std::string>>> literals_;  // text var: settexts
  std::vector<bool> returns_;  // per node: a leave token of its own level can be reached from it
  std::vector<Finding> out_;
};

// Where xcute reads the next token after the one at P, reading its operands
// as its handler does (a letter menu and a choice list apart).
std::optional<std::size_t> Checker::run_end(std::size_t p) const {
  const auto ops = qv::token_operands(reachable(), p);
  if (!ops) return std::nullopt;
  return ops->next;
}

int Checker::add_node(Node n) {
  if (node_at_[n.pos] >= 0) return node_at_[n.pos];
  const int index = static_cast<int>(nodes_.size());
  node_at_[n.pos] = index;
  nodes_.push_back(std::move(n));
  return index;
}

void Checker::cover(std::size_t from, std::size_t to, int owner) {
  for (std::size_t q = from; q < to && q < reach_; ++q)
    if (cover_[q] < 0) cover_[q] = owner;
}

// A token that xcute runs, other than a menu or a choice list.
bool Checker::token(std::size_t p) {
  if (p < reach_ && node_at_[p] >= 0) return true;
  const int t = at(p);
  if (t < 0) return false;
  const qv::Opcode& op = qv::opcode(static_cast<std::uint8_t>(t));
  if (op.action == qv::Action::kInvalid) return false;
  const auto ops = qv::token_operands(reachable(), p);
  if (!ops) return false;
  Node n{p, ops->next, static_cast<std::uint8_t>(t)};
  n.goes_on = !op.has(qv::kStops) && !op.ends_stretch();
  for (const qv::OperandAt& o : *ops) {
    if (o.kind == qv::Operand::kJump) n.jumps.push_back(o.value);
    if (o.kind == qv::Operand::kCall) n.calls.push_back(o.value);
  }
  const int index = add_node(std::move(n));
  cover(p + 1, ops->next, index);
  return true;
}

// A letter menu as getitem scans it, nested menus included: its parts
// become nodes (the menu runs its bodies, an item or end token reached by
// a body ends it), and what would stop the scan is reported where it lies.
bool Checker::menu(std::size_t p) {
  struct Open {
    int node;
    std::map<int, std::size_t> keys;  // key: the item that has it
  };
  if (node_at_[p] >= 0 && nodes_[node_at_[p]].end > p) return true;
  std::vector<Open> open;
  // a menu that cannot be shown runs none of its bodies
  auto fail = [&] {
    for (const Open& o : open) {
      nodes_[o.node].goes_on = false;
      nodes_[o.node].calls.clear();
    }
    return false;
  };
  std::size_t q = p;
  bool live = true;  // the body runs on to Q (not after a leave token or a jump)
  for (;;) {
    const int t = at(q);
    if (t < 0) {
      error(p, mnemonic(static_cast<std::uint8_t>(at(p))),
            "the letter menu has no end token (menuend) before the end of the file: " + fatal_ref(qv::kTokenFetch));
      return fail();
    }
    const qv::Opcode& op = qv::opcode(static_cast<std::uint8_t>(t));
    switch (op.shape) {
      case qv::Shape::kMenu: {
        if (q != p && node_at_[q] >= 0 && nodes_[node_at_[q]].t == t && nodes_[node_at_[q]].end > q) {
          q = nodes_[node_at_[q]].end;  // decoded already, with its parts
          break;
        }
        auto title = qv::text_block_end(reachable(), q + 1);
        if (!title) {
          error(q, op.mnemonic, "the menu's title runs off the end of the file: " + fatal_ref(qv::kTokenFetch));
          return fail();
        }
        utf8_text(q, op.mnemonic, q + 1, *title);
        Node n{q, 0, static_cast<std::uint8_t>(t)};
        n.calls.push_back(*title);  // the default body
        const int index = add_node(std::move(n));
        cover(q + 1, *title, index);
        open.push_back({index, {}});
        q = *title;
        live = true;
        break;
      }
      case qv::Shape::kItem: {
        auto text = qv::text_block_end(reachable(), q + 1);
        if (!text) {
          error(q, op.mnemonic, "the item's text runs off the end of the file: " + fatal_ref(qv::kTokenFetch));
          return fail();
        }
        utf8_text(q, op.mnemonic, q + 1, *text);
        std::size_t k = q + 1;
        while (at(k) == qv::kItemKeyPad) ++k;
        if (at(k) == 0) {
          error(q, op.mnemonic,
                "the item has no key (its first line holds only blanks): " + fatal_ref(qv::kBadTokenGetitem));
          return fail();
        }
        int key = at(k);
        if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
        Open& menu_open = open.back();
        if (auto it = menu_open.keys.find(key); it != menu_open.keys.end()) {
          warning(q, op.mnemonic,
                  std::string("the key ") + static_cast<char>(key) + " is taken by the item at " + hex(it->second) +
                      ": this item can never be chosen");
        } else if (key == '\r') {
          warning(q, op.mnemonic, "the item's key is <RETURN>, which runs the default body: it can never be chosen");
        } else {
          menu_open.keys[key] = q;
        }
        const int index = add_node({q, q + 1, static_cast<std::uint8_t>(t), false});
        cover(q + 1, *text, index);
        nodes_[menu_open.node].calls.push_back(*text);
        q = *text;
        live = true;
        break;
      }
      case qv::Shape::kMenuEnd: {
        add_node({q, q + 1, static_cast<std::uint8_t>(t), false});
        nodes_[open.back().node].end = q + 1;
        open.pop_back();
        ++q;
        if (open.empty()) return true;
        live = true;  // the body around the nested menu goes on after it
        break;
      }
      default: {
        if (op.shape == qv::Shape::kBad) {
          error(q, op.mnemonic,
                std::string(op.action == qv::Action::kInvalid ? "an invalid token" : "a token") +
                    " inside a letter menu: getitem stops with " + fatal_ref(qv::kBadTokenGetitem) +
                    (op.action == qv::Action::kInvalid ? "" : "; reach it through a call"));
          return fail();
        }
        auto scan = qv::operand_end(reachable(), q);
        if (!scan) {
          error(q, op.mnemonic, "cut short by the end of the file: " + fatal_ref(qv::kTokenFetch));
          return fail();
        }
        if (!live) {  // never run where it stands: only the scan passes it
          q = *scan;
          break;
        }
        if (op.action == qv::Action::kInvalid) {
          error(q, op.mnemonic,
                "an invalid token in a menu body: running it stops with " + fatal_ref(qv::kBadTokenXcute));
          return fail();
        }
        auto e = run_end(q);
        if (!e || *e != *scan) {
          error(q, op.mnemonic,
                "getitem passes over this token otherwise than xcute runs it, so the menu's items are not where "
                "the scan looks for them");
          return fail();
        }
        token(q);
        live = !op.ends_stretch() && !op.has(qv::kStops);
        q = *scan;
      }
    }
  }
}

// A choice list: the template as getrfld reads it, then its entries.
bool Checker::choice(std::size_t p) {
  const std::string choice = mnemonic(static_cast<std::uint8_t>(at(p)));
  if (!qv::holds_bytes(reachable(), p + 1, 2)) {
    error(p, choice, "cut short by the end of the file: " + fatal_ref(qv::kTokenFetch));
    return false;
  }
  const auto head = qv::choice_head(reachable(), p + 1);
  if (!head) {
    error(p, choice, "the title runs off the end of the file: " + fatal_ref(qv::kTokenFetch));
    return false;
  }
  std::vector<qv::Field> fields;
  std::size_t q = head->title_end;
  for (;;) {
    const int t = at(q);
    if (t < 0) {
      error(
          p, choice,
          "the field template has no end token (endchoice) before the end of the file: " + fatal_ref(qv::kTokenFetch));
      return false;
    }
    auto field = qv::template_field(reachable(), q);
    if (!field) {
      if (qv::field_kind(static_cast<std::uint8_t>(t)))
        error(q, choice, "the field is cut short by the end of the file: " + fatal_ref(qv::kTokenFetch));
      else
        error(q, choice,
              "token " + std::to_string(t) + " in the field template: getrfld stops with " +
                  fatal_ref(qv::kBadTokenGetrfld));
      return false;
    }
    if (field->kind == qv::FieldKind::kEnd) break;
    if (fields.empty() && field->kind != qv::FieldKind::kName) {
      error(q, choice,
            "the field template does not begin with a name field: the list stops with " +
                fatal_ref(qv::kBadTokenGetrfld));
      return false;
    }
    if (field->kind == qv::FieldKind::kName && field->width > qv::kMaxWidth)
      warning(
          q, std::string(kNameField),
          "the name field is " + std::to_string(field->width) + " wide, more than " + std::to_string(qv::kMaxWidth));
    if (field->kind == qv::FieldKind::kPatch && field->label == 0)
      warning(q, std::string(kPatchField), "the patch field's label is 0: its patch is never written");
    fields.push_back(*field);
    q += qv::field_bytes(field->kind);
  }
  if (fields.empty()) {
    error(q, choice, "the field template has no name field: the list stops with " + fatal_ref(qv::kBadTokenGetrfld));
    return false;
  }
  const int index = add_node({p, q + 1, static_cast<std::uint8_t>(at(p))});
  cover(p + 1, q + 1, index);
  entries(p, head->entries, fields);
  return true;
}

// The entries of a choice list at DATA, each as its template gives it, up
// to the 1Ah after an entry or the 108th entry; past the 108th, the entries
// that would follow up to a 1Ah are counted, as the list never shows them.
void Checker::entries(std::size_t p, std::size_t data, const std::vector<qv::Field>& fields) {
  std::string shape;
  for (const qv::Field& fl : fields) shape += std::to_string(static_cast<int>(fl.data().kind)) + ":" +
                                              std::to_string(fl.data().n) + "," + std::to_string(fl.width) + ";";
  if (!lists_seen_.insert({data, shape}).second) return;  // told once for every list over the same entries
  if (data >= reach_) {
    error(p, mnemonic(static_cast<std::uint8_t>(at(p))),
          "the entries at " + hex(data) + " lie outside the file: " + fatal_ref(qv::kDataFetch));
    return;
  }
  const qv::Field& name = fields.front();
  std::size_t q = data;
  for (int count = 0;; ++count) {
    const std::size_t start = q;
    bool whole = true;
    for (std::size_t i = 0; i < fields.size() && whole; ++i) {
      auto e = qv::entry_field_end(fields[i].data(), reachable(), q);
      if (!e) {
        whole = false;
        break;
      }
      if (fields[i].data().kind == qv::EntryField::kString && count < qv::kMaxChoices)
        utf8_text(start, std::string(kEntry), q, *e - 1);
      if (i == 0 && count < qv::kMaxChoices) {
        const std::size_t len = *e - 1 - q;
        if (name.width > 0 && len > name.width)
          warning(start, std::string(kEntry),
                  "the name is " + std::to_string(len) + " characters, its field " + std::to_string(name.width) +
                      " wide: the name patch is cut");
        else if (name.width == 0 && len > kNameKeeps)
          warning(
              start, std::string(kEntry),
              "the name is " + std::to_string(len) + " characters: the name patch keeps " + std::to_string(kNameKeeps));
      }
      q = *e;
    }
    if (!whole) {
      if (count < qv::kMaxChoices)
        error(p, mnemonic(static_cast<std::uint8_t>(at(p))),
              "the list of entries at " + hex(data) + " has no end mark (1Ah) after entry " + std::to_string(count) +
                  ": the installer reads on past the end of the file (error " + std::to_string(qv::kDataFetch) + ", " +
                  qv::fatal_text(qv::kDataFetch) + ")");
      return;
    }
    if (count + 1 == qv::kMaxChoices && at(q) != qv::kEndOfText) {
      // the list is complete; see whether more entries follow up to an end mark
      const std::size_t extra = q;
      int more = 0;
      for (std::size_t r = q; more < static_cast<int>(qv::kInsReach);) {  // no more entries than bytes
        bool ok = true;
        for (const qv::Field& fl : fields) {
          auto e = qv::entry_field_end(fl.data(), reachable(), r);
          if (!e) {
            ok = false;
            break;
          }
          r = *e;
        }
        if (!ok) return;
        ++more;
        if (at(r) == qv::kEndOfText) break;
      }
      warning(extra, std::string(kEntry),
              "the list has " + std::to_string(qv::kMaxChoices + more) +
                  " entries; the installer offers "
                  "the first " +
                  std::to_string(qv::kMaxChoices) + " and never this one or those after it");
      return;
    }
    if (count + 1 == qv::kMaxChoices || at(q) == qv::kEndOfText) return;
  }
}

// A text whose bytes hold the UTF-8 form of a character, as a text written
// in a UTF-8 editor and put into the file as it stands does: the PC shows
// those bytes as other characters. Told once for each text, at its first
// such character. Two bytes count only as a letter of the Latin or Cyrillic
// alphabets, as PC texts hold pairs of the same form that are no such
// letters (the box corner and line of "═╗" are CDh BBh, U+037B).
void Checker::utf8_text(std::size_t pos, const std::string& what, std::size_t from, std::size_t to) {
  const std::string_view text = file_.substr(0, to);
  for (std::size_t i = from; i < to && i < reach_; ++i) {
    const auto c = utf8_char(text, i);
    if (!c) continue;
    const char32_t u = c->code;
    const std::size_t more = c->size - 1;
    if (more == 1 && !((u >= 0xA0 && u <= 0x24F) || (u >= 0x400 && u <= 0x4FF))) continue;
    auto byte = [](unsigned b) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%02Xh", b);
      return std::string(buf);
    };
    std::string bytes;
    for (std::size_t k = 0; k <= more; ++k) bytes += (k ? " " : "") + byte(f_[i + k]);
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(u));
    const int pc = pccharset::high_byte_of(u);
    warning(pos, what,
            "the text holds " + bytes + ", the UTF-8 form of " + code + ", which the PC shows as " +
                std::to_string(more + 1) + " other characters; " +
                (pc >= 0 ? "the PC's byte for it is " + byte(static_cast<unsigned>(pc))
                         : std::string("the PC's character set has none")));
    return;
  }
}

void Checker::text_var(const Node& n, std::size_t v) {
  if (v >= static_cast<std::size_t>(kTextVars))
    error(n.pos, mnemonic(n.t),
          "text variable " + std::to_string(v) + " is outside the table (0-" + std::to_string(kTextVars - 1) +
              "): " + fatal_ref(qv::kBadVariable));
}

void Checker::num_var(const Node& n, std::size_t v) {
  if (v >= static_cast<std::size_t>(kNumVars))
    error(n.pos, mnemonic(n.t),
          "numeric variable " + std::to_string(v) + " is outside the table (0-" + std::to_string(kNumVars - 1) +
              "): " + fatal_ref(qv::kBadVariable));
}

// A name table: 8-byte entries up to one whose first byte is a blank.
// An entry that the look-up can never match is told: the answer is folded
// to upper case and its name ends at a "+", and the first of two equal
// entries is the one found.
void Checker::name_table(const Node& n, std::size_t table) {
  if (!tables_seen_.insert(table).second) return;
  std::map<std::string_view, std::size_t> names;
  for (std::size_t q = table;; q += qv::kNameEntryBytes) {
    if (qv::ends_name_table(reachable(), q)) return;
    const auto entry = qv::name_entry(reachable(), q);
    if (!entry) {
      error(n.pos, mnemonic(n.t),
            "the name table at " + hex(table) +
                " has no end (an entry whose first byte is a blank) before the end of the "
                "file: " +
                fatal_ref(qv::kTokenFetch));
      return;
    }
    const std::string_view name = entry->name;
    if (name.find_first_of("abcdefghijklmnopqrstuvwxyz+") != std::string_view::npos)
      warning(q, std::string(kName),
              "the name holds a lower-case letter or a +, which no answer gives (answers are folded to "
              "upper case, and a + ends the name): it is never matched");
    else if (auto [it, fresh] = names.insert({name, q}); !fresh)
      warning(q, std::string(kName), "the name is the same as the one at " + hex(it->second) + ": it is never matched");
  }
}

// The operands of a token against the installer's tables and limits.
void Checker::operands(const Node& n) {
  const auto ops = qv::token_operands(reachable(), n.pos);
  if (!ops) return;  // a menu or a choice list
  const qv::VarRefs vars = qv::variables(reachable(), *ops);
  auto check = [&](const qv::VarRef& v) {
    if (v.table == qv::VarTable::kText)
      text_var(n, v.number);
    else
      num_var(n, v.number);
  };
  auto check_at = [&](std::size_t pos) {
    for (const qv::VarRef& v : vars)
      if (v.pos == pos) check(v);
  };
  // A patch tells its variables among its other findings.
  const qv::OperandAt* patch_op =
      std::find_if(ops->begin(), ops->end(), [](const qv::OperandAt& o) { return o.kind == qv::Operand::kPatch; });
  for (const qv::VarRef& v : vars)
    if (patch_op == ops->end() || v.pos < patch_op->pos || v.pos >= patch_op->end) check(v);
  const qv::Opcode& op = qv::opcode(n.t);
  const std::string m = op.mnemonic;
  for (const qv::OperandAt& o : *ops) {
    switch (o.kind) {
      case qv::Operand::kPatch: {
        const auto patch = qv::patch_operands(reachable(), o.pos);
        check_at(patch->tail);
        if (!patch->from_variable() && patch->count > patch->len)
          warning(n.pos, m,
                  "the patch holds " + std::to_string(patch->count) + " bytes and writes " +
                      std::to_string(patch->len) + " (its len): the rest are cut");
        check_at(patch->label_at);
        if (!patch->label_variable() && patch->label == 0)
          warning(n.pos, m, "the patch's label is 0: it is never written");
        break;
      }
      case qv::Operand::kLine: utf8_text(n.pos, m, o.pos, o.end - 1); break;
      case qv::Operand::kTextSource: {
        const auto source = qv::text_source(reachable(), o.pos);
        if (!source->literal) break;
        utf8_text(n.pos, m, source->text, source->text_end);
        const std::size_t len = source->text_end - source->text;
        if (len > static_cast<std::size_t>(qv::kMaxText))
          warning(n.pos, m,
                  "the text is " + std::to_string(len) + " characters; a text variable keeps " +
                      std::to_string(qv::kMaxText));
        // the text variable set, the operand before
        literals_[(*ops)[0].value].push_back({n.pos, std::string(file_.substr(source->text, len))});
        break;
      }
      case qv::Operand::kRadix:
      case qv::Operand::kShowRadix: {
        const int r = o.value;
        const bool current = o.kind == qv::Operand::kShowRadix;
        if (!qv::valid_radix(r) && !(current && r == qv::kRadixCurrent))
          error(n.pos, m,
                "radix " + std::to_string(r) + " is none of 1 (hexadecimal), 2 (decimal), 3 (characters)" +
                    (current ? ", nor 0 (the current one)" : "") + ": " + fatal_ref(qv::kBadRadix) +
                    " where it is used");
        break;
      }
      case qv::Operand::kWidth: {
        const auto w = static_cast<std::int16_t>(o.value);
        if (w > qv::kMaxWidth)
          error(n.pos, m,
                "the width " + std::to_string(w) + " is above " + std::to_string(qv::kMaxWidth) + ": " +
                    fatal_ref(qv::kTokenFetch));
        else if (w == qv::kMaxWidth)
          warning(n.pos, m,
                  "the width " + std::to_string(qv::kMaxWidth) + " keeps " + std::to_string(qv::kMaxText) +
                      " characters: the last one of the field gives way to the end of the text");
        else if (w < 0)
          warning(n.pos, m, "the width " + std::to_string(w) + " is negative: the text is cut");
        break;
      }
      case qv::Operand::kNames: name_table(n, o.value); break;
      default: break;
    }
  }
}

// Where a path goes from FROM: a token decoded is fine; anything else is
// told once, at the token that goes there.
void Checker::target(const Node& from, std::size_t to, bool fall_through) {
  if (to < reach_ && node_at_[to] >= 0) return;
  const std::string m = mnemonic(from.t);
  if (to >= f_.size()) {
    if (fall_through)
      error(from.pos, m, "the program runs on past the end of the file: " + fatal_ref(qv::kTokenFetch));
    else
      error(from.pos, m,
            "the target " + hex(to) + " lies outside the file (" + std::to_string(f_.size()) +
                " bytes): " + fatal_ref(qv::kTokenFetch));
    return;
  }
  if (to < header_end_) {
    error(from.pos, m, "the target " + hex(to) + " lies inside the header");
    return;
  }
  if (to >= reach_) {
    error(from.pos, m,
          "the program runs on past position FFFFh, which the installer cannot read: " + fatal_ref(qv::kTokenFetch));
    return;
  }
  if (cover_[to] >= 0) {
    const Node& in = nodes_[cover_[to]];
    error(from.pos, m, "the target " + hex(to) + " lies inside the " + mnemonic(in.t) + " at " + hex(in.pos));
    return;
  }
  why_not(to);
}

// Why the walk decoded nothing at P, which a path reaches.
void Checker::why_not(std::size_t p) {
  if (!looked_at_.insert(p).second) return;
  const auto t = static_cast<std::uint8_t>(at(p));
  const qv::Opcode& op = qv::opcode(t);
  if (op.action == qv::Action::kInvalid) {
    error(p, op.mnemonic,
          "token " + std::to_string(t) + " is none the installer runs: " + fatal_ref(qv::kBadTokenXcute));
    return;
  }
  if (op.operands.contains(qv::Operand::kMenu)) {
    menu(p);  // tells what stops it
    return;
  }
  if (op.operands.contains(qv::Operand::kChoice)) {
    choice(p);
    return;
  }
  auto e = run_end(p);
  if (!e) {
    error(p, op.mnemonic, "cut short by the end of the file: " + fatal_ref(qv::kTokenFetch));
    return;
  }
  for (std::size_t q = p + 1; q < *e; ++q) {
    const int owner = node_at_[q] >= 0 ? node_at_[q] : cover_[q];
    if (owner >= 0) {
      const Node& o = nodes_[owner];
      error(p, op.mnemonic, std::string("its operands run into the ") + mnemonic(o.t) + " at " + hex(o.pos) +
                                ": paths through here disagree where tokens begin");
      return;
    }
  }
}

// Strongly connected components of a graph given as adjacency lists, by
// Tarjan's algorithm without recursion; the component of every node.
std::vector<int> components(const std::vector<std::vector<int>>& adj) {
  const int n = static_cast<int>(adj.size());
  std::vector<int> index(n, -1), low(n, 0), comp(n, -1), stack;
  std::vector<bool> on(n, false);
  std::vector<std::pair<int, std::size_t>> work;  // a node and the next of its edges
  int counter = 0, comps = 0;
  for (int s = 0; s < n; ++s) {
    if (index[s] >= 0) continue;
    work.push_back({s, 0});
    index[s] = low[s] = counter++;
    stack.push_back(s);
    on[s] = true;
    while (!work.empty()) {
      auto& [v, i] = work.back();
      if (i < adj[v].size()) {
        const int w = adj[v][i++];
        if (index[w] < 0) {
          index[w] = low[w] = counter++;
          stack.push_back(w);
          on[w] = true;
          work.push_back({w, 0});
        } else if (on[w]) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      const int done = v;
      work.pop_back();
      if (!work.empty()) low[work.back().first] = std::min(low[work.back().first], low[done]);
      if (low[done] == index[done]) {
        for (;;) {
          const int w = stack.back();
          stack.pop_back();
          on[w] = false;
          comp[w] = comps;
          if (w == done) break;
        }
        ++comps;
      }
    }
  }
  return comp;
}

// From which tokens the stretch they stand in can come back: a leave token
// of their own level is reached, through tokens that go on (a call goes on
// when its target comes back; a call that may not be made, when the token
// after it does). A least fixed point, by counting what each token still
// needs, so every node and edge is looked at once.
void Checker::find_returns() {
  const std::size_t count = nodes_.size();
  returns_.assign(count, false);
  std::vector<int> need(count, 1);
  std::vector<std::vector<int>> waiting(count);  // per node: the nodes that need it
  std::vector<int> work;
  for (std::size_t i = 0; i < count; ++i) {
    const Node& n = nodes_[i];
    const auto me = static_cast<int>(i);
    if (qv::opcode(n.t).action == qv::Action::kLeave) {
      returns_[i] = true;
      work.push_back(me);
      continue;
    }
    if (always_calls(n.t)) {
      const int target = n.calls.empty() ? -1 : node(n.calls.front());
      const int next = node(n.end);
      if (target < 0 || next < 0) continue;  // never satisfied
      need[i] = target == next ? 1 : 2;
      waiting[target].push_back(me);
      if (next != target) waiting[next].push_back(me);
      continue;
    }
    for (std::size_t j : n.jumps)
      if (node(j) >= 0) waiting[node(j)].push_back(me);
    if (n.goes_on && node(n.end) >= 0) waiting[node(n.end)].push_back(me);
  }
  while (!work.empty()) {
    const int j = work.back();
    work.pop_back();
    for (int p : waiting[j])
      if (!returns_[p] && --need[p] == 0) {
        returns_[p] = true;
        work.push_back(p);
      }
  }
}

// Whether the token N, when it goes on, reaches the token after it: a call
// only when what it runs can come back (find_returns).
bool Checker::comes_back(const Node& n) const {
  if (!always_calls(n.t)) return true;
  const int target = n.calls.empty() ? -1 : node(n.calls.front());
  return target >= 0 && returns_[target];
}

// A call whose target comes round to the call itself along tokens none of
// which could end the stretch (no leave token, end, conditional jump, menu
// or nested file on the way) nests until the installer gives up.
void Checker::recursion() {
  std::vector<std::vector<int>> adj(nodes_.size());
  auto edge = [&](std::size_t from, std::size_t to) {
    if (to < reach_ && node_at_[to] >= 0) adj[from].push_back(node_at_[to]);
  };
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    const qv::Opcode& op = qv::opcode(n.t);
    if (!n.goes_on && !always_jumps(n.t)) continue;
    if (!n.jumps.empty() && !always_jumps(n.t)) continue;  // a jump that may be taken could leave
    if (op.operands.contains(qv::Operand::kMenu) || op.has(qv::kRunsFile) || op.has(qv::kEndsRun)) continue;
    for (std::size_t c : n.calls) edge(i, c);
    for (std::size_t j : n.jumps) edge(i, j);
    if (n.goes_on && comes_back(n)) edge(i, n.end);
  }
  const std::vector<int> comp = components(adj);
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    if (!always_calls(n.t) || n.calls.empty()) continue;
    const std::size_t to = n.calls.front();
    if (to >= reach_ || node_at_[to] < 0 || comp[node_at_[to]] != comp[i]) continue;
    error(n.pos, mnemonic(n.t),
          "the call comes round to itself with nothing on the way that could end "
          "the stretch: it nests until " +
              fatal_ref(qv::kTooDeep));
  }
}

// Calls nest: the file's top level is one activation of xcute, and each
// call and letter menu body runs one more, up to the installer's bound. Where
// a path of calls from the top can nest past it, the call that goes past is
// told. A call within a cycle of the graph is the recursion check's: it
// counts for nothing here, so the depth is the longest path of calls between
// components, found in one pass over them in topological order (a nested INS
// file starts its own count, which a look at one file cannot know).
void Checker::nesting() {
  const int top = node(header_end_);
  if (top < 0) return;
  const std::size_t count = nodes_.size();
  std::vector<std::vector<int>> level(count), calls(count);  // edges at the same level, and into a stretch
  for (std::size_t i = 0; i < count; ++i) {
    const Node& n = nodes_[i];
    for (std::size_t c : n.calls)
      if (node(c) >= 0) calls[i].push_back(node(c));
    for (std::size_t j : n.jumps)
      if (node(j) >= 0) level[i].push_back(node(j));
    if (n.goes_on && comes_back(n) && node(n.end) >= 0) level[i].push_back(node(n.end));
  }
  std::vector<std::vector<int>> adj = level;
  for (std::size_t i = 0; i < count; ++i) adj[i].insert(adj[i].end(), calls[i].begin(), calls[i].end());
  const std::vector<int> comp = components(adj);
  const int comps = *std::max_element(comp.begin(), comp.end()) + 1;
  std::vector<std::vector<int>> members(comps);
  for (std::size_t i = 0; i < count; ++i) members[comp[i]].push_back(static_cast<int>(i));
  // Components come numbered sinks first: an edge between two of them goes
  // to a lower number, so each is done before any it leads to.
  std::vector<int> depth(comps, 0);  // 0: not reached from the top
  auto raise = [&](int to, int d) { depth[comp[to]] = std::max(depth[comp[to]], d); };
  depth[comp[top]] = 1;
  for (int c = comps - 1; c >= 0; --c) {
    const int d = depth[c];
    if (d == 0) continue;
    for (int v : members[c]) {
      for (int w : level[v]) raise(w, d);
      bool deeper = false;
      for (int w : calls[v]) {
        if (comp[w] == c) continue;
        raise(w, d + 1);
        deeper = true;
      }
      // Along a longest path the depth grows by one call at a time, so every
      // component past the bound lies beyond a call made at the bound itself.
      if (deeper && d == qv::kMaxDepth)
        error(nodes_[v].pos, mnemonic(nodes_[v].t),
              "calls can nest " + std::to_string(d) +
                  " deep here (the top level counting as one), and this one "
                  "runs a stretch past the installer's bound of " +
                  std::to_string(qv::kMaxDepth) + ": " + fatal_ref(qv::kTooDeep));
    }
  }
}

// A loop (a cycle of tokens at one level) on which nothing reads a key or a
// line, nothing can end the program, no call runs anything that does, and
// nothing leads out, runs until the endless-loop bound.
void Checker::loops() {
  const std::size_t count = nodes_.size();
  std::vector<std::vector<int>> level(count), back(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Node& n = nodes_[i];
    auto add = [&](std::size_t to, bool same_level) {
      if (to >= reach_ || node_at_[to] < 0) return;
      const int j = node_at_[to];
      if (same_level) level[i].push_back(j);
      back[j].push_back(static_cast<int>(i));
    };
    for (std::size_t j : n.jumps) add(j, true);
    for (std::size_t c : n.calls) add(c, false);
    if (n.goes_on && comes_back(n)) add(n.end, true);
  }
  // what can reach a token that waits for the user or may end the program
  std::vector<bool> waits(count, false);
  std::vector<int> work;
  for (std::size_t i = 0; i < count; ++i)
    if (waits_for_user(nodes_[i].t)) {
      waits[i] = true;
      work.push_back(static_cast<int>(i));
    }
  while (!work.empty()) {
    const int j = work.back();
    work.pop_back();
    for (int i : back[j])
      if (!waits[i]) {
        waits[i] = true;
        work.push_back(i);
      }
  }
  const std::vector<int> comp = components(level);
  std::vector<int> size(count, 0), first(count, -1);
  std::vector<bool> open(count, false), stays(count, true);
  for (std::size_t i = 0; i < count; ++i) {
    const int c = comp[i];
    ++size[c];
    if (first[c] < 0 || nodes_[i].pos < nodes_[first[c]].pos) first[c] = static_cast<int>(i);
    const Node& n = nodes_[i];
    if (waits_for_user(n.t)) open[c] = true;
    for (std::size_t to : n.calls)
      if (to >= reach_ || node_at_[to] < 0 || waits[node_at_[to]]) open[c] = true;
    for (std::size_t to : n.jumps)
      if (to >= reach_ || node_at_[to] < 0) open[c] = true;
    if (n.goes_on && (n.end >= reach_ || node_at_[n.end] < 0)) open[c] = true;
    for (int j : level[i])
      if (comp[j] != c) stays[c] = false;
  }
  std::vector<std::vector<int>> members(count);
  for (std::size_t i = 0; i < count; ++i) members[comp[i]].push_back(static_cast<int>(i));
  for (std::size_t i = 0; i < count; ++i) {
    const int c = comp[i];
    if (first[c] != static_cast<int>(i) || open[c]) continue;
    const bool cycle = size[c] > 1 || std::find(level[i].begin(), level[i].end(), static_cast<int>(i)) != level[i].end();
    if (!cycle) continue;
    if (stays[c])
      error(nodes_[i].pos, mnemonic(nodes_[i].t),
            "a loop that nothing leads out of and on which nothing reads a key or a line: it runs until " +
                fatal_ref(qv::kEndless));
    else if (tests_stay(members[c], comp, level))
      warning(nodes_[i].pos, mnemonic(nodes_[i].t),
              "a loop on which nothing reads a key or a line, and whose ways out test nothing that it changes: "
              "once it goes round, it runs until " +
                  fatal_ref(qv::kEndless));
  }
}

// Whether the ways out of a loop (its tokens with a successor outside it)
// are all comparisons whose outcome nothing on the loop can change: no
// variable they compare is written there, and nothing is called there.
bool Checker::tests_stay(const std::vector<int>& loop, const std::vector<int>& comp,
                         const std::vector<std::vector<int>>& level) const {
  std::array<bool, kNumVars> changed{};
  for (int i : loop) {
    const Node& n = nodes_[i];
    if (!n.calls.empty()) return false;  // what a called stretch changes is not looked into
    for (int v = qv::kFirstFlag; v <= qv::kLastFlag; ++v)
      if (qv::opcode(n.t).sets_flag(v)) changed[v] = true;
    const auto ops = qv::token_operands(reachable(), n.pos);
    if (!ops) continue;
    for (const qv::VarRef& v : qv::variables(reachable(), *ops))
      if (v.sets && v.table == qv::VarTable::kNumeric && v.number < static_cast<unsigned>(kNumVars))
        changed[v.number] = true;
  }
  for (int i : loop) {
    const Node& n = nodes_[i];
    const bool way_out = std::any_of(level[i].begin(), level[i].end(), [&](int j) { return comp[j] != comp[i]; });
    if (!way_out) continue;
    // a way out that a comparison takes, of which nothing on the loop changes what it compares
    const qv::Opcode& op = qv::opcode(n.t);
    if (!op.operands.contains(qv::Operand::kRelation) || !op.operands.contains(qv::Operand::kJump)) return false;
    const auto ops = qv::token_operands(reachable(), n.pos);
    for (const qv::VarRef& v : qv::variables(reachable(), *ops))
      if (v.number >= static_cast<unsigned>(kNumVars) || changed[v.number]) return false;
  }
  return true;
}

// A name the installer refuses as a nested INS file: over 15 characters, or
// one that names no file of a drive.
std::optional<std::string> refused_name(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name.size() > kInsNameKeeps) return "it is longer than " + std::to_string(kInsNameKeeps) + " characters";
  switch (qvkit::drive_name(name).refusal) {
    case qvkit::NameRefusal::kNone: return std::nullopt;
    case qvkit::NameRefusal::kBadDrive:
      return std::string("its drive is none of ") + qvkit::kFirstDrive + ": to " + qvkit::kLastDrive + ":";
    case qvkit::NameRefusal::kNoName: return "it names no file after its drive";
    case qvkit::NameRefusal::kDirectory: return "it is . or ..";
    case qvkit::NameRefusal::kSeparator: return "it holds / or \\";
  }
  return std::nullopt;
}

// Every literal that a reachable settext puts in a text variable that a
// dofile takes its name from; a refused one is told at the dofile (the
// first such literal of that variable).
void Checker::nested_names() {
  std::map<std::size_t, std::string> refused;  // text variable: what is told of its first refused literal
  for (const auto& [v, sets] : literals_)
    for (const auto& [pos, name] : sets)
      if (auto why = refused_name(name)) {
        refused[v] = "text " + std::to_string(v) + " may hold \"" + name + "\" (settext at " + hex(pos) +
                     "), which the installer refuses as an INS file name (" + *why + "): " + fatal_ref(qv::kDofile);
        break;
      }
  for (const Node& n : nodes_) {
    if (!qv::opcode(n.t).has(qv::kRunsFile)) continue;
    const auto ops = qv::token_operands(reachable(), n.pos);
    auto it = refused.find((*ops)[0].value);
    if (it != refused.end()) error(n.pos, mnemonic(n.t), it->second);
  }
}

std::vector<Finding> Checker::run() {
  auto header = qv::ins_header(reachable());
  if (!header) {
    error(0, std::string(kHeader),
          "the file does not begin with a header (a text block, the byte 1Ah and the version word): "
          "the installer refuses it");
    return out_;
  }
  if (!header->current()) {
    error(header->text_end, std::string(kHeader),
          "the version word is " + std::to_string(header->version) + ", not " + std::to_string(qv::kInsVersion) +
              ": the installer refuses the file (Version mismatch in INS file.)");
    return out_;
  }
  header_end_ = header->end;
  utf8_text(0, std::string(kHeader), 0, header->text_end);
  if (header->end >= reach_) {
    error(header->end, std::string(kHeader), "no token follows the header: " + fatal_ref(qv::kTokenFetch));
    return out_;
  }
  for (const auto& [start, end] : qv::decoded_program(qv::ins_bytes(file_))) {
    const qv::Opcode& op = qv::opcode(static_cast<std::uint8_t>(at(start)));
    if (op.operands.contains(qv::Operand::kMenu))
      menu(start);
    else if (op.operands.contains(qv::Operand::kChoice))
      choice(start);
    else
      token(start);
  }
  const std::size_t decoded = nodes_.size();
  if (node_at_[header->end] < 0) why_not(header->end);
  for (std::size_t i = 0; i < decoded; ++i) {
    const Node n = nodes_[i];
    operands(n);
    for (std::size_t j : n.jumps) target(n, j, false);
    for (std::size_t c : n.calls) target(n, c, false);
    if (n.goes_on) target(n, n.end, true);
  }
  find_returns();
  recursion();
  nesting();
  loops();
  nested_names();
  std::stable_sort(out_.begin(), out_.end(), [](const Finding& x, const Finding& y) { return x.pos < y.pos; });
  out_.erase(std::unique(out_.begin(), out_.end(),
                         [](const Finding& x, const Finding& y) {
                           return x.pos == y.pos && x.message == y.message && x.what == y.what;
                         }),
             out_.end());
  return out_;
}

}  // namespace

std::vector<Finding> check(std::string_view file) { return Checker(file).run(); }

std::string finding_line(std::string_view name, const Finding& finding) {
  char pos[24];
  std::snprintf(pos, sizeof pos, "%04zX", finding.pos);
  return std::string(name) + ": " + pos + ": " + (finding.error ? "error: " : "warning: ") + finding.what + ": " +
         finding.message;
}

}  // namespace ins
