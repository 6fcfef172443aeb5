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

inline constexpr int kKeyCtrlC = 0x03;
inline constexpr int kKeyBackspace = 0x08;
inline constexpr int kKeyEnter = 0x0D;
inline constexpr int kKeyDel = 0x7F;

class Console {
 public:
  virtual ~Console() = default;
  virtual void write(std::string_view bytes) = 0;
  void write_char(int c) {
    char ch = static_cast<char>(c);
    write(std::string_view(&ch, 1));
  }
  // Writes `n` line ends, the program's way of clearing the screen.
  void clear_screen(int n = 25) {
    for (int i = 0; i < n; ++i) write("\r\n");
  }
  // The next key, 0-255, without echo; kEndOfInput once input has ended.
  // Pending output is flushed first.
  virtual int read_key() = 0;
  virtual void flush() {}
  // Around a conversion: on a terminal, Ctrl-C then raises SIGINT, so that a
  // long conversion can be interrupted (keys are not read meanwhile).
  virtual void begin_work() {}
  virtual void end_work() {}
};

// Standard input and output of the process. When standard input is a
// terminal, it is put in raw mode (no echo, no line editing, Ctrl-C read as
// a key; output processing left on) until close() or destruction.
class HostConsole final : public Console {
 public:
  HostConsole();
  ~HostConsole() override;
  HostConsole(const HostConsole&) = delete;
  HostConsole& operator=(const HostConsole&) = delete;

  void write(std::string_view bytes) override;
  int read_key() override;
  void flush() override;
  void begin_work() override;
  void end_work() override;
  // Flushes and gives the terminal back its modes.
  void close();

 private:
  std::string out_;
  bool ended_ = false;
};

namespace host {

// Opens /dev/null on each of the standard descriptors 0-2 that is closed, so
// that no file the converter opens takes its number: keys would then be read
// from the input file and messages written into the output.
void open_standard_fds();

// SIGINT, SIGTERM, SIGHUP, SIGQUIT: delete the armed temporary file, restore
// the terminal, then end by the same signal. SIGTSTP/SIGCONT: restore the
// terminal while stopped. SIGPIPE and SIGXFSZ are ignored, so that a gone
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
