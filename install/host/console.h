// The installer's window on the user: bytes out, keys and lines in.
//
// The interpreter never touches a terminal itself. It talks to one of these:
// the real terminal (raw mode, function keys), a pipe of scripted keys, or an
// in-memory console in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Where the INS program is about to read the user's input, and what that
// place takes. The console hears of every such place just before its first
// read (HostConsole::asking), so that a recording can say where each answer
// was given, a replay can check that its answer fits, and an explorer can
// try every answer the place takes. Nothing in it changes what the run does.
//
// A place lasts from its asking() up to the next one (or the end of the run),
// and its reads take one answer:
//   - a key (kPause, kMenu, kChoice, kChoiceConfirm, kConfirm, kCorrect,
//     kQuestion): keys that fit no item are passed over without a sound until
//     one fits;
//   - a line (kLine, kCodeLine): one read_line;
//   - an edited entry (kFileName, kInsFile, kDrive, kValue): keys up to the
//     <RETURN> that ends it, with echo, erase keys and the bell for keys it
//     refuses.
// Ctrl-C ends the run at any of them (as a key, unless `radix` is 3 where a
// key is read; at a line in every radix).
struct Ask {
  enum class Kind : std::uint8_t {
    kPause,          // the key pause: any key (token 15, and after the banner)
    kMenu,           // a letter menu (token 22): an item's key or <RETURN>
    kChoice,         // a page of a choice list (token 29): an entry's letter,
                     // another page's digit, or <RETURN>
    kChoiceConfirm,  // the choice list's "If this is correct": Y, N, <RETURN>
    kConfirm,        // the Confirm question (tokens 16-19): Y, N, <RETURN>
    kCorrect,        // "If this is correct" (tokens 37, 40): Y, N, <RETURN>
    kQuestion,       // a question of the start-up: Y, N, <RETURN>
    kLine,           // a line into a text variable (token 9)
    kCodeLine,       // a line whose byte value is kept (token 36)
    kFileName,       // the file-name entry (tokens 8, 38)
    kInsFile,        // the chooser's entry of an INS file's name
    kDrive,          // the drive entry (token 48)
    kValue,          // a value entry (tokens 10, 33, 42, 45, 53): `value`
  };
  // What a value entry is asked for.
  enum class Value : std::uint8_t {
    kNone,       // not a value entry
    kByte,       // token 33
    kWord,       // token 10
    kLookup,     // token 42: a value, or a name looked up in a table
    kCharacter,  // token 45: one key taken as it stands, in radix 3
    kDecimal,    // token 53: a decimal byte, "." or "-"
  };
  // A key that fits the place, or an answer it offers.
  struct Item {
    std::uint8_t key = 0;  // the key that chooses it (0 for an offered answer)
    std::string text;      // what the screen says of it
  };

  Kind kind = Kind::kPause;
  Value value = Value::kNone;

  // The INS file and the position of the token that reads (both empty / -1
  // for the start-up's own reads).
  std::string file;
  std::int32_t at = -1;

  // What the screen asks: the menu's or choice list's title block (its lines
  // joined by '\n'; a silent menu's first line is empty), the question, the
  // entry chosen for kChoiceConfirm ("" after <RETURN>), or, for lines and
  // entries, the prompt: what stands on the screen's line before the read.
  std::string title;

  // For a key place, every key that fits it, folded to upper case as the
  // place folds them (empty for kPause: any key fits): a menu's items (key
  // and its first line) and <RETURN> (text "") for its default body; a
  // choice list page's entries (letter, name), the digits of the other pages
  // ("page N"), <RETURN>; Y, N and <RETURN> for the questions. For kInsFile
  // the names the chooser listed, for kLookup the names of the table; no key.
  std::vector<Item> items;

  // The longest answer the place keeps: bytes of a line (longer lines are
  // cut to it), characters of an entry in the current radix; 0 for keys.
  std::size_t limit = 0;

  // The current radix (1 hexadecimal, 2 decimal, 3 characters) when asked.
  int radix = 2;

  // Whether KEY (a key read at a key place) is one that the place takes:
  // one of its items' keys (a-z folded), any key for kPause, Ctrl-C where it
  // ends the run. Always true for lines and entries, which take any key.
  bool fits(int key) const;
  bool takes_key() const { return kind <= Kind::kQuestion; }
  bool takes_line() const { return kind == Kind::kLine || kind == Kind::kCodeLine; }
};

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

  // Told before the first read of each place where the program reads the
  // user's input (see Ask); A lives only during the call. Writes nothing to
  // the screen and reads nothing; a no-op unless a console wants to know.
  virtual void asking(const Ask& a) { (void)a; }

  // Told when an INS file has been opened to be run (the first one, then
  // each nested one): its name as the run gave it and the bytes read of it.
  virtual void ins_opened(std::string_view name, std::span<const std::uint8_t> bytes) {
    (void)name;
    (void)bytes;
  }

  // Writes TEXT and a line end on the host's error stream (standard error),
  // after what was written so far: the host's reasons, which are no part
  // of the screen.
  virtual void error_line(std::string_view text);

  // Whether the console refuses to give the run more input (an answer that
  // does not fit where it is read): its reads then say that the input has
  // ended, and the run ends with status 1 instead of as at the input's end;
  // whoever made the console tells the user why.
  virtual bool stopped() const { return false; }

  // Puts the terminal back as it was found (no-op where there is none).
  virtual void restore() {}

  // The cells' colours are drawn (NO_COLOR unset).
  bool colour = true;
};

// A console that hands every call to another one, for consoles that change
// only a few of them (recording answers, replaying them): each overrides
// what it changes.
class ForwardingConsole : public HostConsole {
 public:
  explicit ForwardingConsole(HostConsole& target) : target_(target) { colour = target.colour; }

  void write(const char* bytes, std::size_t n) override { target_.write(bytes, n); }
  void flush() override { target_.flush(); }
  int read_key() override { return target_.read_key(); }
  bool read_line(std::string& line, std::size_t max) override { return target_.read_line(line, max); }
  bool break_pending() const override { return target_.break_pending(); }
  std::size_t draw_cells(const std::uint8_t* cells, std::size_t n) override { return target_.draw_cells(cells, n); }
  void asking(const Ask& a) override { target_.asking(a); }
  void ins_opened(std::string_view name, std::span<const std::uint8_t> bytes) override {
    target_.ins_opened(name, bytes);
  }
  bool stopped() const override { return target_.stopped(); }
  void error_line(std::string_view text) override { target_.error_line(text); }
  void restore() override { target_.restore(); }

 protected:
  HostConsole& target_;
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

// Something to be done when a signal from outside ends the run (SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE, and a SIGINT that is no Ctrl-C the program takes
// as a key): STEP runs in the signal's handler, after the terminal is put
// back and before the signal's own end, so it makes only async-signal-safe
// calls. Set before make_std_console(), which then handles those signals on
// a pipe too (there they otherwise end the run at once). Null: nothing.
void at_ending_signal(void (*step)());

}  // namespace qv
