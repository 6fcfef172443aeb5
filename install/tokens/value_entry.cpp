// The value entry and its radix keys. The answer is typed into the input
// buffer from its first byte on; "typed" counts the characters there, "shown"
// the screen columns the answer takes (a radix key, the "." marker and the
// hexadecimal suffix "h" take one each, a character its visible form). Keys
// that do not fit ring the bell and change nothing.
#include "tokens/value_entry.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytevalue.h"
#include "core/fatal.h"
#include "core/insfile.h"
#include "core/machine.h"
#include "core/console.h"
#include "format/ins_format.h"
#include "format/operands.h"
#include "host/keys.h"

namespace qv {

namespace {

// Longest answers: rows hexadecimal, decimal, characters; columns kinds 1-3.
constexpr int kLimits[3][3] = {{2, 4, 4}, {3, 5, 5}, {1, 2, 255}};
static_assert(kLimits[2][2] + 1 <= kInputSize, "the longest answer and its 0 byte fit the input buffer");

// The radix a key selects as the first key of an answer, or 0.
int radix_key(std::uint8_t k) {
  switch (k) {
    case ',': return kRadixHex;
    case '#': return kRadixDecimal;
    case ':': return kRadixChars;
    default: return 0;
  }
}

int visible_columns(std::uint8_t c) { return c < 0x20 ? 2 : 1; }

enum class Step { kGoOn, kStored, kLeft };

// The names of the name table of the lookup entry at TOKEN, as far as the
// file holds its operands and the entries whole.
std::vector<Ask::Item> table_names(InsBytes f, std::size_t token) {
  std::vector<Ask::Item> names;
  const auto ops = token_operands(f, token);
  if (!ops) return names;
  for (const OperandAt& o : *ops) {
    if (o.kind != Operand::kNames) continue;
    for (std::size_t e = o.value; !ends_name_table(f, e); e += kNameEntryBytes) {
      const auto entry = name_entry(f, e);
      if (!entry) break;
      names.push_back({0, std::string(entry->name)});
    }
  }
  return names;
}

// The value entry and its two variants: the character entry takes any first
// key as a character and needs an answer; the decimal entry knows no radix
// keys, takes "." or "-" as its marker and shows no line end after a number.
enum class Mode { kValue, kCharacter, kDecimal };

// One answer being typed.
class Answer {
 public:
  Answer(Machine& m, int kind, Mode mode)
      : m_(m), kind_(kind), mode_(mode), r0_(m.radix), l0_(value_limit(m, m.radix, kind)), limit_(l0_) {}

  bool run() {
    tell_place();
    for (;;) {
      std::uint8_t k = read_edit_key(m_);
      if (shown_ == 0 && marker(k)) continue;
      switch (key(k)) {
        case Step::kGoOn: break;
        case Step::kStored: return true;
        case Step::kLeft: return false;
      }
    }
  }

 private:
  // A radix key or a marker as the first key.
  bool marker(std::uint8_t k) {
    int r = mode_ == Mode::kValue ? radix_key(k) : 0;
    if (r) {
      m_.radix = static_cast<std::int16_t>(r);
      limit_ = value_limit(m_, r, kind_);
    } else if (k == '.' && mode_ != Mode::kCharacter) {
      dot_ = true;
    } else if (k == '-' && mode_ == Mode::kDecimal) {
      dash_ = true;
    } else {
      return false;
    }
    write_char(m_, k);
    shown_ = 1;
    return true;
  }

  Step key(std::uint8_t k) {
    if (!valid_radix(m_.radix) || (mode_ == Mode::kDecimal && m_.radix != kRadixDecimal)) fatal(m_, kBadRadix);
    if (is_erase_key(k) && shown_ == 0) return bell();
    if (k == kKeyReturn && typed_ == 0) {
      if (mode_ == Mode::kCharacter) return bell();
      buf_[0] = 0;
      if (dot_ || dash_) {
        store(dot_ ? kDotAnswer : kDashAnswer);
        write_char(m_, '\n');
      } else {
        store(kNoAnswer);
      }
      return Step::kStored;
    }
    switch (m_.radix) {
      case kRadixHex: return hex_key(k);
      case kRadixDecimal: return decimal_key(k);
      default: return char_key(k);
    }
  }

  Step hex_key(std::uint8_t k) {
    if (k == 'h' || k == 'H') {
      if (typed_ == 0 || suffix_) return bell();
      write_char(m_, 'h');
      ++shown_;
      suffix_ = true;
      return Step::kGoOn;
    }
    if (is_erase_key(k)) {
      if (suffix_) {
        suffix_ = false;
      } else if (typed_ > 0) {
        --typed_;
      }
      erase(1);
      return Step::kGoOn;
    }
    if (k == kKeyReturn) return finish_hex();
    if (typed_ >= limit_ || dot_ || suffix_) return bell();
    std::uint8_t c = k >= 'a' && k <= 'f' ? static_cast<std::uint8_t>(k - 0x20) : k;
    if (digit_value(c, 16) < 0) return bell();
    accept(c);
    return Step::kGoOn;
  }

  Step decimal_key(std::uint8_t k) {
    if (is_erase_key(k)) {
      if (typed_ > 0) --typed_;
      erase(1);
      return Step::kGoOn;
    }
    if (k == kKeyReturn) {
      buf_[typed_] = 0;
      bool too_big;
      int digits;
      if (kind_ == kByteValue) {
        too_big = number_conversion(digits_view(), 10) > 255;
        digits = 3;
      } else {
        too_big = typed_ == 5 && std::memcmp(buf_, "65535", 5) > 0;
        digits = 5;
      }
      if (!too_big) {
        store(number_conversion(digits_view(), 10));
        if (mode_ != Mode::kDecimal) write_char(m_, '\n');
        return Step::kStored;
      }
      // Only a full answer can be too big, so these digits are all typed.
      typed_ -= digits;
      erase(digits);
      return Step::kGoOn;
    }
    if (typed_ >= limit_ || dot_ || dash_ || k < '0' || k > '9') return bell();
    accept(k);
    return Step::kGoOn;
  }

  Step char_key(std::uint8_t k) {
    if (is_erase_key(k)) {
      erase(typed_ > 0 ? visible_columns(buf_[--typed_]) : 1);
      return Step::kGoOn;
    }
    if (k == kKeyReturn) {
      buf_[typed_] = 0;
      if (kind_ == kNameValue) {
        write_char(m_, '\n');
        return Step::kLeft;
      }
      unsigned value = buf_[0];
      if (kind_ == kWordValue && typed_ == 2) value = value << 8 | buf_[1];
      store(static_cast<std::uint16_t>(value));
      write_char(m_, '\n');
      return Step::kStored;
    }
    if (typed_ >= limit_ || dot_) return bell();
    buf_[typed_++] = k;
    shown_ += write_visible(m_, k);
    return Step::kGoOn;
  }

  std::string_view digits_view() const { return {reinterpret_cast<const char*>(buf_), static_cast<std::size_t>(typed_)}; }

  Step finish_hex() {
    buf_[typed_] = 0;
    store(number_conversion(digits_view(), 16));
    write_char(m_, '\n');
    return Step::kStored;
  }

  void accept(std::uint8_t c) {
    buf_[typed_++] = c;
    write_char(m_, c);
    ++shown_;
  }

  // The place, told before the first key: called with PC just after the
  // token, before its operands are read.
  void tell_place() {
    Ask a{.kind = Ask::Kind::kValue, .at = token_at(m_), .limit = static_cast<std::size_t>(limit_)};
    switch (mode_) {
      case Mode::kCharacter: a.value = Ask::Value::kCharacter; break;
      case Mode::kDecimal: a.value = Ask::Value::kDecimal; break;
      case Mode::kValue:
        a.value = kind_ == kByteValue ? Ask::Value::kByte : kind_ == kWordValue ? Ask::Value::kWord : Ask::Value::kLookup;
        break;
    }
    if (a.value == Ask::Value::kLookup) a.items = table_names(ins_view(m_), static_cast<std::size_t>(token_at(m_)));
    asking(m_, a);
  }

  Step bell() {
    write_char(m_, kBell);
    return Step::kGoOn;
  }

  // Wipes COLUMNS columns; an answer wiped to nothing starts over in the
  // radix it began in.
  void erase(int columns) {
    for (int i = 0; i < columns; ++i) write_str(m_, kErase);
    shown_ -= columns;
    dot_ = dash_ = false;
    if (shown_ <= 0) {
      shown_ = 0;
      m_.radix = static_cast<std::int16_t>(r0_);
      limit_ = l0_;
    }
  }

  void store(std::uint16_t value) { num_var(m_, tok_byte(m_)) = static_cast<std::int16_t>(value); }

  Machine& m_;
  std::uint8_t* const buf_ = m_.input;
  const int kind_;
  const Mode mode_;
  const int r0_, l0_;
  int limit_;
  int typed_ = 0, shown_ = 0;
  bool dot_ = false, dash_ = false, suffix_ = false;
};

}  // namespace

int value_limit(Machine& m, int radix, int kind) {
  if (!valid_radix(radix)) fatal(m, kBadRadix);
  return kLimits[radix - 1][kind - 1];
}

bool value_entry(Machine& m, int kind) { return Answer(m, kind, Mode::kValue).run(); }

void character_entry(Machine& m) {
  m.radix = kRadixChars;
  Answer(m, kByteValue, Mode::kCharacter).run();
}

void decimal_entry(Machine& m) { Answer(m, kByteValue, Mode::kDecimal).run(); }

int write_visible(Machine& m, std::uint8_t c) {
  if (c < 0x20) {
    write_char(m, '^');
    write_char(m, static_cast<std::uint8_t>(c + 0x40));
    return 2;
  }
  write_char(m, c < 0x80 ? c : '.');
  return 1;
}

}  // namespace qv
