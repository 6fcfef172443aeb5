// The console: bytes out, single keys in. The converter talks to the user
// only through `Console`; `HostConsole` is the process's standard input and
// output (a terminal in raw mode, or pipes), and the tests bring their own.
//
// This file also owns what must still work when a signal ends the run: the
// saved terminal modes and the name of the temporary file to delete.
#pragma once

#include <signal.h>

#include <string>
#include <string_view>

namespace tkx {

// read_key() result once standard input has ended.
inline constexpr int kEndOfInput = -1;
// read_key() result for a key that no byte stands for: a character typed on
// a UTF-8 terminal that the PC character set lacks. It fits nowhere: an
// edited entry rings the bell, every other key read ignores it or takes it
// as "not yes".
inline constexpr int kKeyNoFit = 0x100;
// read_name_key() result for a character typed on a UTF-8 terminal, handed
// over as its UTF-8 bytes: a name the user types is the host's name.
inline constexpr int kKeyHostChar = 0x101;

inline constexpr int kKeyCtrlC = 0x03;
inline constexpr int kKeyBackspace = 0x08;
inline constexpr int kKeyEnter = 0x0D;
inline constexpr int kKeyDel = 0x7F;

class Console {
 public:
  virtual ~Console() = default;
  virtual void write(std::string_view bytes) = 0;
  // Writes bytes that come from a file's text (a table title): on a
  // terminal, its control bytes other than the console's own are shown as
  // their PC shapes or as ^X instead of reaching the terminal.
  virtual void write_text(std::string_view bytes) { write(bytes); }
  void write_char(int c) {
    char ch = static_cast<char>(c);
    write(std::string_view(&ch, 1));
  }
  // Writes `n` line ends, the program's way of clearing the screen.
  void clear_screen(int n = 25) {
    for (int i = 0; i < n; ++i) write("\r\n");
  }
  // The next key, 0-255 or kKeyNoFit, without echo; kEndOfInput once input
  // has ended. Pending output is flushed first.
  virtual int read_key() = 0;
  // The next key of a file name typed at a prompt: as read_key(), except
  // that on a UTF-8 terminal a character of two to four bytes is
  // kKeyHostChar, its bytes in `typed`, whether or not the PC set has it.
  virtual int read_name_key(std::string& typed) {
    (void)typed;
    return read_key();
  }
  // Writes bytes of the host's character set as they are (the echo of a
  // kKeyHostChar).
  virtual void write_host(std::string_view bytes) { write(bytes); }
  virtual void flush() {}
  // Writes "tkxlate: LINE" and a line end on standard error, after what was
  // written before has gone out.
  virtual void tell(std::string_view line) = 0;
  // Around work that reads no key (a conversion, the scan of the table
  // file): on a terminal, Ctrl-C typed meanwhile ends the run at once
  // through the clean-up, as Ctrl-C at a file prompt does. Pending output is
  // flushed first.
  virtual void begin_work() {}
  virtual void end_work() {}
};

// begin_work() for as long as it lives.
class BusyScope {
 public:
  explicit BusyScope(Console& con) : con_(con) { con_.begin_work(); }
  ~BusyScope() { con_.end_work(); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  Console& con_;
};

// Standard input and output of the process.
//
// When standard input is a terminal, it is put in raw mode (no echo, no line
// editing, Ctrl-C read as a key; output processing left on; the suspend key
// suspends) until close() or destruction, and the escape sequences of cursor
// and function keys are dropped whole: they are no keys of the converter.
// When the locale's character set is UTF-8 (LANG, LC_ALL, LC_CTYPE), a typed
// character is the key of the PC byte of that shape (é is 82h), or kKeyNoFit;
// and when standard output is such a terminal, every byte 80h-FFh written is
// shown as its PC shape in UTF-8, and a run whose last output did not end a
// line ends with one. On any terminal, the control bytes of a file's text
// (write_text) are shown, never sent as they are, and after a stop and `fg`
// the line that was being written (a prompt and what was typed at it) is
// written again. A pipe or a file gets and gives every byte as it is.
class HostConsole final : public Console {
 public:
  HostConsole();
  ~HostConsole() override;
  HostConsole(const HostConsole&) = delete;
  HostConsole& operator=(const HostConsole&) = delete;

  void write(std::string_view bytes) override;
  void write_text(std::string_view bytes) override;
  void write_host(std::string_view bytes) override;
  int read_key() override;
  int read_name_key(std::string& typed) override;
  void flush() override;
  void tell(std::string_view line) override;
  void begin_work() override;
  void end_work() override;
  // Flushes, ends an open line on a terminal and gives the terminal back
  // its modes.
  void close();

 private:
  int read_byte();
  int byte_within(int ms);
  void drop_sequence(int introducer);
  int next_key(std::string* typed);
  char32_t utf8_char(int lead, std::string& bytes);
  void redraw_after_stop();

  std::string out_;
  std::string line_;                 // on a terminal: what was sent since the last line end
  bool ended_ = false;
  bool keys_from_terminal_ = false;  // escape sequences are parsed
  bool utf8_keys_ = false;           // typed characters are decoded from UTF-8
  bool utf8_out_ = false;            // bytes 80h-FFh are written as PC shapes
  int pending_ = -1;                 // a byte read ahead, the next one to take
};

namespace host {

// Writes all of `bytes` to `fd`, waiting where it was left non-blocking;
// false when a write fails.
bool write_all(int fd, std::string_view bytes);

// Writes "tkxlate: LINE" and a line end on standard error.
void tell(std::string_view line);

// Opens /dev/null on each of the standard descriptors 0-2 that is closed, so
// that no file the converter opens takes its number: keys would then be read
// from the input file and messages written into the output.
void open_standard_fds();

// SIGINT, SIGTERM, SIGHUP, SIGQUIT: delete the armed temporary file, restore
// the terminal, then end by the same signal; but Ctrl-C typed on the
// terminal while work is under way ends the run with status 0, as Ctrl-C
// at a key read does. SIGTSTP: restore the terminal while stopped, raw mode
// again on SIGCONT, and a key read under way returns to draw its line again
// (the handler does not restart what it interrupted). SIGPIPE and SIGXFSZ are ignored, so that a gone
// console or a file size limit shows as a failed write instead of killing
// the run with its temporary file left behind.
void install_signal_handlers();

// Holds back the signals that end the run (SIGINT, SIGTERM, SIGHUP, SIGQUIT)
// while it lives; one that came meanwhile is delivered when it goes.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// The file a signal must delete. The path is copied into static storage;
// false (nothing armed) when it does not fit.
bool arm_temp_file(const char* path);
void disarm_temp_file();

}  // namespace host

}  // namespace tkx
