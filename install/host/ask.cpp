/*
 * Tells whether one key may answer a place, by the place's kind and its items.
 */
#include "host/console.h"
#include "host/keys.h"

namespace qv {

bool Ask::fits(int key) const {
  if (!takes_key()) return true;
  // Beyond a byte only \? fits, and only a pause.
  if (key < 0 || key > 0xFF) return kind == Kind::kPause && key == kKeyNoFit;
  if (key == kKeyCtrlC && radix != 3) return true;
  if (kind == Kind::kPause) return true;
  const std::uint8_t k = ascii_upper(static_cast<std::uint8_t>(key));
  for (const Item& item : items)
    if (item.key == k) return true;
  return false;
}

}  // namespace qv
