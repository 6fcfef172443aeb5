// The assembler reads the text form line by line and emits the bytes at once;
// words that name labels are filled in at the end, when every label is
// known. Besides the form itself it checks what would make the installer
// stop or go astray on the file: a letter menu holding a token that the menu
// scan stops at or passes over wrongly, an item without a key, a choice
// list's template without its name field, entries that do not fit their
// list's template, and the header anywhere but at the start.
#include "ins_asm.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>

#include "common/pc_charset.h"
#include "format/ins_format.h"
#include "format/opcodes.h"
#include "ins_text.h"

namespace ins {

namespace {

// lex sorts a line into these tokens. run takes a leading identifier and colon as a label and the
// next identifier as the mnemonic, and groups the rest into operands at the commas. statement then
// hands them to token or directive, which append the bytes to out_; words that name labels wait as
// fixups for finish.
enum class Kind { kIdent, kNumber, kString, kComma, kColon };

// A character in single quotes is a kNumber too: 'A' has the value 65, and its text keeps the
// quoted source for messages.
struct Tok {
  Kind kind;
  std::string text;  // identifier, number as written, or the bytes of a string
  long long value = 0;
};

// Text of the file as an error message shows it: printable characters as
// they stand, every other byte as \xHH, so that no byte of a damaged text
// reaches the terminal or cuts the message short.
std::string visible(std::string_view s) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A token as an error message names it.
std::string shown(const Tok& t) { return t.kind == Kind::kString ? quote(t.text) : t.text; }

// The operands of a statement, split at the commas: each one a short run of
// tokens (a number, a string, a label, or a word and a string).
using Operand = std::vector<Tok>;

// What an entry's or a template's field holds, for matching the two.
using Field = qv::EntryField;

// The record of one mnemonic line, kept in file order. finish walks these from the label of a
// choice list to compare its entries with the template, so the order and the indexes must stay as
// statement() made them.
struct Statement {
  int line;
  bool entry = false;
  std::vector<Field> fields;  // of an entry
};

// pos is the size of the output when the label was met. statement is the index that the next
// statement will get, so it equals the size of the list when no statement follows the label.
struct Label {
  std::size_t pos;
  int line;
  std::size_t statement;  // index of the statement that follows it
};

// Two zero bytes stand at position at in the output until finish writes the label's position over
// them.
struct Fixup {
  std::size_t at;
  std::string label;
  int line;
};

// A name for a number that an equ statement defines.
struct Constant {
  long long value;
  int line;
};

// Collected from the choice token up to endchoice, then kept for the check in finish. data stays
// empty when the position is given as a number, and the entries of such a list are not compared.
struct Choice {
  int line;
  std::string data;  // label of the entries, if one is named
  std::vector<Field> fields;
  bool named = false;  // the first field is the name field
};

bool ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
// Gives 0 to 15, or -1 for any other character. number() uses it for decimal digits as well and
// compares the result with its base.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Holds the state of one pass over one text; assemble makes a new object for each. An error does
// not stop the pass: it is recorded, often with zeros put in place of the bad operand, so that one
// run reports as many errors as it can. run hands out no bytes once there is an error.
class Assembler {
 public:
  Assembly run(std::string_view text);

 private:
  void error(std::string message) { errors_.push_back({line_, std::move(message)}); }
  // An error at the character at P of the line.
  void error_at(const char* p, std::string message) {
    errors_.push_back({line_, std::move(message), column_of(p)});
  }
  int column_of(const char* p) const;
  bool pc_character(std::string_view s, std::size_t& i, std::string& out);
  bool lex(std::string_view s, std::vector<Tok>& toks);
  std::optional<long long> number(std::string_view s);
  bool escape(std::string_view s, std::size_t& i, std::string& out);
  void statement(const std::string& mnem, const std::vector<Operand>& ops);
  void token(std::uint8_t t, const std::string& mnem, const std::vector<Operand>& ops);
  void directive(const std::string& mnem, const std::vector<Operand>& ops);
  void fixed(std::uint8_t t, const std::vector<Operand>& ops);
  void finish();

  // Operand readers: false (with the error reported) when the operand does
  // not fit.
  bool arity(const std::string& mnem, const std::vector<Operand>& ops, std::size_t want);
  std::optional<std::uint8_t> byte(const Operand& op);
  bool put_word(const Operand& op);  // emits it, or a fixup for a label
  // The value of NAME: one of the text form's names of numbers, or an equ's.
  std::optional<long long> constant(const std::string& name) const;
  // A number, or a name of one, as the single token of OP.
  std::optional<long long> number_of(const Operand& op) const;
  void equ(const std::vector<Operand>& ops);
  std::optional<std::string> text_of(const Operand& op, bool no_nul, const char* what);
  bool block(const std::vector<Operand>& ops, std::size_t from);

  void emit(int b) { out_.push_back(static_cast<char>(static_cast<std::uint8_t>(b))); }
  void emit_word(unsigned w) {
    emit(static_cast<int>(w & 0xFF));
    emit(static_cast<int>((w >> 8) & 0xFF));
  }

  // The line that error() puts on a message. Checks that concern an earlier line set it to that
  // line first; those made in mid-pass must restore it afterwards, because run just counts it up.
  int line_ = 0;
  // column_of compares pointers with this view, so what error_at receives must point into the same
  // text. That holds for the shortened view that run gives to lex, which shares the buffer.
  std::string_view line_text_;  // the line being read, whole
  std::string out_;
  std::vector<AsmError> errors_;
  std::map<std::string, Label> labels_;
  std::map<std::string, Constant> constants_;
  std::vector<Fixup> fixups_;
  std::vector<Statement> statements_;
  // Used as a stack: a menu pushes its line, a menuend pops one. While it is not empty, the
  // statements read belong to a letter menu and the stricter rules of token() and directive()
  // apply.
  std::vector<int> menus_;                // lines of the letter menus still open
  std::optional<Choice> template_;        // the choice list whose template is open
  std::vector<Choice> choices_;
};

// Takes the sign off first, then the mark of the base, then reads digits. "1Bh" loses its h and
// gives 1 * 16 + 11 = 27; "1B" without the h fails, because B counts 11 and is not below base 10.
std::optional<long long> Assembler::number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() > 1 && (s.back() == 'h' || s.back() == 'H')) {
    base = 16;
    s.remove_suffix(1);
  }
  // Ten digits at most keep v from overflowing, since even FFFFFFFFFF lies below 2^40. Whether the
  // value fits a byte or a word is left to the callers.
  if (s.empty() || s.size() > 10) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    int d = hex_digit(c);
    if (d < 0 || d >= base) return std::nullopt;
    v = v * base + d;
  }
  return negative ? -v : v;
}

// One escape after a backslash at S[I]; I is left on its last character.
bool Assembler::escape(std::string_view s, std::size_t& i, std::string& out) {
  if (++i >= s.size()) return false;
  switch (s[i]) {
    case '\\': out += '\\'; return true;
    case '"': out += '"'; return true;
    case '\'': out += '\''; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'x': {
      if (i + 2 >= s.size()) return false;
      int hi = hex_digit(s[i + 1]);
      int lo = hex_digit(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
      return true;
    }
    default:
      return false;
  }
}

// The column of P in the line, in characters from 1: every byte that does
// not continue a UTF-8 character counts one.
int Assembler::column_of(const char* p) const {
  int column = 1;
  for (const char* q = line_text_.data(); q < p; ++q)
    if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) ++column;
  return column;
}

// The UTF-8 character at S[I] (its first byte 80h or above) as the byte of
// the PC character set that has its shape; I is left on its last byte. False,
// with the error told at its column, for bytes that are not UTF-8 and for a
// character that the set lacks.
bool Assembler::pc_character(std::string_view s, std::size_t& i, std::string& out) {
  const auto c = utf8_char(s, i);
  if (!c) {
    error_at(&s[i], "the byte " + hex_byte(static_cast<unsigned char>(s[i])) +
                        " is not UTF-8: write a byte of the PC set as \\x and two hex digits");
    return false;
  }
  const int b = pccharset::high_byte_of(c->code);
  if (b < 0) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c->code));
    error_at(&s[i], std::string(code) + " is not a character of the PC set (its bytes 80h-FFh): write a byte as \\x "
                                        "and two hex digits");
    return false;
  }
  out += static_cast<char>(b);
  i += c->size - 1;
  return true;
}

// Gives false once it has reported an error, and run then skips the whole line, so a label on it
// is not recorded. A carriage return counts as a blank, which lets lines ending in CR LF through.
// An empty line or a lone comment succeeds with no tokens.
bool Assembler::lex(std::string_view s, std::vector<Tok>& toks) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == ';') {
      break;
    } else if (c == ',') {
      toks.push_back({Kind::kComma, ",", 0});
      ++i;
    } else if (c == ':') {
      toks.push_back({Kind::kColon, ":", 0});
      ++i;
    } else if (ident_start(c)) {
      std::size_t j = i;
      while (j < s.size() && ident_char(s[j])) ++j;
      toks.push_back({Kind::kIdent, std::string(s.substr(i, j - i)), 0});
      i = j;
    } else if (digit(c) || (c == '-' && i + 1 < s.size() && digit(s[i + 1]))) {
      // A number begins with a digit, so a hexadecimal one that would begin with a letter needs a
      // leading zero: 0FFh is 255, while FFh is read as an identifier. Letters and digits are
      // taken in one run, which makes 12xy a single bad number and not a number followed by a
      // name.
      std::size_t j = i + 1;
      while (j < s.size() && ident_char(s[j])) ++j;
      std::string_view text = s.substr(i, j - i);
      auto v = number(text);
      if (!v) {
        error("not a number: " + std::string(text) + " (decimal, or hexadecimal as 1Bh or 0x1B)");
        return false;
      }
      toks.push_back({Kind::kNumber, std::string(text), *v});
      i = j;
    } else if (c == '"' || c == '\'') {
      std::string bytes;
      std::size_t j = i + 1;
      // Runs to the same quote that opened the string, so the other kind may stand inside without
      // a backslash, and a semicolon here is text. Both helpers leave j on the last byte they
      // used.
      for (; j < s.size() && s[j] != c; ++j) {
        if (static_cast<unsigned char>(s[j]) >= 0x80) {
          if (!pc_character(s, j, bytes)) return false;
        } else if (s[j] != '\\') {
          bytes += s[j];
        } else if (!escape(s, j, bytes)) {
          error("unknown escape in a string: use \\\\, \\\", \\', \\n, \\r, \\t or \\x and two hex digits");
          return false;
        }
      }
      if (j >= s.size()) {
        error(c == '"' ? "string without its closing \"" : "character without its closing '");
        return false;
      }
      if (c == '"') {
        toks.push_back({Kind::kString, bytes, 0});
      } else {
        // The count is taken after escapes and PC characters are converted: '\n' and '\x1B' are
        // one byte and pass, '' and 'ab' do not.
        if (bytes.size() != 1) {
          error("a character in single quotes is one byte");
          return false;
        }
        toks.push_back({Kind::kNumber, visible(s.substr(i, j + 1 - i)), static_cast<unsigned char>(bytes[0])});
      }
      i = j + 1;
    } else {
      error("unexpected character '" + visible(std::string_view(&s[i], 1)) + "'");
      return false;
    }
  }
  return true;
}

bool Assembler::arity(const std::string& mnem, const std::vector<Operand>& ops, std::size_t want) {
  if (ops.size() == want) return true;
  error(mnem + " takes " + std::to_string(want) + " operand" + (want == 1 ? "" : "s") + ", not " +
        std::to_string(ops.size()));
  return false;
}

// equ refuses the names that named_value knows, so a name found in one place is not hidden by
// another value in the other.
std::optional<long long> Assembler::constant(const std::string& name) const {
  if (const auto v = qv::named_value(name)) return *v;
  if (auto it = constants_.find(name); it != constants_.end()) return it->second.value;
  return std::nullopt;
}

// Gives nothing for a string, for several tokens and for a name that is not known yet. put_word
// takes that last case as a label, byte as an error.
std::optional<long long> Assembler::number_of(const Operand& op) const {
  if (op.size() != 1) return std::nullopt;
  if (op[0].kind == Kind::kNumber) return op[0].value;
  if (op[0].kind == Kind::kIdent) return constant(op[0].text);
  return std::nullopt;
}

// Reports the error itself, so callers just choose a substitute or give up. A label cannot serve
// here, because its position needs a word. For a constant out of range the message adds its value,
// as in WIDTH (300).
std::optional<std::uint8_t> Assembler::byte(const Operand& op) {
  const auto v = number_of(op);
  if (v && *v >= 0 && *v <= 255) return static_cast<std::uint8_t>(*v);
  std::string what = op.empty() ? std::string("nothing") : shown(op[0]);
  if (v && op[0].kind == Kind::kIdent) what += " (" + std::to_string(*v) + ")";
  error("expected a byte (0 to 255), not " + what);
  return std::nullopt;
}

// Emits two bytes in every case, even for an operand it refuses, so callers need not fill in
// zeros. A negative number is stored as its low 16 bits: -2 becomes FFFEh, written as FE FF.
bool Assembler::put_word(const Operand& op) {
  const auto v = number_of(op);
  if (v && *v >= -32768 && *v <= 65535) {
    emit_word(static_cast<unsigned>(*v) & 0xFFFFu);
    return true;
  }
  // A name without a value is taken for a label, which may be defined further down. The position
  // is recorded before the zeros go out, so that it points at the first of them.
  if (op.size() == 1 && op[0].kind == Kind::kIdent && !v) {
    fixups_.push_back({out_.size(), op[0].text, line_});
    emit_word(0);
    return true;
  }
  error("expected a word (-32768 to 65535) or a label, not " + (op.empty() ? std::string("nothing") : shown(op[0])));
  emit_word(0);
  return false;
}

// no_nul is for strings that a 0 ends in the output, where a 0 inside would cut them short and
// turn the rest into something else. The parameter what opens the message or completes it.
std::optional<std::string> Assembler::text_of(const Operand& op, bool no_nul, const char* what) {
  if (op.size() != 1 || op[0].kind != Kind::kString) {
    error(std::string("expected ") + what + " in double quotes");
    return std::nullopt;
  }
  if (no_nul && op[0].text.find('\0') != std::string::npos) {
    error(std::string(what) + " may not hold a 0 byte: the 0 ends it");
    return std::nullopt;
  }
  return op[0].text;
}

// The operands from FROM on as the lines of a text block.
bool Assembler::block(const std::vector<Operand>& ops, std::size_t from) {
  if (from >= ops.size()) {
    error("expected a text block: one or more lines in double quotes");
    return false;
  }
  // The lines "A" and "B" give A, 0, kLineBreak, B, 0. Nothing is written to mark the end of the
  // block; the header adds its own end mark after the call.
  for (std::size_t i = from; i < ops.size(); ++i) {
    auto s = text_of(ops[i], true, "a line of a text block");
    if (!s) return false;
    if (i > from) emit(qv::kLineBreak);
    out_ += *s;
    emit(0);
  }
  return true;
}

// The opcode table decides how many operands there are and how wide each one is. A bad operand
// still takes its full width, so the bytes after it keep their places.
void Assembler::fixed(std::uint8_t t, const std::vector<Operand>& ops) {
  const qv::Opcode& op = qv::opcode(t);
  const qv::Operands& layout = op.operands;
  if (ops.size() != layout.size()) {
    error(std::string(op.mnemonic) + " takes " + std::to_string(layout.size()) + " operand" +
          (layout.size() == 1 ? "" : "s") + ", not " + std::to_string(ops.size()) + " (" + effect_line(op) + ")");
    return;
  }
  emit(t);
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (qv::operand_bytes(layout[i]) == 1u) {
      auto b = byte(ops[i]);
      emit(b ? *b : 0);
    } else {
      put_word(ops[i]);
    }
  }
}

// Picks the form of the statement by the token's shape first, then by a special operand in its
// layout; what is left goes to fixed(). A new kind of variable-length operand therefore needs its
// own branch before the last one, or fixed() will read it as a plain word or byte.
void Assembler::token(std::uint8_t t, const std::string& mnem, const std::vector<Operand>& ops) {
  const qv::Opcode& op = qv::opcode(t);
  const qv::Operands& layout = op.operands;
  if (!menus_.empty() && op.shape == qv::Shape::kBad) {
    error(mnem + " may not stand in a letter menu: the menu scan stops at it (reach it through a call)");
    return;
  }
  if (op.shape == qv::Shape::kMenu) {
    emit(t);
    if (!block(ops, 0)) return;
    // Pushed after the text block was accepted; the line is kept so that finish can point at a
    // menu left open.
    menus_.push_back(line_);
  } else if (op.shape == qv::Shape::kItem) {
    if (ops.empty() && !menus_.empty()) {
      error("an item of a letter menu needs its text");
      return;
    }
    if (!ops.empty() && menus_.empty()) {
      error("an item with its text stands only in a letter menu");
      return;
    }
    if (!ops.empty()) {
      // The first line is looked at before the token goes out, since its key decides whether the
      // item is valid. block() then reads the same operand again to emit it.
      auto first = text_of(ops[0], true, "a line of a text block");
      if (!first) return;
      if (!qv::has_item_key(*first)) {
        error("the first line of an item needs its key: a character other than a blank");
        return;
      }
    }
    emit(t);
    if (!ops.empty()) block(ops, 0);
  } else if (op.shape == qv::Shape::kMenuEnd) {
    if (!arity(mnem, ops, 0)) return;
    emit(t);
    // menuend is accepted outside a letter menu too, so the stack may be empty here, and pop_back
    // on an empty vector is undefined.
    if (!menus_.empty()) menus_.pop_back();
  } else if (layout.contains(qv::Operand::kChoice)) {
    if (ops.size() < 2) {
      error(mnem + " takes the position of its entries and a title");
      return;
    }
    emit(t);
    Choice c{line_, {}, {}};
    // The name is kept besides the fixup that put_word makes: the fixup fills in the position,
    // while this one leads finish to the entries. If it is the name of a constant, finish finds no
    // label for it and skips the comparison.
    if (ops[0].size() == 1 && ops[0][0].kind == Kind::kIdent) c.data = ops[0][0].text;
    put_word(ops[0]);
    block(ops, 1);
    // Opens the template even when the title was bad, so that the field lines after it are not
    // reported as standing outside a template.
    template_ = c;
  } else if (layout.contains(qv::Operand::kTextSource)) {
    // The short form: V and "text" give the token, V, kLiteralText, the characters and a closing
    // 0. Both operands are read before anything is emitted, so one pass reports errors in both.
    if (ops.size() == 2) {
      auto v = byte(ops[0]);
      auto s = text_of(ops[1], true, "the text");
      if (!v || !s) return;
      emit(t);
      emit(*v);
      emit(qv::kLiteralText);
      out_ += *s;
      emit(0);
    } else if (ops.size() == 4) {
      // All four bytes are read first, because the second decides whether this form is allowed at
      // all, and in a letter menu the third and fourth do.
      std::uint8_t b[4];
      for (std::size_t i = 0; i < 4; ++i) {
        auto v = byte(ops[i]);
        if (!v) return;
        b[i] = *v;
      }
      if (b[1] == qv::kLiteralText) {
        error(mnem + " with 1 as its second byte takes its text as a string: " + mnem + " V, \"text\"");
        return;
      }
      if (!menus_.empty() && (b[2] == 0 || b[3] != 0)) {
        error("in a letter menu the copy form of " + mnem +
              " needs a source other than 0 and a 0 last: the menu scan reads them as a line");
        return;
      }
      emit(t);
      for (std::uint8_t x : b) emit(x);
    } else {
      error(mnem + " takes V and a string, or V M S X");
    }
  } else if (layout.contains(qv::Operand::kPatch)) {
    if (ops.size() < 4) {
      error(mnem + " takes format, label, len, fileno, then kind and variable or the bytes");
      return;
    }
    // The format comes first because it decides what follows the four fixed operands. Without it
    // the rest cannot be read, so a bad format ends the statement, while a bad len or fileno is
    // replaced by 0.
    auto format = byte(ops[0]);
    if (!format) return;
    emit(t);
    emit(*format);
    put_word(ops[1]);
    auto len = byte(ops[2]);
    auto fileno = byte(ops[3]);
    emit(len ? *len : 0);
    emit(fileno ? *fileno : 0);
    if (qv::patch_from_variable(*format)) {
      if (!arity(mnem + " with bit 0 of its format set", ops, 6)) return;
      auto kind = byte(ops[4]);
      auto var = byte(ops[5]);
      emit(kind ? *kind : 0);
      emit(var ? *var : 0);
    } else {
      // Strings and single bytes may be mixed: "AB", 0Dh is collected as three bytes and written
      // as the count 3, then 41h, 42h, 0Dh. The count stands before the bytes, so they are
      // gathered before any is emitted.
      std::string bytes;
      for (std::size_t i = 4; i < ops.size(); ++i) {
        if (ops[i].size() == 1 && ops[i][0].kind == Kind::kString) {
          bytes += ops[i][0].text;
        } else if (auto b = byte(ops[i])) {
          bytes += static_cast<char>(*b);
        }
      }
      if (bytes.size() > qv::kMaxPatchBytes) {
        error(mnem + " holds at most " + std::to_string(qv::kMaxPatchBytes) + " bytes");
        return;
      }
      emit(static_cast<int>(bytes.size()));
      out_ += bytes;
    }
  } else if (layout.contains(qv::Operand::kLine)) {
    if (!arity(mnem, ops, 1)) return;
    auto s = text_of(ops[0], true, "the line");
    if (!s) return;
    emit(t);
    out_ += *s;
    emit(0);
  } else {
    fixed(t, ops);
  }
}

// equ NAME VALUE (or equ NAME, VALUE): NAME stands for VALUE, a word, in
// the lines after it, wherever a number may.
void Assembler::equ(const std::vector<Operand>& ops) {
  // Without a comma the name and the value arrive as one operand of two tokens, with a comma as
  // two operands of one token. Both spellings end in the same two pointers, and anything else
  // leaves them null.
  const Tok* name = nullptr;
  const Tok* value = nullptr;
  if (ops.size() == 1 && ops[0].size() == 2) {
    name = &ops[0][0];
    value = &ops[0][1];
  } else if (ops.size() == 2 && ops[0].size() == 1 && ops[1].size() == 1) {
    name = &ops[0][0];
    value = &ops[1][0];
  }
  if (!name || name->kind != Kind::kIdent) {
    error("equ takes a name and a number: equ NAME VALUE");
    return;
  }
  if (qv::named_value(name->text)) {
    error(name->text + " is a name of the text form already");
    return;
  }
  if (auto it = constants_.find(name->text); it != constants_.end()) {
    error(name->text + " is defined twice, first on line " + std::to_string(it->second.line));
    return;
  }
  if (auto it = labels_.find(name->text); it != labels_.end()) {
    error(name->text + " is a label, defined on line " + std::to_string(it->second.line));
    return;
  }
  // A name as the value is looked up at once, so it must be defined above this line, and constants
  // cannot refer to each other in a circle.
  const auto v = value->kind == Kind::kIdent    ? constant(value->text)
                 : value->kind == Kind::kNumber ? std::optional<long long>(value->value)
                                                : std::nullopt;
  if (!v || *v < -32768 || *v > 65535) {
    error("equ takes a number from -32768 to 65535, not " + shown(*value));
    return;
  }
  constants_[name->text] = {*v, line_};
}

void Assembler::directive(const std::string& mnem, const std::vector<Operand>& ops) {
  if (mnem == kEqu) {
    equ(ops);
    return;
  }
  if (mnem == kNameField || mnem == kPatchField || mnem == kTextField || mnem == kEndChoice) {
    if (!template_) {
      error(mnem + " stands only in the template of a choice list");
      return;
    }
    // Each field goes out as its kind byte followed by its operands, and is noted in template_ at
    // the same time. finish compares the notes with the entries, so a new field must do both.
    if (mnem == kNameField) {
      if (!arity(mnem, ops, 3)) return;
      emit(static_cast<int>(qv::FieldKind::kName));
      put_word(ops[0]);
      for (std::size_t i = 1; i < 3; ++i) emit(byte(ops[i]).value_or(0));
      // Tested before the field is added, so that just a namefield in first place counts.
      if (template_->fields.empty()) template_->named = true;
      template_->fields.push_back(qv::Field{qv::FieldKind::kName}.data());
    } else if (mnem == kPatchField) {
      if (!arity(mnem, ops, 4)) return;
      emit(static_cast<int>(qv::FieldKind::kPatch));
      put_word(ops[0]);
      for (std::size_t i = 1; i < 3; ++i) emit(byte(ops[i]).value_or(0));
      qv::Field field{qv::FieldKind::kPatch};
      field.n = byte(ops[3]).value_or(0);
      emit(field.n);
      template_->fields.push_back(field.data());
    } else if (mnem == kTextField) {
      if (!arity(mnem, ops, 0)) return;
      emit(static_cast<int>(qv::FieldKind::kText));
      template_->fields.push_back(qv::Field{qv::FieldKind::kText}.data());
    } else {
      if (!arity(mnem, ops, 0)) return;
      emit(static_cast<int>(qv::FieldKind::kEnd));
      if (!template_->named) {
        // The error belongs to the line where the choice list began, so line_ is lent to it and
        // put back for the rest of the pass.
        const int at = line_;
        line_ = template_->line;
        error("the template of a choice list begins with its namefield");
        line_ = at;
      }
      choices_.push_back(*template_);
      template_.reset();
    }
    return;
  }

  // equ and the statements of a template have returned by now, so an equ may stand between the
  // items of a menu while the directives below may not.
  if (!menus_.empty()) {
    error(mnem + " may not stand in a letter menu: a menu holds tokens only");
    return;
  }
  if (mnem == kHeader) {
    // The test is on bytes, not on statements: labels and equ lines write none and may come before
    // the header.
    if (!out_.empty()) {
      error("the header stands at the start of the file");
      return;
    }
    if (!block(ops, 0)) return;
    emit(qv::kEndOfText);
    emit_word(qv::kInsVersion);
  } else if (mnem == kEntry) {
    // statement() added this record just before the call. The entry mark is set before the
    // operands are read, so an entry with an error still counts as part of its list.
    Statement& st = statements_.back();
    st.entry = true;
    if (ops.empty()) {
      error("an entry begins with its name");
      return;
    }
    auto name = text_of(ops[0], true, "the name");
    if (!name) return;
    // The fields are gathered here and reach out_ together once the last one has passed, so an
    // entry with a bad field writes nothing.
    std::string bytes = *name + '\0';
    st.fields.push_back({Field::kString});
    for (std::size_t i = 1; i < ops.size(); ++i) {
      const Operand& op = ops[i];
      if (op.size() != 2 || op[0].kind != Kind::kIdent || op[1].kind != Kind::kString ||
          (op[0].text != kText && op[0].text != kBytes && op[0].text != kCounted)) {
        error("a field of an entry is text, bytes or counted, followed by a string");
        return;
      }
      const std::string& s = op[1].text;
      if (op[0].text == kText) {
        if (s.find('\0') != std::string::npos) {
          error("a text field may not hold a 0 byte: the 0 ends it");
          return;
        }
        bytes += s + '\0';
        st.fields.push_back({Field::kString});
      } else if (s.size() > 255 || (op[0].text == kBytes && s.empty())) {
        error(std::string(op[0].text) + " holds 1 to 255 bytes" + (op[0].text == kCounted ? " (0 for counted)" : ""));
        return;
      } else if (op[0].text == kBytes) {
        bytes += s;
        // The length is part of this field's description because nothing in the entry's bytes
        // tells it. Text ends with a 0 and counted data begins with its size, so two entries may
        // differ in those lengths and still fit the same template.
        st.fields.push_back({Field::kBytes, s.size()});
      } else {
        bytes += static_cast<char>(s.size());
        bytes += s;
        st.fields.push_back({Field::kCounted});
      }
    }
    out_ += bytes;
  } else if (mnem == kListEnd) {
    if (arity(mnem, ops, 0)) emit(qv::kEndOfText);
  } else if (mnem == kName) {
    if (!arity(mnem, ops, 2)) return;
    auto name = text_of(ops[0], false, "the name");
    if (!name) return;
    // A leading blank would read as the end of the table, because kNameTableEnd is the first byte
    // that a reader of the table would test. The length limit keeps the subtraction below from
    // wrapping around.
    if (name->empty() || name->size() > qv::kNameBytes || (*name)[0] == qv::kNameTableEnd) {
      error("a name of a name table has 1 to 6 bytes and does not begin with a blank (a blank ends the table)");
      return;
    }
    // Each row has a fixed width: with 6 name bytes, "AB" gets four blanks and then its word.
    out_ += *name + std::string(qv::kNameBytes - name->size(), ' ');
    put_word(ops[1]);
  } else if (mnem == kEndNames) {
    if (arity(mnem, ops, 0)) emit(qv::kNameTableEnd);
  } else if (mnem == kDb) {
    if (ops.empty()) error("db takes bytes or strings");
    // Strings go out as they are, with no 0 added, so a text that needs one must list it: "text",
    // 0.
    for (const Operand& op : ops) {
      if (op.size() == 1 && op[0].kind == Kind::kString)
        out_ += op[0].text;
      else
        emit(byte(op).value_or(0));
    }
  } else if (mnem == kDw) {
    if (ops.empty()) error("dw takes words or labels");
    for (const Operand& op : ops) put_word(op);
  } else {
    error("unknown mnemonic " + mnem);
  }
}

void Assembler::statement(const std::string& mnem, const std::vector<Operand>& ops) {
  const bool field =
      mnem == kNameField || mnem == kPatchField || mnem == kTextField || mnem == kEndChoice || mnem == kEqu;
  // An open template may hold its own field statements and equ lines. Anything else means that its
  // endchoice is missing, which is reported at the line of the choice list; the reset keeps the
  // following lines from reporting it again.
  if (template_ && !field) {
    const int at = line_;
    line_ = template_->line;
    error("the template of this choice list has no endchoice");
    line_ = at;
    template_.reset();
  }
  // Must come before the dispatch, since an entry fills in the last record. Statements that write
  // no bytes are recorded too, which keeps the index stored in a label right.
  statements_.push_back({line_, false, {}});
  if (auto t = qv::token_of(mnem))
    token(*t, mnem, ops);
  else
    directive(mnem, ops);
}

// Labels, open menus and templates, and the entries of every choice list.
void Assembler::finish() {
  // Each label word is settled here. Labels and constants cannot share a name, as run and equ both
  // refuse that, so a name found among the constants was used before its equ.
  for (const Fixup& f : fixups_) {
    line_ = f.line;
    auto it = labels_.find(f.label);
    if (auto c = constants_.find(f.label); it == labels_.end() && c != constants_.end()) {
      error(f.label + " is used before its equ on line " + std::to_string(c->second.line));
    } else if (it == labels_.end()) {
      error("undefined label " + f.label);
    } else if (it->second.pos > 0xFFFF) {
      error("label " + f.label + " lies beyond position FFFFh, which no word can reach");
    } else {
      // Low byte first, as emit_word writes it: position 1234h becomes 34 12.
      out_[f.at] = static_cast<char>(it->second.pos & 0xFF);
      out_[f.at + 1] = static_cast<char>(it->second.pos >> 8);
    }
  }
  for (int at : menus_) {
    line_ = at;
    error("this letter menu has no menuend");
  }
  if (template_) {
    line_ = template_->line;
    error("the template of this choice list has no endchoice");
  }
  for (const Choice& c : choices_) {
    auto it = labels_.find(c.data);
    // A missing label has been reported by its fixup already, so it is passed over without a
    // second message.
    if (c.data.empty() || it == labels_.end()) continue;
    std::size_t i = it->second.statement;
    // Compares the unbroken run of entries after the label and stops at the first statement of
    // another sort, at the end of the file or after kMaxChoices entries. A label at the end of the
    // file gives an index equal to the size, which the bound catches.
    for (int n = 0; n < qv::kMaxChoices && i < statements_.size() && statements_[i].entry; ++n, ++i) {
      if (statements_[i].fields != c.fields) {
        line_ = statements_[i].line;
        error("this entry does not fit the template of the choice list on line " + std::to_string(c.line));
      }
    }
  }
  // Errors from finish and those moved to an earlier line were added out of order. The stable sort
  // puts them in line order and keeps those of one line as they were found.
  std::stable_sort(errors_.begin(), errors_.end(), [](const AsmError& a, const AsmError& b) { return a.line < b.line; });
}

// Splits the text at line feeds, and a last line without one is read as well. Each line takes its
// label first, then its mnemonic and operands. An error in one line does not keep the next from
// being read.
Assembly Assembler::run(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view s = text.substr(start, end - start);
    line_text_ = s;
    start = end + 1;
    ++line_;

    // A position written by the disassembler: hex digits, blanks, "|".
    std::size_t i = s.find_first_not_of(" \t");
    if (i != std::string_view::npos && hex_digit(s[i]) >= 0) {
      std::size_t j = i;
      while (j < s.size() && hex_digit(s[j]) >= 0) ++j;
      while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
      // The prefix is dropped only if the bar is there: "0123 | db 5" loses everything up to the
      // bar, while "db 5" also starts with hex digits but meets a 5 after the blank and stays
      // whole.
      if (j < s.size() && s[j] == '|') s.remove_prefix(j + 1);
    }

    std::vector<Tok> toks;
    if (!lex(s, toks) || toks.empty()) continue;
    std::size_t k = 0;
    if (toks.size() >= 2 && toks[0].kind == Kind::kIdent && toks[1].kind == Kind::kColon) {
      if (constant(toks[0].text)) {
        error(toks[0].text + " names a number (a name of the text form, or an equ), not a position");
      } else {
        // A second definition leaves the first in place, which supplies the line for the message.
        // The statement on the same line is still assembled.
        auto [it, fresh] = labels_.try_emplace(toks[0].text, Label{out_.size(), line_, statements_.size()});
        if (!fresh)
          error("label " + toks[0].text + " is defined twice, first on line " + std::to_string(it->second.line));
      }
      k = 2;
    }
    if (k == toks.size()) continue;
    if (toks[k].kind != Kind::kIdent) {
      error("expected a mnemonic, not " + shown(toks[k]));
      continue;
    }
    const std::string mnem = toks[k++].text;
    std::vector<Operand> ops;
    if (k < toks.size()) {
      ops.emplace_back();
      for (; k < toks.size(); ++k) {
        if (toks[k].kind == Kind::kComma) {
          // Two commas in a row leave an empty operand and stop the loop early; a comma at the end
          // leaves the last operand empty. The test after the loop catches both, and a stray colon
          // as well.
          if (ops.back().empty()) break;
          ops.emplace_back();
        } else if (toks[k].kind == Kind::kColon) {
          break;
        } else {
          ops.back().push_back(toks[k]);
        }
      }
      if (k < toks.size() || ops.back().empty()) {
        error("operands are separated by single commas");
        continue;
      }
    }
    statement(mnem, ops);
  }
  finish();
  // One error is enough to withhold all the bytes, so output with zeros in place of bad operands
  // or open fixups does not reach the caller.
  return {errors_.empty() ? out_ : std::string(), errors_};
}

}  // namespace

Assembly assemble(std::string_view text) { return Assembler().run(text); }

}  // namespace ins
