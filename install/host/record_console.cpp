#include "host/record_console.h"

#include <unistd.h>

#include <cerrno>

#include "host/keys.h"

namespace qv {

void RecordingConsole::record(const std::string& bytes) {
  if (error_) return;
  // Written at once, so that the file holds every key read even when the
  // run is ended from outside.
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    const ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error_ = w < 0 ? errno : EIO;
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void RecordingConsole::write(const char* bytes, std::size_t n) {
  // A key that fits nowhere is passed over by the key reads, which read the
  // next key at once or ring the bell; only the pause after the banner
  // takes it as its "any key", and then wipes its prompt. There a blank
  // stands in for it, which the pause takes the same way.
  if (no_fit_ && n > 0 && bytes[0] == '\b') record(" ");
  no_fit_ = false;
  inner_.write(bytes, n);
}

int RecordingConsole::read_key() {
  no_fit_ = false;
  const int k = inner_.read_key();
  if (k == 0) {
    record(std::string(2, '\0'));
  } else if (k > 0 && k < 0x100) {
    record(std::string(1, static_cast<char>(k)));
  } else if (k == kKeyNoFit) {
    no_fit_ = true;
  }
  return k;
}

bool RecordingConsole::read_line(std::string& line, std::size_t max) {
  no_fit_ = false;
  const bool got = inner_.read_line(line, max);
  if (!got || inner_.break_pending()) return got;
  // A pipe drops one CR before the line feed: a line that ends in CR keeps
  // it only with another.
  record(line + (!line.empty() && line.back() == '\r' ? "\r\n" : "\n"));
  return got;
}

}  // namespace qv
