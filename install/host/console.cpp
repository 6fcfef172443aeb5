/*
 * Writes error lines straight to standard error's descriptor, and judges whether a key answers an
 * Ask.
 */
#include "host/console.h"

#include <unistd.h>

#include <cerrno>

#include "host/keys.h"

namespace qv {

void HostConsole::error_line(std::string_view text) {
  flush();
  std::string line(text);
  line += '\n';
  const char* p = line.data();
  std::size_t n = line.size();
  while (n > 0) {
    // A short write moves p on, and the loop sends the rest.
    const ssize_t w = ::write(STDERR_FILENO, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // nowhere else to tell it
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

bool Ask::fits(int key) const {
  if (!takes_key()) return true;
  if (key < 0 || key > 0xFF) return kind == Kind::kPause && key == kKeyNoFit;
  // In radix 3 Ctrl-C is judged as other keys are: a pause takes it, other places only as an item.
  if (key == kKeyCtrlC && radix != 3) return true;
  if (kind == Kind::kPause) return true;
  // Folded, a typed y (79h) finds the item Y (59h).
  const std::uint8_t k = ascii_upper(static_cast<std::uint8_t>(key));
  for (const Item& item : items)
    if (item.key == k) return true;
  return false;
}

}  // namespace qv
