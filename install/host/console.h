// The installer's window on the user: bytes out, keys and lines in.
//
// The interpreter never touches a terminal itself. It talks to one of these:
// the real terminal (raw mode, function keys), a pipe of scripted keys, or an
// in-memory console in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

class HostConsole {
 public:
  virtual ~HostConsole() = default;

  // Bytes to the screen, as they stand ("\n" is one byte 0Ah).
  virtual void write(const char* bytes, std::size_t n) = 0;
  virtual void flush() = 0;

  // Waits for one key and returns it (0-255); -1 when the input has ended;
  // kKeyNoFit for a typed character that the PC's set lacks. Output is
  // flushed first. A key that the old keyboard sent as a 0 byte and a code
  // (a 0 byte and the next byte, on a pipe) arrives as the code; a function
  // or cursor key that the terminal sends as an escape sequence arrives as
  // the single code the old keyboard gave after its 0 byte; a Ctrl-C typed
  // since the last read (break_pending) arrives as 03h.
  virtual int read_key() = 0;

  // Reads one line (without its line end) for the line-input tokens: on a
  // terminal with a line editor of our own (echo, backspace, Esc), from a
  // pipe up to a line feed. A line longer than MAX bytes is cut to MAX.
  // Returns false when the input had ended before any byte of the line was
  // read. A Ctrl-C ends the line with break_pending() still true.
  virtual bool read_line(std::string& line, std::size_t max) = 0;

  // Whether Ctrl-C was typed on the terminal and not read as a key yet. The
  // terminal sees it at once, also while the program is busy.
  virtual bool break_pending() const { return false; }

  // Draws N cells on the bottom row (row 25) of the PC's text screen, from
  // column 1 on. CELLS holds a character byte and its attribute byte for
  // each cell. Every cell shows the PC's shape of its character (as UTF-8)
  // in the attribute's colours (left out when `colour` is false); the
  // cursor is left on the last cell. Returns the number of bytes written.
  virtual std::size_t draw_cells(const std::uint8_t* cells, std::size_t n);

  // Puts the terminal back as it was found (no-op where there is none).
  virtual void restore() {}

  // The cells' colours are drawn (NO_COLOR unset).
  bool colour = true;
};

// The bytes that draw N cells (see HostConsole::draw_cells): for each one
// the cursor to row 25 and its column, its colours as SGR when COLOUR is
// set, and its shape; then, with colours, the SGR reset, and the cursor back
// on the last cell. Nothing for N = 0.
std::string encode_cells(const std::uint8_t* cells, std::size_t n, bool colour);

// The single code that the old keyboard gave after its 0 byte for the key
// whose terminal escape sequence is Esc followed by SEQ ("[A" is Up: 48h);
// 0 for a sequence that is none of the function and cursor keys we know.
int function_key_code(std::string_view seq);

// The console for this process's standard input and output: the terminal
// when standard input is one, otherwise a plain byte pipe.
std::unique_ptr<HostConsole> make_std_console();

}  // namespace qv
