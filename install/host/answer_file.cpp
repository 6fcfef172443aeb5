/*
 * Converts answers between key numbers and escaped text, and words the comments and messages about
 * the places that asked for them. On reading, parse_answer_file cuts the text into lines, tries
 * the first as a header and has parse_line turn the rest into keys; answer_misfit then tells why
 * an answer's keys cannot serve a given place. On writing, answers_header gives the first line,
 * answer_text the keys, place_comment the remark and answer_line the joined line. Nothing is kept
 * between calls, but the reading and the writing side share one set of escapes and one header
 * layout, which have to change together.
 */
#include "host/answer_file.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "common/pc_charset.h"
#include "host/keys.h"

namespace qv {

namespace {

// parse_header matches this byte for byte. Since it begins with '#', a first line whose wording no
// longer matches is passed over as a plain comment, and the answers load without a header.
constexpr std::string_view kHeadFor = "# qvinstall answers for ";
constexpr std::string_view kHeadNone = "# qvinstall answers (no INS file was opened)";

// The column where comments begin, after answers shorter than it.
constexpr std::size_t kCommentColumn = 24;

std::string hex2(unsigned v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// S between double quotes (appended, not inserted before: GCC 12 takes an
// insert at the front for an overlapping copy).
std::string in_quotes(std::string_view s) {
  std::string q = "\"";
  q += s;
  q += '"';
  return q;
}

// One line of the file: the answer's keys, or nothing when it holds none.
// False with ERROR when it cannot be read.
bool parse_line(std::string_view line, std::vector<int>& keys, std::string& error) {
  keys.clear();
  // Where the answer's last key that is no blank ends: blanks after it are
  // dropped, escaped ones kept.
  std::size_t kept = 0;
  std::size_t i = 0;
  while (i < line.size() && blank(line[i])) ++i;
  while (i < line.size()) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == '#') break;
    // Only a CR as the very last byte is a line end; one further in counts as a typed 0Dh.
    if (c == '\r' && i + 1 == line.size()) break;  // a file with CR LF line ends
    if (c == '\\') {
      if (i + 1 >= line.size()) {
        error = "a \\ ends the line";
        return false;
      }
      const char e = line[i + 1];
      // Past the backslash and its letter already, so that \x finds its digits at i and i + 1.
      i += 2;
      int k;
      switch (e) {
        case 'r': k = kKeyReturn; break;
        case 'e': k = kKeyEsc; break;
        case 'b': k = kKeyBackspace; break;
        case 't': k = '\t'; break;
        case 'n': k = '\n'; break;
        case '0': k = 0; break;
        case '?': k = kKeyNoFit; break;
        case '\\': k = '\\'; break;
        case '#': k = '#'; break;
        case 'x': {
          const int hi = i < line.size() ? hex_digit(line[i]) : -1;
          // Each digit has its own bounds test: \x4 at the line's end makes LO -1 and gives the
          // error, not a read past the line.
          const int lo = i + 1 < line.size() ? hex_digit(line[i + 1]) : -1;
          if (hi < 0 || lo < 0) {
            error = "\\x needs two hexadecimal digits";
            return false;
          }
          k = hi << 4 | lo;
          i += 2;
          break;
        }
        default:
          error = std::string("unknown escape \\") + e;
          return false;
      }
      keys.push_back(k);
      kept = keys.size();
      continue;
    }
    if (c < 0x80) {
      keys.push_back(c);
      ++i;
      if (!blank(static_cast<char>(c))) kept = keys.size();
      continue;
    }
    // A character in UTF-8: the PC byte of its shape. A byte that begins no
    // character is taken as it stands, as a file written in the PC's set has
    // it.
    const pccharset::Utf8Lead lead = pccharset::utf8_lead(c);
    char32_t u = lead.bits;
    // MORE is the number of bytes after the lead, so the last of them must still lie in the line.
    // For é, C3h A9h, one more byte is needed and u becomes 3 << 6 | 29h = E9h.
    bool whole = lead.more > 0 && i + static_cast<std::size_t>(lead.more) < line.size();
    for (int n = 1; whole && n <= lead.more; ++n) {
      const auto b = static_cast<unsigned char>(line[i + static_cast<std::size_t>(n)]);
      if ((b & 0xC0) != 0x80) whole = false;
      u = u << 6 | (b & 0x3F);
    }
    // A sequence cut short or longer than its character needs is not joined: the lead byte alone
    // becomes a key, and the loop looks at the next byte afresh.
    if (!whole || u < lead.least) {
      keys.push_back(c);
      ++i;
    } else {
      const int b = pccharset::high_byte_of(u);
      if (b < 0) {
        error = in_quotes(line.substr(i, static_cast<std::size_t>(lead.more) + 1)) + " is no character of the PC's set";
        return false;
      }
      keys.push_back(b);
      i += static_cast<std::size_t>(lead.more) + 1;
    }
    kept = keys.size();
  }
  // For "a b  # x" five keys were pushed and KEPT stopped at 3, so the two blanks before the
  // comment go. A line ending in \x20 keeps that blank, since an escape moves KEPT.
  keys.resize(kept);
  return true;
}

// Nothing for a line in neither of the two header forms. The last ": " divides the name from the
// figures, so the name may hold a colon and a blank itself.
std::optional<AnswersFor> parse_header(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line == kHeadNone) return AnswersFor{};
  if (line.substr(0, kHeadFor.size()) != kHeadFor) return std::nullopt;
  line.remove_prefix(kHeadFor.size());
  const std::size_t colon = line.rfind(": ");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  AnswersFor h;
  h.ins = std::string(line.substr(0, colon));
  const std::string rest(line.substr(colon + 2));
  unsigned long long size;
  unsigned crc;
  char tail;
  // The %c catches text after the checksum: exactly 2 fields means the line ends there, 3 that
  // something follows it.
  if (std::sscanf(rest.c_str(), "%llu bytes, CRC-32 %8X%c", &size, &crc, &tail) != 2) return std::nullopt;
  h.size = size;
  h.crc = crc;
  return h;
}

// Text of the INS file's for a comment: on one line, control bytes as ^X,
// PC bytes as the UTF-8 of their shapes, blanks at the ends dropped.
std::string shown(std::string_view s) {
  s = s.substr(0, s.find('\n'));
  const std::size_t first = s.find_first_not_of(' ');
  s = first == std::string_view::npos ? std::string_view() : s.substr(first, s.find_last_not_of(' ') - first + 1);
  return readable(s);
}

std::string quoted(std::string_view s) { return in_quotes(shown(s)); }

// The first line of a title block that holds more than blanks.
std::string_view title_line(std::string_view title) {
  while (!title.empty()) {
    const std::size_t end = title.find('\n');
    const std::string_view line = title.substr(0, end);
    if (line.find_first_not_of(' ') != std::string_view::npos) return line;
    if (end == std::string_view::npos) break;
    title.remove_prefix(end + 1);
  }
  return {};
}

// The kinds other than kValue return from the first switch; a value goes on to be named by its
// type and radix.
std::string place_name(const Ask& a) {
  using K = Ask::Kind;
  switch (a.kind) {
    case K::kPause: return "key pause";
    case K::kMenu: return a.title.substr(0, a.title.find('\n')).empty() ? "silent menu" : "menu " + quoted(title_line(a.title));
    case K::kChoice: return "choice list " + quoted(title_line(a.title));
    case K::kChoiceConfirm:
      return a.title.empty() ? "leave the choice list unchanged?" : "is " + quoted(a.title) + " correct?";
    case K::kConfirm:
    case K::kCorrect:
    case K::kQuestion: return quoted(a.title);
    case K::kLine: return "line " + quoted(a.title);
    case K::kCodeLine: return "code line " + quoted(a.title);
    case K::kFileName: return "file name " + quoted(a.title);
    case K::kInsFile: return "INS file name";
    case K::kDrive: return "drive " + quoted(a.title);
    case K::kValue: break;
  }
  const char* radix = a.radix == 1 ? "hexadecimal" : a.radix == 3 ? "characters" : "decimal";
  std::string what;
  switch (a.value) {
    case Ask::Value::kByte: what = "byte value"; break;
    case Ask::Value::kWord: what = "word value"; break;
    case Ask::Value::kLookup: what = "name or value"; break;
    case Ask::Value::kCharacter: what = "character"; radix = nullptr; break;
    case Ask::Value::kDecimal: what = "decimal value"; radix = nullptr; break;
    case Ask::Value::kNone: what = "value"; break;
  }
  if (radix) what += std::string(" (") + radix + ")";
  if (!shown(a.title).empty()) {
    what += ' ';
    what += quoted(a.title);
  }
  return what;
}

// The keys that fit a key place, for a message: "A, B, <RETURN>".
std::string keys_that_fit(const Ask& a) {
  std::string s;
  for (const Ask::Item& item : a.items) {
    if (!s.empty()) s += ", ";
    s += item.key == kKeyReturn ? "<RETURN>" : answer_text(std::array<int, 1>{item.key});
  }
  return s;
}

}  // namespace

std::string readable(std::string_view text) {
  std::string out;
  for (char ch : text) {
    // Unsigned, or bytes from 80h up could count as below 20h. Flipping bit 40h makes 07h ^G and
    // 7Fh ^?.
    const auto c = static_cast<std::uint8_t>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += '^';
      out += static_cast<char>(c ^ 0x40);
    } else {
      out += pccharset::utf8_of(c);
    }
  }
  return out;
}

AnswersFor answers_for(std::string_view name, std::span<const std::uint8_t> bytes) {
  return {std::string(name), bytes.size(), crc32(bytes)};
}

namespace {

// parse_header reads this layout back with sscanf; the two formats have to match.
std::string size_and_crc(const AnswersFor& ins) {
  char s[64];
  std::snprintf(s, sizeof s, "%llu bytes, CRC-32 %08X", static_cast<unsigned long long>(ins.size), ins.crc);
  return s;
}

}  // namespace

std::string answers_header(const AnswersFor& ins) {
  if (ins.ins.empty()) return std::string(kHeadNone) + "\n";
  return std::string(kHeadFor) + ins.ins + ": " + size_and_crc(ins) + "\n";
}

std::string answers_out_of_step(const AnswersFor& recorded, const AnswersFor& now) {
  // Lengths first, so that the loop stays inside both names. Two runs that opened no file have
  // empty names and equal zeros, and so agree.
  bool same = recorded.ins.size() == now.ins.size();
  for (std::size_t i = 0; same && i < now.ins.size(); ++i) same = ascii_upper(recorded.ins[i]) == ascii_upper(now.ins[i]);
  if (!same) return "the answers were recorded for " + recorded.ins + ", not " + now.ins;
  if (recorded.size == now.size && recorded.crc == now.crc) return "";
  return recorded.ins + " has changed since the answers were recorded (" + size_and_crc(recorded) + " then, " +
         size_and_crc(now) + " now)";
}

bool parse_answer_file(std::string_view text, AnswerFile& file, std::string& error) {
  file = AnswerFile{};
  std::size_t number = 0;
  std::vector<int> keys;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a line feed empties TEXT; one with a line feed leaves no extra empty
    // line to read.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (number == 1 && (file.header = parse_header(line))) continue;
    std::string why;
    if (!parse_line(line, keys, why)) {
      error = std::to_string(number) + ": " + why;
      return false;
    }
    if (!keys.empty()) file.answers.push_back({keys, number});
  }
  return true;
}

std::string answer_text(std::span<const int> keys) {
  std::string s;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const int k = keys[i];
    // parse_line drops plain blanks at both ends, so there a blank is written \x20; the keys of "
    // a b" become "\x20a b".
    const bool end = i == 0 || i + 1 == keys.size();
    switch (k) {
      case kKeyReturn: s += "\\r"; continue;
      case kKeyEsc: s += "\\e"; continue;
      case kKeyBackspace: s += "\\b"; continue;
      case '\t': s += "\\t"; continue;
      case '\n': s += "\\n"; continue;
      case 0: s += "\\0"; continue;
      case kKeyNoFit: s += "\\?"; continue;
      case '\\': s += "\\\\"; continue;
      case '#': s += "\\#"; continue;
      case ' ':
        s += end ? "\\x20" : " ";
        continue;
      default: break;
    }
    if (k < 0x20 || k == 0x7F || k == 0xFF || k > 0xFF) {
      s += "\\x" + hex2(static_cast<unsigned>(k));
    } else {
      s += pccharset::utf8_of(static_cast<std::uint8_t>(k));
    }
  }
  return s;
}


// The position (with the INS file when it is not TOP_INS) and the place.
std::string place_where(const Ask& a, std::string_view top_ins) {
  std::string s;
  if (a.at >= 0) {
    if (a.file != top_ins) s += a.file + " ";
    char at[8];
    std::snprintf(at, sizeof at, "%04Xh ", static_cast<unsigned>(a.at));
    s += at;
  }
  s += place_name(a);
  return s;
}

std::string place_comment(const Ask& a, int key, std::string_view top_ins) {
  const std::string s = place_where(a, top_ins);
  if (!a.takes_key() || a.kind == Ask::Kind::kPause) return s;
  // Ctrl-C comes before the items, as in Ask::fits; with radix 3 it is an ordinary character.
  if (key == kKeyCtrlC && a.radix != 3) return s + ": Ctrl-C";
  const std::uint8_t k = ascii_upper(static_cast<std::uint8_t>(key));
  for (const Ask::Item& item : a.items) {
    if (item.key != k) continue;
    if (item.key == kKeyReturn && a.kind != Ask::Kind::kMenu && a.kind != Ask::Kind::kChoice) return s + ": " + item.text;
    if (item.key == kKeyReturn) return s + ": <RETURN>";
    const std::string text = shown(item.text);
    return s + ": " + (text.empty() ? answer_text(std::array<int, 1>{key}) : text);
  }
  return s;
}

std::string comment_after(std::size_t columns, std::string_view comment) {
  // An answer of 1 column gets 23 blanks and one of 23 a single blank; from 24 on two blanks keep
  // the # apart.
  std::string s = columns < kCommentColumn ? std::string(kCommentColumn - columns, ' ') : "  ";
  s += "# ";
  s += comment;
  s += '\n';
  return s;
}

std::string quoted_keys(std::span<const int> keys) { return in_quotes(answer_text(keys)); }

std::size_t text_columns(std::string_view text) {
  // Continuation bytes (10xxxxxx) are not counted: é is two bytes and one column.
  std::size_t columns = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
  return columns;
}

std::string answer_line(std::string_view text, std::string_view comment) {
  return std::string(text) + comment_after(text_columns(text), comment);
}

std::optional<std::string> answer_misfit(const Ask& a, std::span<const int> keys) {
  if (a.takes_line()) {
    for (int k : keys)
      if (k == kKeyNoFit) return "a line holds no \\?";
    return std::nullopt;
  }
  // What is neither a line nor a key place is an entry, whose keys are not judged here.
  if (!a.takes_key()) return std::nullopt;
  const std::string place = place_where(a, a.file);
  // An answer from parse_answer_file has at least one key, so another count than 1 is a greater
  // one.
  if (keys.size() != 1) return in_quotes(answer_text(keys)) + " is more than one key, at " + place;
  if (!a.fits(keys[0])) {
    return in_quotes(answer_text(keys)) + " fits nothing at " + place + " (it takes " + keys_that_fit(a) + ")";
  }
  return std::nullopt;
}

}  // namespace qv
