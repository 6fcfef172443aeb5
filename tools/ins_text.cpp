/*
 * Spells bytes and numbers the way the text form wants them, and decodes UTF-8 characters out of
 * text. Strings go through quote byte by byte, while hex_word and hex_byte mask their value and
 * share one helper for digits and suffix. No function keeps state, so they may be called in any
 * order.
 */
#include "ins_text.h"

#include <cstdio>

#include "common/pc_charset.h"
#include "format/opcodes.h"

namespace ins {

// Every byte 80h-FFh has a shape of its own, so its UTF-8 reads back as it.
static_assert([] {
  for (int c = 0x80; c < 0x100; ++c)
    if (pccharset::high_byte_of(pccharset::kPcGlyphs[c]) != c) return false;
  return true;
}());

std::string quote(std::string_view bytes, Strings strings) {
  std::string out = "\"";
  for (char ch : bytes) {
    // Plain char may be signed, and a byte from 80h up would then compare as negative.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += ch;
        } else if (c >= 0x80 && strings == Strings::kUtf8) {
          out += pccharset::utf8_of(c);
        } else {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        }
    }
  }
  return out + "\"";
}

std::optional<Utf8Char> utf8_char(std::string_view s, std::size_t i) {
  const pccharset::Utf8Lead lead = pccharset::utf8_lead(static_cast<unsigned char>(s[i]));
  const auto more = static_cast<std::size_t>(lead.more);
  // The last byte needed is s[i + more], so that index must lie inside s; i itself must already be
  // valid.
  if (more == 0 || i + more >= s.size()) return std::nullopt;
  char32_t u = lead.bits;
  for (std::size_t k = 1; k <= more; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: C3 A9 starts from 3 and gives 3 * 64 + 29h = E9h.
    u = u << 6 | (b & 0x3F);
  }
  if (u < lead.least || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return std::nullopt;
  return Utf8Char{u, more + 1};
}

namespace {

// A number begins with a digit, so a leading A-F gets a 0 in front.
std::string hex(unsigned v, int digits) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%0*Xh", digits, v);
  std::string s = buf;
  // A000h becomes 0A000h, while 0102h stays as it is; letters sort after '9' in ASCII.
  return s[0] > '9' ? "0" + s : s;
}

}  // namespace

std::string hex_word(unsigned w) { return hex(w & 0xFFFFu, 4); }

std::string hex_byte(unsigned b) { return hex(b & 0xFFu, 2); }

std::string effect_line(const qv::Opcode& op) {
  std::string names;
  for (const char* c = op.form; *c; ++c)
    if (*c != ',') names += *c;
  return names.empty() ? op.effect : names + ": " + op.effect;
}

}  // namespace ins
