// Text variable tokens. Text variables hold at most 39 characters and a NUL.
//   9  V              read a line into text V (cut at 39 characters)
//   25 V              write text V
//   30 V 1 text 0     set text V to the literal
//   30 V M S 0        (M not 1) set text V to a copy of text S
//   38 S D N E        file name into text S, split into drive D, name N, ext E
//   39 D A B C        text D = A, B and C joined (cut at 39 characters)
//   46 T V K X        numeric V = code of character K (from 1) of text T, else X
//   48 V              drive answer (empty, or A-P and a colon) into text V
#include <algorithm>
#include <cstring>

#include "core/insfile.h"
#include "core/machine.h"
#include "format/ins_format.h"
#include "core/console.h"
#include "tokens/handlers.h"
#include "host/keys.h"

namespace qv {

namespace {

void set_text(std::uint8_t* t, std::string_view s) {
  std::size_t n = std::min<std::size_t>(s.size(), kMaxText);
  std::memmove(t, s.data(), n);
  std::memset(t + n, 0, kTextSize - n);
}

}  // namespace

void tok_readln(Machine& m) {
  const std::int32_t at = token_at(m);
  std::uint8_t* v = text_var(m, tok_byte(m));
  std::size_t n = read_line_input(m, {.kind = Ask::Kind::kLine, .at = at, .limit = kMaxText});
  set_text(v, std::string_view(reinterpret_cast<const char*>(m.input), n));
}

void tok_prtext(Machine& m) { write_str(m, text_view(text_var(m, tok_byte(m)))); }

void tok_settext(Machine& m) {
  std::uint8_t* v = text_var(m, tok_byte(m));
  if (tok_byte(m) == kLiteralText) {
    // The literal and its 0 byte; a damaged file's longer literal is cut.
    std::uint8_t buf[kTextSize] = {};
    std::size_t n = 0;
    while (std::uint8_t b = tok_byte(m))
      if (n < kMaxText) buf[n++] = b;
    std::memcpy(v, buf, kTextSize);
    return;
  }
  std::uint8_t* s = text_var(m, tok_byte(m));
  std::memmove(v, s, kTextSize);
  tok_byte(m);
}

void tok_readname(Machine& m) {
  const std::int32_t at = token_at(m);
  std::uint8_t* s = text_var(m, tok_byte(m));
  std::uint8_t* d = text_var(m, tok_byte(m));
  std::uint8_t* n = text_var(m, tok_byte(m));
  std::uint8_t* e = text_var(m, tok_byte(m));
  m.num[kFailure] = 1;
  m.num[kBadName] = 0;
  filename_entry(m, s, {.kind = Ask::Kind::kFileName, .at = at});
  if (filename_check(m, text_view(s)) != 0) {
    m.num[kBadName] = 1;
    return;
  }
  set_text(d, m.drive);
  set_text(n, m.name);
  set_text(e, m.ext);
  m.num[kFailure] = 0;
}

void tok_join(Machine& m) {
  std::uint8_t* d = text_var(m, tok_byte(m));
  std::string joined;
  for (int i = 0; i < 3; ++i) joined += text_view(text_var(m, tok_byte(m)));
  set_text(d, joined);
}

void tok_charcode(Machine& m) {
  std::uint8_t* t = text_var(m, tok_byte(m));
  std::int16_t& v = num_var(m, tok_byte(m));
  std::uint8_t k = tok_byte(m);
  std::uint8_t x = tok_byte(m);
  v = x;
  if (k >= 1 && k <= text_len(t)) v = t[k - 1];
}

void tok_readdrive(Machine& m) {
  Ask a{.kind = Ask::Kind::kDrive, .at = token_at(m), .limit = 2};
  std::uint8_t* v = text_var(m, tok_byte(m));
  asking(m, a);
  char answer[3] = {};
  std::size_t len = 0;
  for (;;) {
    std::uint8_t k = read_edit_key(m);
    std::uint8_t up = k >= 'a' && k <= 'z' ? static_cast<std::uint8_t>(k - 0x20) : k;
    if (len == 0 && up >= kFirstDrive && up <= kLastDrive) {
      answer[len++] = static_cast<char>(up);
      write_char(m, up);
    } else if (len == 1 && k == ':') {
      answer[len++] = ':';
      write_char(m, k);
    } else if (is_erase_key(k) && len > 0) {
      answer[--len] = 0;
      write_str(m, kErase);
    } else if (k == kKeyReturn && len != 1) {
      if (len == 0) write_str(m, "<RETURN>\n");
      set_text(v, std::string_view(answer, len));
      return;
    } else {
      write_char(m, kBell);
    }
  }
}

}  // namespace qv
