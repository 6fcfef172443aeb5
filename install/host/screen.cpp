// The PC's text screen on an ANSI terminal: cells drawn with cursor
// addressing, SGR colours and the PC's character shapes.
#include <cstdio>
#include <string>

#include "common/pc_charset.h"
#include "host/console.h"

namespace qv {

namespace {

// The PC numbers its eight colours blue-green-red from bit 0 up, the
// terminal red-green-blue: bits 0 and 2 change places.
unsigned ansi_colour(unsigned pc) { return (pc & 1) << 2 | (pc & 2) | (pc & 4) >> 2; }

}  // namespace

// Cell K at row 25 (1-based) in its colours: the attribute's low four bits
// are the foreground (8-15 the bright colours), bits 4-6 the background,
// bit 7 blinking.
std::string encode_cells(const std::uint8_t* cells, std::size_t n, bool colour) {
  std::string out;
  if (n == 0) return out;
  for (std::size_t k = 0; k < n; ++k) {
    std::uint8_t ch = cells[2 * k], attr = cells[2 * k + 1];
    char seq[48];
    int len;
    if (colour) {
      unsigned fg = attr & 0x0F, bg = attr >> 4 & 7;
      len = std::snprintf(seq, sizeof seq, "\x1b[25;%zuH\x1b[0;%u;%u%sm", k + 1,
                          (fg < 8 ? 30 : 90) + ansi_colour(fg & 7), 40 + ansi_colour(bg), attr & 0x80 ? ";5" : "");
    } else {
      len = std::snprintf(seq, sizeof seq, "\x1b[25;%zuH", k + 1);
    }
    out.append(seq, static_cast<std::size_t>(len));
    out += pccharset::utf8_of(ch);
  }
  char tail[24];
  int len = std::snprintf(tail, sizeof tail, "%s\x1b[25;%zuH", colour ? "\x1b[0m" : "", n);
  out.append(tail, static_cast<std::size_t>(len));
  return out;
}

std::size_t HostConsole::draw_cells(const std::uint8_t* cells, std::size_t n) {
  std::string out = encode_cells(cells, n, colour);
  write(out.data(), out.size());
  return out.size();
}

}  // namespace qv
