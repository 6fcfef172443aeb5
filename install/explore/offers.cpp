/*
 * Chooses the inputs to try at one place of the dialogue. offers() switches on the kind of the Ask
 * and passes each input to add(), directly or through entry() and value_entry(); add() drops
 * repeats and makes the label. The order of the calls matters, since the first offer of an input
 * is the one that stays, with its item index. answer_label() later joins such an offer with the
 * text of the item it chose.
 */
#include "explore/offers.h"

#include <cstdio>

#include "format/ins_values.h"
#include "host/keys.h"

namespace qv {

namespace {

constexpr char kReturn = static_cast<char>(kKeyReturn);
constexpr char kControl = '\x01';  // a control character: Ctrl-A
constexpr const char* kWord = "Word";

using Kind = Ask::Kind;
using Value = Ask::Value;

void add(std::vector<Offer>& out, std::string input, bool line, int item = -1) {
  for (const Offer& o : out)
    if (o.input == input && o.line == line) return;
  // An entry's answer is shown without the <RETURN> that ends it.
  std::string_view shown = input;
  // The size test keeps a lone <RETURN> visible: "A:" with its <RETURN> is shown as A:, but
  // <RETURN> alone as <RETURN>.
  if (!line && shown.size() > 1 && shown.back() == kReturn) shown.remove_suffix(1);
  std::string label = line ? "\"" + shown_keys(shown) + "\"" : shown_keys(shown);
  // The label has to be finished before this line, because shown is a view into the input that is
  // moved away here.
  out.push_back({std::move(input), line, std::move(label), item});
}

// An entry's answer: its keys and the <RETURN> that ends it.
void entry(std::vector<Offer>& out, const std::string& keys) { add(out, keys + kReturn, false); }

std::string hex(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

void value_entry(std::vector<Offer>& out, const Ask& a) {
  if (a.value == Value::kCharacter) {
    entry(out, "A");
    entry(out, std::string(1, kControl));
    return;
  }
  if (a.value == Value::kDecimal) {
    for (const char* v : {"0", "255", "256"}) entry(out, v);
    return;
  }
  const unsigned max = a.value == Value::kByte ? 0xFF : 0xFFFF;
  // In the current radix as it stands, in another after its radix key.
  const std::string dec = a.radix == kRadixDecimal ? "" : "#";
  const std::string hx = a.radix == kRadixHex ? "" : ",";
  const std::string chr = a.radix == kRadixChars ? "" : ":";
  if (a.value == Value::kLookup) {
    // The names go in before the general answers below, so a name equal to one of those keeps its
    // item index.
    for (std::size_t i = 0; i < a.items.size(); ++i)
      if (!a.items[i].text.empty()) add(out, chr + a.items[i].text + kReturn, false, static_cast<int>(i));
    entry(out, chr + "ZZZZZZ");
  }
  // For a byte entry in the hexadecimal radix the offers are #0, #255, #256, FF and a colon
  // followed by Ctrl-A.
  entry(out, dec + "0");
  entry(out, dec + std::to_string(max));
  entry(out, dec + std::to_string(max + 1));
  entry(out, hx + hex(max));
  entry(out, chr + kControl);
}

}  // namespace

std::string shown_keys(std::string_view keys) {
  std::string s;
  for (const char ch : keys) {
    // Where char is signed, a byte from 80h up would be negative and pass for a control character
    // without this cast.
    const auto c = static_cast<unsigned char>(ch);
    char buf[8];
    if (c == kKeyReturn) {
      s += "<RETURN>";
    } else if (c < 0x20) {
      s += '^';
      // Adding 40h gives the letter of the control key: 01h becomes ^A, 1Ah becomes ^Z.
      s += static_cast<char>(c + 0x40);
    } else if (c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      s += buf;
    }
  }
  return s;
}

std::string answer_label(const Ask& a, const Offer& o) {
  if (o.item < 0 || (a.kind != Kind::kMenu && a.kind != Kind::kChoice)) return o.label;
  std::string_view text = a.items[static_cast<std::size_t>(o.item)].text;
  text = text.substr(0, text.find('\n'));
  // An item of nothing but blanks has no text to add, so its label stands alone.
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return o.label;
  text = text.substr(first, text.find_last_not_of(' ') + 1 - first);
  // A menu item's text begins with its key as a rule.
  if (text.size() > 1 && ascii_upper(static_cast<std::uint8_t>(text[0])) == a.items[static_cast<std::size_t>(o.item)].key &&
      text[1] == ' ')
    return std::string(text);
  // Here the text does not start with its key, so the label is put first: key B with the text
  // "ANSI screen" gives "B ANSI screen".
  return o.label + " " + std::string(text);
}

std::vector<Offer> offers(const Ask& a) {
  std::vector<Offer> out;
  switch (a.kind) {
    case Kind::kPause:
      add(out, " ", false);
      // The key sent is a blank, which would be invisible as a label.
      out.back().label = "any key";
      break;
    case Kind::kMenu:
    case Kind::kChoice:
      // A key met again chooses what it chose first: add() keeps one.
      for (std::size_t i = 0; i < a.items.size(); ++i)
        add(out, std::string(1, static_cast<char>(a.items[i].key)), false, static_cast<int>(i));
      break;
    case Kind::kChoiceConfirm:
    case Kind::kConfirm:
    case Kind::kCorrect:
    case Kind::kQuestion:
      add(out, "Y", false);
      add(out, "N", false);
      break;
    case Kind::kLine:
    case Kind::kCodeLine: {
      // A limit of 0 counts as 1, so that the line at the limit is not the empty line over again.
      const std::size_t limit = a.limit ? a.limit : 1;
      add(out, "", true);
      add(out, kWord, true);
      add(out, std::string(limit, 'x'), true);
      add(out, std::string("A") + kControl + "B", true);
      break;
    }
    case Kind::kFileName:
    case Kind::kInsFile: {
      // Listed names come first: if NAME.EXT is among them, the ordinary name below is dropped as
      // a repeat and the offer keeps its index.
      for (std::size_t i = 0; i < a.items.size(); ++i) add(out, a.items[i].text + kReturn, false, static_cast<int>(i));
      add(out, std::string(1, kReturn), false);
      entry(out, "NAME.EXT");
      entry(out, "A:ABCDEFGH.EXT");
      entry(out, "NA*ME");
      break;
    }
    case Kind::kDrive:
      add(out, std::string(1, kReturn), false);
      for (const char* d : {"A:", "P:", "Q:"}) entry(out, d);
      break;
    case Kind::kValue:
      value_entry(out, a);
      break;
  }
  return out;
}

}  // namespace qv
