// Letter menus.
//   22 title-block default-body { 20 item-block item-body } 7
// An empty first title line makes the menu silent. An item's key is the
// first non-blank character of its text, folded to upper case. The body that
// runs ends at its first leave token: 27 or 52 show the menu again, 20, 7 and
// 28 leave it. The menu lives only in the token stream; getitem finds its
// parts by passing over tokens with the operand shapes of the opcode table.
#include "tokens/menus.h"

#include "core/fatal.h"
#include "core/insfile.h"
#include "core/machine.h"
#include "format/ins_format.h"
#include "format/opcodes.h"
#include "core/xcute.h"
#include "core/console.h"
#include "tokens/handlers.h"
#include "host/keys.h"

namespace qv {

namespace {

// With PC at an item's text: its key, PC left where it was.
std::uint8_t item_key(Machine& m) {
  std::uint16_t text = tok_tell(m);
  std::uint8_t k;
  do {
    k = tok_byte(m);
  } while (k == kItemKeyPad);
  // An item with nothing but blanks would pass for the end of the menu.
  if (k == 0) fatal(m, kBadTokenGetitem);
  tok_seek(m, text);
  return ascii_upper(k);
}

}  // namespace

std::uint8_t getitem(Machine& m) {
  int nested = 0;  // nested menus being passed over, counted instead of recursing
  for (;;) {
    const Opcode& op = opcode(tok_byte(m));
    switch (op.shape) {
      case Shape::kItem: {
        std::uint8_t key = item_key(m);
        if (nested == 0) return key;
        skip_text_block(m);
        break;
      }
      case Shape::kMenuEnd:
        if (nested == 0) return 0;
        --nested;
        break;
      case Shape::kMenu:
        skip_text_block(m);
        ++nested;
        break;
      // Any other token is passed over with its operands, as the format
      // gives their span.
      case Shape::kFixed:
      case Shape::kTextBlock:
      case Shape::kBytesText:
      case Shape::kPatch:
        tok_pass(m, operand_end(ins_view(m), m.ins.pc - 1));
        break;
      case Shape::kBad:
        fatal(m, kBadTokenGetitem);
    }
  }
}

void tok_menu(Machine& m) {
  const std::uint16_t start = tok_tell(m);
  const bool titled = tok_byte(m) != 0;
  tok_back(m);
  for (;;) {
    if (titled) {
      tok_seek(m, start);
      write_text_block(m);
      write_char(m, '\n');
      while (getitem(m)) write_text_block(m);
    }
    // Wait for a key that chooses the default body or an item.
    for (bool chosen = false; !chosen;) {
      std::uint8_t key = read_key(m);
      tok_seek(m, start);
      skip_text_block(m);
      if (key == kKeyReturn) {
        if (titled) write_str(m, "<RETURN>\n\n");
        break;
      }
      while (std::uint8_t item = getitem(m)) {
        skip_text_block(m);
        if (ascii_upper(key) == item) {
          if (titled) {
            write_char(m, item);
            write_str(m, "\n\n");
          }
          chosen = true;
          break;
        }
      }
    }
    if (xcute(m) == Leave::kReturn) break;
    tok_seek(m, start);
  }
  // Find the end of the menu from wherever the body stopped.
  tok_back(m);
  while (getitem(m)) skip_text_block(m);
}

}  // namespace qv
