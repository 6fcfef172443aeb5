// The PC's character set: the shape of each of its 256 character bytes, as
// Unicode (the code page of the PC's text screen), and its UTF-8 form. Header
// only, so that both programs use the one table without linking anything of
// each other.
//
// Bytes 20h-7Eh stand for themselves. 00h-1Fh and 7Fh have the small symbols
// the PC's screen shows for them, so that a byte drawn as a cell never
// reaches a terminal as a control code.
#pragma once

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace pccharset {

inline constexpr char16_t kPcGlyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640,
    0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026,
    0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033,
    0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040,
    0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D,
    0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A,
    0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074,
    0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC,
    0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4,
    0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF,
    0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C,
    0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584,
    0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398,
    0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7,
    0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The UTF-8 form of one shape: at most three bytes.
struct Utf8 {
  std::uint8_t size = 0;
  char bytes[3] = {};
  constexpr std::string_view view() const { return {bytes, size}; }
};

constexpr Utf8 encode(char16_t u) {
  Utf8 e;
  if (u < 0x80) {
    e.size = 1;
    e.bytes[0] = static_cast<char>(u);
  } else if (u < 0x800) {
    e.size = 2;
    e.bytes[0] = static_cast<char>(0xC0 | u >> 6);
    e.bytes[1] = static_cast<char>(0x80 | (u & 0x3F));
  } else {
    e.size = 3;
    e.bytes[0] = static_cast<char>(0xE0 | u >> 12);
    e.bytes[1] = static_cast<char>(0x80 | (u >> 6 & 0x3F));
    e.bytes[2] = static_cast<char>(0x80 | (u & 0x3F));
  }
  return e;
}

inline constexpr std::array<Utf8, 256> kPcUtf8 = [] {
  std::array<Utf8, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = encode(kPcGlyphs[c]);
  return t;
}();

// The UTF-8 bytes of the shape of the PC byte C.
constexpr std::string_view utf8_of(std::uint8_t c) { return kPcUtf8[c].view(); }

// The console's own control bytes, which a text may use to move the cursor
// as on the PC: bell, backspace, tab, line feed and carriage return.
constexpr bool is_console_control(std::uint8_t c) {
  return c == 0x07 || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0D;
}

// What a terminal is sent for the byte C of a file's text (an INS file's, a
// table file's), so that no such text can send the terminal an escape
// sequence: on a UTF-8 terminal, every byte 80h-FFh and every control byte
// 00h-1Fh and 7Fh but the console's own as the UTF-8 of its PC shape; on any
// other terminal those control bytes as ^X (7Fh as ^?) and every other byte
// as it stands.
constexpr Utf8 terminal_form(std::uint8_t c, bool utf8_terminal) {
  const bool control = (c < 0x20 || c == 0x7F) && !is_console_control(c);
  if (utf8_terminal && (control || c >= 0x80)) return kPcUtf8[c];
  Utf8 e;
  if (control) {
    e.size = 2;
    e.bytes[0] = '^';
    e.bytes[1] = static_cast<char>(c ^ 0x40);
  } else {
    e.size = 1;
    e.bytes[0] = static_cast<char>(c);
  }
  return e;
}

// Whether the locale that the environment names (LC_ALL, LC_CTYPE, LANG) has
// the UTF-8 character set, so that a terminal shows the PC's shapes. The
// locale is set only for this question: the program itself goes on in the
// "C" locale, as its formatted output expects.
inline bool locale_is_utf8() {
  bool utf8 = false;
  if (setlocale(LC_ALL, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
  }
  setlocale(LC_ALL, "C");
  return utf8;
}

// What the first byte LEAD of a UTF-8 character of two to four bytes tells:
// how many continuation bytes follow (0 for a byte that begins no such
// character: ASCII, a continuation byte, C0h, C1h, F5h-FFh), the code point's
// bits so far, and the least code point of that length (a smaller one is an
// overlong form, no character).
struct Utf8Lead {
  int more = 0;
  char32_t bits = 0;
  char32_t least = 0;
};

constexpr Utf8Lead utf8_lead(int lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1, static_cast<char32_t>(lead & 0x1F), 0x80};
  if (lead >= 0xE0 && lead <= 0xEF) return {2, static_cast<char32_t>(lead & 0x0F), 0x800};
  if (lead >= 0xF0 && lead <= 0xF4) return {3, static_cast<char32_t>(lead & 0x07), 0x10000};
  return {};
}

// The byte 80h-FFh whose shape is the code point U, or -1 when no byte of
// that half of the set has it. Bytes below 80h are never the answer: a typed
// character below 80h is a key as it stands, and the small symbols of the
// control bytes are no keys.
constexpr int high_byte_of(char32_t u) {
  if (u < 0x80) return -1;
  for (int c = 0x80; c < 0x100; ++c)
    if (kPcGlyphs[c] == u) return c;
  return -1;
}

static_assert(utf8_of(0x82) == "\xC3\xA9", "82h is e acute");
static_assert(utf8_of(0xC9) == "\xE2\x95\x94", "C9h is the double top-left corner");
static_assert(high_byte_of(0xE9) == 0x82);
static_assert(high_byte_of(U'A') == -1);
static_assert(utf8_lead(0xC3).more == 1 && utf8_lead(0xE2).more == 2 && utf8_lead(0xF0).least == 0x10000);
static_assert(terminal_form(0x1B, false).view() == "^[" && terminal_form(0x7F, false).view() == "^?");
static_assert(terminal_form(0x1B, true).view() == "\xE2\x86\x90" && terminal_form(0x0D, true).view() == "\r");
static_assert(terminal_form(0x82, false).view() == "\x82" && terminal_form('A', true).view() == "A");
static_assert(utf8_lead('A').more == 0 && utf8_lead(0x80).more == 0 && utf8_lead(0xC1).more == 0);

}  // namespace pccharset
