#include "table.h"

#include <string_view>

#include "messages.h"

namespace tkx {

namespace {

constexpr int kCR = 0x0D;
constexpr int kLF = 0x0A;

}  // namespace

int TableReader::raw() {
  if (pos_ == len_) {
    base_ += len_;
    len_ = 0;
    pos_ = 0;
    while (len_ < kRecordSize) {
      ptrdiff_t r = src_.read(record_ + len_, kRecordSize - len_);
      if (r < 0) throw fatal(kMsgDiskRead, FileError{"", src_.error(), ""});
      if (r == 0) break;
      len_ += static_cast<size_t>(r);
    }
    if (len_ == 0) throw Fatal{kMsgNoTrailer, "", "the file ends before its trailer line (###)"};
  }
  int b = record_[pos_++];
  if (b == kEndOfText) throw at_line(kMsgNoTrailer, "an end mark (1Ah) before the trailer line (###)");
  return b;
}

Fatal TableReader::at_line(int code, const char* what) const {
  return Fatal{code, "", "line " + std::to_string(line()) + ": " + what};
}

int TableReader::get() {
  if (back_ >= 0) {
    int c = back_;
    back_ = -1;
    return c;
  }
  int c = raw() & 0x7F;
  if (c == kEscape) {
    c = raw();
    raw();
  }
  if (c == kLF) ++line_;
  return c;
}

void TableReader::seek(std::uint64_t offset, size_t line) {
  if (!src_.seek(offset)) throw fatal(kMsgDiskRead, FileError{"", src_.error(), ""});
  base_ = offset;
  len_ = pos_ = 0;
  back_ = -1;
  line_ = line - 1;
}

namespace {

// Line structure over the decoded characters: a line end is CR followed by
// LF, or LF alone (a file written on Linux); a CR alone is a blank like any
// character below 21h.
class Lines {
 public:
  explicit Lines(TableReader& r) : r_(r) {}

  // True when c (just read) is a line end: an LF, or the CR of a CR LF,
  // whose LF is then taken.
  bool line_end(int c) {
    if (c == kLF) return true;
    if (c != kCR) return false;
    int next = r_.get();
    if (next == kLF) return true;
    r_.unget(next);
    return false;
  }

  // Skips empty lines and the blanks at the start of a line; returns the
  // first character of the next non-empty line.
  int next_line_start() {
    for (;;) {
      int c = r_.get();
      if (line_end(c)) continue;
      if (c < 0x21) continue;
      return c;
    }
  }

  // Reads the rest of the line and its line end.
  void skip_line() {
    while (!line_end(r_.get())) {
    }
  }

  TableReader& reader() { return r_; }

 private:
  TableReader& r_;
};

enum class Marker { kNone, kBegin, kEnd, kTrailer };

// Reads the second and third characters of a line that begins with `first`.
// When the line ends before them it is no marker line, and its line end has
// been read (`ended` set).
Marker read_marker(Lines& lines, int first, bool& ended) {
  ended = false;
  int c2 = lines.reader().get();
  if (lines.line_end(c2)) {
    ended = true;
    return Marker::kNone;
  }
  int c3 = lines.reader().get();
  if (lines.line_end(c3)) {
    ended = true;
    return Marker::kNone;
  }
  if (first != c2 || c2 != c3) return Marker::kNone;
  if (first == '*') return Marker::kBegin;
  if (first == '&') return Marker::kEnd;
  if (first == '#') return Marker::kTrailer;
  return Marker::kNone;
}

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One side of an entry: leading zeros, then at most two hex digits up to the
// end character. The right side's end (space, tab, CR or LF) is put back.
std::uint8_t read_number(TableReader& r, bool left) {
  int c = r.get();
  while (c == '0') c = r.get();
  int value = 0;
  int digits = 0;
  for (;; c = r.get()) {
    if (left ? c == '=' : (c == ' ' || c == '\t' || c == kCR || c == kLF)) break;
    int h = hex_value(c);
    if (h < 0 || ++digits > 2) throw r.at_line(kMsgBadNumber, "not an entry of two hexadecimal numbers, LEFT=RIGHT");
    value = value * 16 + h;
  }
  if (!left) r.unget(c);
  return static_cast<std::uint8_t>(value);
}

struct NumberEntry {
  bool space = false;  // the space bar was pressed instead of a number
  int value = 0;
};

// Keys without echo: up to two digits, backspace, ENTER; space only when
// allowed and no digit is taken.
NumberEntry number_entry(Console& con, bool space_allowed) {
  std::string digits;
  for (;;) {
    int k = con.read_key();
    if (k == kEndOfInput || k == kKeyCtrlC) throw quit_at_key(k);
    if (k >= '0' && k <= '9') {
      if (digits.size() < 2) {
        digits.push_back(static_cast<char>(k));
        con.write_char(k);
      } else {
        con.write(message(kMsgBadTableNumber));
        con.write(message(kMsgReenter));
        digits.clear();
      }
    } else if (k == kKeyBackspace || k == kKeyDel) {
      if (!digits.empty()) {
        digits.pop_back();
        con.write("\b \b");
      }
    } else if (k == ' ') {
      if (space_allowed && digits.empty()) return {true, 0};
    } else if (k == kKeyEnter) {
      int v = 0;
      for (char d : digits) v = v * 10 + (d - '0');
      return {false, v};
    }
  }
}

}  // namespace

std::vector<TableInfo> scan_tables(TableReader& r) {
  for (int i = 0; i < 3; ++i) {
    if (r.get() != '#') throw r.at_line(kMsgBadHeader, "the file does not begin with ###");
  }
  Lines lines(r);
  lines.skip_line();

  std::vector<TableInfo> tables;
  bool open = false;
  size_t lines_seen = 0;  // non-empty lines after the header
  size_t open_at = 0;
  for (;;) {
    int first = lines.next_line_start();
    ++lines_seen;
    bool ended = false;
    Marker m = read_marker(lines, first, ended);
    switch (m) {
      case Marker::kBegin: {
        if (open) throw r.at_line(kMsgMarkerMismatch, "*** begins a table inside a table");
        if (tables.size() == kMaxTables) throw r.at_line(kMsgTooManyTables, "a 50th table (49 at most)");
        TableInfo info;
        for (int c = r.get(); !lines.line_end(c); c = r.get()) {
          if (c >= 0x20 && info.title.size() < kTitleWidth) info.title.push_back(static_cast<char>(c));
        }
        info.title.resize(kTitleWidth, ' ');
        info.start = r.position();
        info.line = r.line();
        tables.push_back(std::move(info));
        open = true;
        open_at = lines_seen;
        break;
      }
      case Marker::kEnd:
        if (!open) throw r.at_line(kMsgMarkerMismatch, "&&& ends a table outside of one");
        tables.back().entries = lines_seen - open_at - 1;
        open = false;
        lines.skip_line();
        break;
      case Marker::kTrailer:
        if (open) throw r.at_line(kMsgMarkerMismatch, "the trailer line (###) inside a table");
        return tables;
      case Marker::kNone:
        if (!ended) lines.skip_line();
        break;
    }
  }
}

int choose_table(Console& con, const std::vector<TableInfo>& tables) {
  const int count = static_cast<int>(tables.size());
  std::optional<int> chosen;
  for (int n = 1; n <= count && !chosen; ++n) {
    if (n == 6 || n == 18 || n == 30 || n == 42) {
      con.write("\r\nPlease enter table number ");
      con.write("or press SPACE BAR to display more options: ");
      NumberEntry e = number_entry(con, true);
      if (!e.space) {
        chosen = e.value;
        break;
      }
      con.clear_screen();
    }
    const char num[2] = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
    con.write("\r\nTable Number ");
    con.write(std::string_view(num, 2));
    con.write_text(tables[static_cast<size_t>(n - 1)].title);
    con.write("\r\n");
  }
  if (!chosen) {
    con.write("\r\nPlease enter table number ");
    chosen = number_entry(con, false).value;
  }
  while (*chosen > count) {
    con.write(message(kMsgBadTableNumber));
    con.write(message(kMsgReenter));
    chosen = number_entry(con, false).value;
  }
  return *chosen;
}

int table_number_argument(const std::string& arg) {
  std::string two = arg.size() == 1 ? "0" + arg : arg;
  if (two.size() != 2) return -1;
  for (char c : two) {
    if (c < '0' || c > '9') return -1;
  }
  return (two[0] - '0') * 10 + (two[1] - '0');
}

void build_table(TableReader& r, const std::vector<TableInfo>& tables, int number, bool reversed,
                 TranslationTable& t) {
  if (number < 0 || number > static_cast<int>(tables.size())) throw no_such_table(number, tables.size());
  size_t entries = number >= 1 ? tables[static_cast<size_t>(number - 1)].entries : 0;
  const std::string table = "table " + std::to_string(number);
  if (entries > kMaxEntries) {
    throw Fatal{kMsgTooManyEntries, "", table + " has " + std::to_string(entries) + " entry lines (255 at most)"};
  }
  if (entries == 0) throw Fatal{kMsgEmptyTable, "", number == 0 ? "table 0 stands for none" : table + " has no entry lines"};
  const TableInfo& info = tables[static_cast<size_t>(number - 1)];
  r.seek(info.start, info.line);
  Lines lines(r);
  for (size_t i = 0; i < entries; ++i) {
    r.unget(lines.next_line_start());
    std::uint8_t left = read_number(r, true);
    std::uint8_t right = read_number(r, false);
    if (reversed) {
      t[right] = left;
    } else {
      t[left] = right;
    }
    lines.skip_line();
  }
}

Fatal no_such_table(int number, size_t tables) {
  // A number that is no number at all (from the command line) shows as -1.
  return Fatal{kMsgBadTableNumber, "",
               (number < 0 ? std::string("no such table") : "no table " + std::to_string(number)) + " (the file has " +
                   std::to_string(tables) + (tables == 1 ? " table)" : " tables)")};
}

void set_up_table(Console& con, SeekableSource& file, const std::string& path, bool reversed,
                  std::optional<int> number, TranslationTable& t) {
  try {
    TableReader r(file);
    std::vector<TableInfo> tables;
    {
      BusyScope busy(con);
      tables = scan_tables(r);
    }
    int chosen;
    if (number) {
      if (*number < 0 || *number > static_cast<int>(tables.size())) throw no_such_table(*number, tables.size());
      chosen = *number;
    } else {
      chosen = choose_table(con, tables);
    }
    BusyScope busy(con);
    build_table(r, tables, chosen, reversed, t);
  } catch (Fatal& f) {
    f.name = path;
    throw;
  }
}

}  // namespace tkx
