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

namespace {

// A number begins with a digit, so a leading A-F gets a 0 in front.
std::string hex(unsigned v, int digits) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%0*Xh", digits, v);
  std::string s = buf;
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
