#include "core/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "core/fatal.h"
#include "core/insfile.h"
#include "core/machine.h"
#include "host/keys.h"

namespace qv {

namespace {

// Ctrl-C read as a key ends the run by the user's choice (status 0); input
// that has ended where a key or line is awaited ends it the same way, but
// tells a script that its keys ran out before the program did (status 3).
[[noreturn]] void back_to_system(Machine& m, int status) {
  write_str(m, "\nReturning you to the system.\n");
  end_midway(status);
}

// The input has ended where a key or a line is awaited; a console that
// stopped giving input ends the run as an error, without a word on the
// screen (its maker tells why).
[[noreturn]] void input_ended(Machine& m) {
  if (m.con->stopped()) end_midway(kStatusError);
  back_to_system(m, kStatusInputEnded);
}

// Every read of the user's input gives xcute its full run of tokens again.
// A key that fits nowhere (a typed character the PC's set lacks) is
// kKeyNoFit; Ctrl-C is 03h.
int next_key(Machine& m) {
  m.steps_left = m.steps_per_key;
  int k = m.con->read_key();
  if (k < 0) input_ended(m);
  return k;
}

std::uint8_t checked_key(Machine& m, int k) {
  if (k == kKeyCtrlC && m.radix != kRadixChars) back_to_system(m, 0);
  return static_cast<std::uint8_t>(k);
}

}  // namespace

void spend(Machine& m, std::size_t steps) {
  m.steps_left = steps < m.steps_left ? m.steps_left - static_cast<std::uint32_t>(steps) : 0;
}

void check_break(Machine& m) {
  if (m.radix != kRadixChars && m.con->break_pending()) back_to_system(m, 0);
}

void write_bytes(Machine& m, const char* bytes, std::size_t n) {
  spend(m, n);
  m.con->write(bytes, n);
  // The screen's current line as far as a prompt goes: a line end starts it
  // again, a backspace takes its last character back.
  ShownLine& line = m.shown;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = bytes[i];
    if (c == '\n' || c == '\r') {
      line.size = 0;
    } else if (c == '\b') {
      if (line.size > 0) --line.size;
    } else if (line.size < sizeof line.bytes) {
      line.bytes[line.size++] = c;
    }
  }
}

void write_char(Machine& m, std::uint8_t c) {
  char ch = static_cast<char>(c);
  write_bytes(m, &ch, 1);
}

void write_str(Machine& m, std::string_view s) { write_bytes(m, s.data(), s.size()); }

void writef(Machine& m, const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof buf) {
    write_bytes(m, buf, static_cast<std::size_t>(n));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  va_start(ap, format);
  std::vsnprintf(big.data(), big.size(), format, ap);
  va_end(ap);
  write_bytes(m, big.data(), static_cast<std::size_t>(n));
}

void write_text_line(Machine& m) {
  while (std::uint8_t b = tok_byte(m)) write_char(m, b);
}

void write_text_block(Machine& m) {
  do {
    write_char(m, '\n');
    write_text_line(m);
  } while (tok_byte(m) == kLineBreak);
  tok_back(m);
}

void skip_text_block(Machine& m) {
  // The byte after the block is read too: it tells that no further line
  // follows.
  auto end = text_block_end(ins_view(m), m.ins.pc);
  tok_pass(m, end ? std::optional<std::size_t>(*end + 1) : end);
  tok_back(m);
}

void asking(Machine& m, Ask& a) {
  if (a.at >= 0) a.file = m.cur_ins_name;
  a.radix = m.radix;
  if (a.title.empty() && !a.takes_key()) a.title.assign(m.shown.bytes, m.shown.size);
  m.con->asking(a);
}

std::uint8_t read_key(Machine& m) {
  int k;
  while ((k = next_key(m)) == kKeyNoFit) {
  }
  return checked_key(m, k);
}

std::uint8_t read_edit_key(Machine& m) {
  int k;
  while ((k = next_key(m)) == kKeyNoFit) write_char(m, kBell);
  return checked_key(m, k);
}

std::size_t read_line_input(Machine& m, Ask a) {
  if (a.limit == 0) a.limit = kInputSize - 1;
  asking(m, a);
  std::string line;
  m.steps_left = m.steps_per_key;
  bool got = m.con->read_line(line, kInputSize - 1);
  // On a terminal the line editor ends the screen's line.
  m.shown.size = 0;
  // A Ctrl-C at the line ends the run in every radix: the line input never
  // takes it into the line.
  if (m.con->break_pending()) back_to_system(m, 0);
  if (!got) input_ended(m);
  std::memcpy(m.input, line.data(), line.size());
  m.input[line.size()] = 0;
  return line.size();
}

void key_pause(Machine& m, std::int32_t at) {
  constexpr std::string_view kPause = "\nType any key to continue... ";
  write_str(m, kPause);
  Ask a{.kind = Ask::Kind::kPause, .at = at};
  asking(m, a);
  checked_key(m, next_key(m));  // any key at all, one that fits nowhere too
  for (std::size_t i = 1; i < kPause.size(); ++i) write_str(m, kErase);  // the prompt after its line end wiped
}

int yes_no(Machine& m, Ask a) {
  a.items = {{'Y', "Yes"}, {'N', "No"}, {kKeyReturn, "Yes"}};
  asking(m, a);
  for (;;) {
    switch (ascii_upper(read_key(m))) {
      case 'Y': write_str(m, "Y\n\n"); return 1;
      case kKeyReturn: write_str(m, " <RETURN>\n\n"); return 1;
      case 'N': write_str(m, "N\n\n"); return 0;
      default: break;
    }
  }
}

int yes_no_question(Machine& m, Ask a) {
  write_str(m, "(Y/N)? ");
  return yes_no(m, std::move(a));
}

bool is_filename_char(std::uint8_t c) {
  return c > 0x20 && !std::strchr("_<>.,;:=?*[]", c);
}

void filename_entry(Machine& m, std::uint8_t* dest, Ask a) {
  a.limit = kFileNameMax;
  asking(m, a);
  std::uint8_t* line = m.input;
  std::size_t len = 0;
  int n = 0, e = 0;
  bool dot = false;
  auto bell = [&] { write_char(m, kBell); };
  auto append = [&](std::uint8_t c) {
    line[len++] = c;
    write_char(m, c);
  };
  for (;;) {
    std::uint8_t k = read_edit_key(m);
    if (k == kKeyReturn) {
      if (len == 0) {
        write_str(m, "<RETURN>\n");
      } else if (dest != line) {
        std::memcpy(dest, line, len + 1);
      }
      return;
    }
    if (k == 0x18 || k == 0x19) {
      for (; len > 0; --len) write_str(m, kErase);
      n = e = 0;
      dot = false;
    } else if (is_erase_key(k)) {
      if (len > 0) {
        write_str(m, kErase);
        std::uint8_t gone = line[--len];
        if (gone == '.') {
          dot = false;
          e = 0;
        } else if (gone == ':') {
          n = 1;
        } else if (dot) {
          --e;
        } else {
          --n;
        }
      }
    } else if (k == '.') {
      if (n >= 1 && !dot) {
        append(k);
        dot = true;
        e = 0;
      } else {
        bell();
      }
    } else if (k == ':') {
      if (len == 1 && ascii_upper(line[0]) <= kLastDrive) {
        append(k);
        n = 0;
      } else {
        if (len == 1) {
          write_str(m, kErase);
          len = 0;
          n = 0;
        }
        bell();
      }
    } else {
      k = ascii_upper(k);
      if (is_filename_char(k) && (dot ? e < kExtChars : n < kNameChars)) {
        append(k);
        ++(dot ? e : n);
      } else {
        bell();
      }
    }
    line[len] = 0;
  }
}

int filename_check(Machine& m, std::string_view s) {
  auto at = [&](std::size_t i) -> std::uint8_t { return i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0; };
  int n = 0, e = 0;
  bool dot = false;
  std::size_t i = 0;
  if (at(0) && at(1) == ':') {
    if (ascii_upper(at(0)) > kLastDrive) return kBadDrive;  // a letter past P; not below A
    m.drive[0] = static_cast<char>(at(0));
    m.drive[1] = ':';
    m.drive[2] = 0;
    i = 2;
  } else {
    m.drive[0] = 0;
  }
  do {
    std::uint8_t ch = at(i);
    if (!is_filename_char(ch)) {
      if (ch == '.' && !dot) {
        dot = true;
      } else {
        return kBadNameChar;
      }
    } else if (dot) {
      if (e == kExtChars) return kLongExt;
      m.ext[e++] = static_cast<char>(ch);
    } else {
      if (n == kNameChars) return kLongName;
      m.name[n++] = static_cast<char>(ch);
    }
    ++i;
  } while (at(i) != 0);
  if (n == 0) return kNoName;
  m.name[n] = 0;
  m.ext[e] = 0;
  return kNameOk;
}

void byte_dump(Machine& m, const std::uint8_t* bytes, std::size_t n) {
  write_char(m, '\n');
  for (std::size_t i = 0; i < n; ++i) writef(m, "%02x ", bytes[i]);
  write_char(m, '\n');
}

}  // namespace qv
