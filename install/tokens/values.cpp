// Numeric variable tokens, the value entries and the current radix (xcute
// runs the arithmetic, 21, itself).
//   10 V              value entry of a 16-bit value into numeric V
//   26 R V            show numeric V in radix R (0: the current radix)
//   33 V              value entry of a byte value into numeric V
//   36 V              read a line; numeric V = its byte value (0 for "-...")
//   42 V T            value entry of a name; a name typed in characters is
//                     looked up in the name table at position T
//   43 R              current radix = R
//   45 V              character entry into numeric V
//   53 V              decimal entry into numeric V
// The entries read their V only when they store, after the answer is typed.
//
// A name table (format/ins_format.h) holds names of upper-case characters.
#include <cstring>

#include "core/bytevalue.h"
#include "core/console.h"
#include "core/fatal.h"
#include "core/insfile.h"
#include "core/machine.h"
#include "format/ins_format.h"
#include "host/keys.h"
#include "tokens/handlers.h"
#include "tokens/value_entry.h"

namespace qv {

namespace {

// Seeks PC to POS. A table that runs past the last position an INS file can
// have fails there as at the end of the file.
void seek_within(Machine& m, std::uint32_t pos) {
  if (pos >= kInsReach) {
    m.ins.pc = kInsReach;
    tok_byte(m);
  }
  tok_seek(m, static_cast<std::uint16_t>(pos));
}

// The answer in the input buffer looked up in the name table whose position
// follows in the token stream; PC ends after that word. A name not in the
// table gives 0.
std::uint16_t name_lookup(Machine& m) {
  std::uint16_t table = tok_word(m);
  std::uint8_t* name = m.input;
  std::uint16_t offset = 0;
  constexpr std::size_t kOffsetScan = 10;  // the answer's first characters, where a "+" begins an offset
  for (std::size_t i = 0; i < kOffsetScan && name[i]; ++i) {
    if (name[i] == '+') {
      name[i] = 0;
      const char* digits = reinterpret_cast<const char*>(name + i + 1);
      offset = number_conversion({digits, strnlen(digits, kInputSize - i - 1)}, 16);
      break;
    }
  }
  for (std::size_t i = 0; i < kInputSize && name[i]; ++i) name[i] = ascii_upper(name[i]);

  // Kept as the cursor stands: after a table word in the last two positions
  // it is past FFFFh, and the next fetch fails there instead of at 0.
  const std::uint32_t back = m.ins.pc;
  std::uint16_t result = 0;
  for (std::uint32_t entry = table;; entry += kNameEntryBytes) {
    seek_within(m, entry);
    if (tok_byte(m) == kNameTableEnd) break;
    tok_back(m);
    bool match = true;
    for (std::size_t i = 0; i < kNameBytes && match; ++i) {
      std::uint8_t b = tok_byte(m);
      if (name[i] == 0) {
        match = b == ' ';
        break;
      }
      match = b == name[i];
    }
    if (match) {
      seek_within(m, entry + kNameBytes);
      result = static_cast<std::uint16_t>(tok_word(m) + offset);
      break;
    }
  }
  m.ins.pc = back;
  return result;
}

}  // namespace

void tok_readword(Machine& m) { value_entry(m, kWordValue); }

void tok_readbyte(Machine& m) { value_entry(m, kByteValue); }

void tok_prvalue(Machine& m) {
  int r = tok_byte(m);
  if (r == kRadixCurrent) r = m.radix;
  std::int16_t x = num_var(m, tok_byte(m));
  switch (r) {
    case kRadixHex: writef(m, "%xh", static_cast<unsigned>(static_cast<std::uint16_t>(x))); break;
    case kRadixDecimal: writef(m, "%d", x); break;
    case kRadixChars:
      if (x > 255) {
        write_visible(m, static_cast<std::uint8_t>(x / 256));
        write_visible(m, static_cast<std::uint8_t>(x % 256));
      } else if (x < 0) {
        // Below 20h taken as signed: ^ and the low byte + 40h.
        write_char(m, '^');
        write_char(m, static_cast<std::uint8_t>((x & 0xFF) + 0x40));
      } else {
        write_visible(m, static_cast<std::uint8_t>(x));
      }
      break;
    default: fatal(m, kBadRadix);
  }
}

void tok_readcode(Machine& m) {
  std::size_t n = read_line_input(m, {.kind = Ask::Kind::kCodeLine, .at = token_at(m)});
  std::int16_t& v = num_var(m, tok_byte(m));
  v = n > 0 && m.input[0] == '-' ? 0 : static_cast<std::int16_t>(byte_value(m.input, n));
}

void tok_readlookup(Machine& m) {
  if (value_entry(m, kNameValue)) {
    tok_word(m);
    return;
  }
  std::int16_t& v = num_var(m, tok_byte(m));
  v = static_cast<std::int16_t>(name_lookup(m));
}

void tok_radix(Machine& m) { m.radix = tok_byte(m); }

void tok_readchar(Machine& m) { character_entry(m); }

void tok_readdec(Machine& m) { decimal_entry(m); }

}  // namespace qv
