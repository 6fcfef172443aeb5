// Letter menus.
//   22 title-block default-body { 20 item-block item-body } 7
// An empty first title line makes the menu silent. An item's key is the
// first non-blank character of its text, folded to upper case. The body that
// runs ends at its first leave token: 27 or 52 show the menu again, 20, 7 and
// 28 leave it. The menu lives only in the token stream; getitem finds its
// parts by passing over tokens with the operand shapes of the opcode table.
#include "tokens/menus.h"

#include <algorithm>
#include <string>
#include <utility>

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

// The menu whose title block starts at START, for the console: its title,
// each item's key and first line, and <RETURN>. Found by a scan of its own
// that stops quietly where the menu is damaged: the scan that chooses the
// item (getitem) meets the damage only after the key, and ends the run
// there as it always has.
Ask menu_place(Machine& m, std::uint16_t start) {
  const InsBytes f = ins_view(m);
  std::size_t p = start;
  Ask a{.kind = Ask::Kind::kMenu, .at = start - 1, .title = text_block_lines(f, p)};
  int nested = 0;
  while (p < f.size()) {
    const Opcode& op = opcode(f[p]);
    if (op.shape == Shape::kItem || op.shape == Shape::kMenu) {
      ++p;
      std::size_t q = p;
      std::string text = text_block_lines(f, q);
      if (op.shape == Shape::kMenu) {
        ++nested;
      } else if (nested == 0) {
        text.erase(std::min(text.find('\n'), text.size()));
        const std::size_t key = text.find_first_not_of(kItemKeyPad);
        if (key == std::string::npos) break;
        a.items.push_back({ascii_upper(static_cast<std::uint8_t>(text[key])), std::move(text)});
      }
      p = q;
    } else if (op.shape == Shape::kMenuEnd) {
      if (nested-- == 0) break;
      ++p;
    } else if (const auto end = operand_end(f, p)) {
      p = *end;
    } else {
      break;
    }
  }
  a.items.push_back({kKeyReturn, ""});
  return a;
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
    Ask place = menu_place(m, start);
    asking(m, place);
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
