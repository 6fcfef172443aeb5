// The standard console: a terminal in raw mode, or a pipe of scripted keys.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/pc_charset.h"
#include "host/console.h"
#include "host/keys.h"

namespace qv {

namespace {

// The terminal's modes as we found them, and the raw modes we run it in.
// Restored on every end, also from a signal handler: tcsetattr,
// sigprocmask, signal and raise are async-signal-safe.
struct termios g_saved;
struct termios g_active;
volatile sig_atomic_t g_raw = 0;  // the terminal is in g_active, not g_saved

// Ctrl-C typed on the terminal and not yet taken: the terminal turns it into
// SIGINT, so that it is seen also while the program is busy, not only at a
// key read.
volatile sig_atomic_t g_break = 0;

// The program went on after a stop: the shell has written over the screen
// line meanwhile, so the next key read draws it again.
volatile sig_atomic_t g_resumed = 0;

void restore_terminal() {
  if (g_raw) {
    // Keys typed after our last read are not for the shell. TCSANOW, not
    // TCSAFLUSH: that would wait for the output to drain, which may never
    // happen while nobody reads the terminal.
    tcflush(STDIN_FILENO, TCIFLUSH);
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    g_raw = 0;
  }
}

// A signal ignored when the program starts (nohup, a background job of a
// script) stays ignored: a handler would make it end or stop the run.
bool ignored(int sig) {
  struct sigaction old {};
  return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

// Raw keys without echo. Ctrl-C and Ctrl-Z still act as signals (unless
// their signals were ignored when we started: then they are keys as they
// stand), every other key reaches us as its bytes.
void enter_raw() {
  struct termios t = g_saved;
  t.c_iflag &= static_cast<tcflag_t>(~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON));
  t.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | IEXTEN));
  t.c_lflag |= ISIG | NOFLSH;  // NOFLSH: a Ctrl-C keeps the keys typed ahead
  t.c_cc[VINTR] = ignored(SIGINT) ? _POSIX_VDISABLE : kKeyCtrlC;
  t.c_cc[VSUSP] = ignored(SIGTSTP) ? _POSIX_VDISABLE : kKeyCtrlZ;
  t.c_cc[VQUIT] = _POSIX_VDISABLE;
  t.c_cflag |= CS8;
  // Output processing on, whatever we found: "\n" shows as CR LF.
  t.c_oflag |= OPOST | ONLCR;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  g_active = t;
  // Marked first: a signal that comes while the modes change still finds
  // something to put back (putting back modes never changed does no harm).
  g_raw = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &g_active);
}

// Without SA_RESTART: a read or write that a signal interrupts returns, so
// that a Ctrl-C is seen at once.
void set_handler(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

// Delivers SIG with its default action at once, from inside its own handler,
// where it is blocked until it is unblocked here.
void raise_default(int sig) {
  set_handler(sig, SIG_DFL);
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, sig);
  sigprocmask(SIG_UNBLOCK, &s, nullptr);
  raise(sig);
}

// What the shell asked to be done when a signal from outside ends the run
// (at_ending_signal); set before any handler is.
void (*g_ending_step)() = nullptr;

// Whether the signals that end the run have their handlers.
bool g_handled = false;

// A signal that ends the run: the terminal back as it was, the step asked
// for (not after an abort, which says the program is not sound), then the
// signal's own end, so that the parent sees what ended us.
void on_fatal_signal(int sig) {
  restore_terminal();
  if (sig != SIGABRT && g_ending_step) g_ending_step();
  raise_default(sig);
}

// SIGINT: from the terminal's Ctrl-C (sent by the kernel) it is the key
// Ctrl-C, taken by the program where it looks (see break_pending); sent by
// another program it ends the run as any fatal signal.
void on_interrupt(int sig, siginfo_t* info, void*) {
  if (info && info->si_code == SI_KERNEL) {
    g_break = 1;
    return;
  }
  on_fatal_signal(sig);
}

// Stopped (Ctrl-Z, or from outside): the user's terminal while we are
// stopped, ours again when we go on, and the line we were on drawn again at
// the next key read.
void on_stop(int) {
  int saved_errno = errno;
  bool was_raw = g_raw;
  restore_terminal();
  raise_default(SIGTSTP);  // stops here until SIGCONT
  set_handler(SIGTSTP, on_stop);
  if (was_raw) {
    g_raw = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_active);
    g_resumed = 1;
  }
  errno = saved_errno;
}

void install_signals() {
  g_handled = true;
  // SIGPIPE: standard output gone (a closed pager).
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
    if (!ignored(sig)) set_handler(sig, on_fatal_signal);
  if (!ignored(SIGINT)) {
    struct sigaction sa {};
    sa.sa_sigaction = on_interrupt;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
  }
  // An abort ends the run whatever was set before: the terminal goes back.
  set_handler(SIGABRT, on_fatal_signal);
  if (!ignored(SIGTSTP)) set_handler(SIGTSTP, on_stop);
}

// Whether the locale's character set is UTF-8, asked once.
bool utf8_locale() {
  static const bool utf8 = pccharset::locale_is_utf8();
  return utf8;
}

// Waits until FD is ready for EVENTS: a descriptor that another program left
// non-blocking says "not now", which is no end of the input or the output.
void wait_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait_ready(fd, POLLOUT);
        continue;
      }
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

constexpr int kEnd = -1;          // the input has ended
constexpr int kInterrupted = -2;  // Ctrl-C came while waiting

// Output buffered until the next key read or the end. On a terminal the
// bytes of the INS file's texts cannot drive it: a control byte other than
// the console's own (bell, backspace, tab, line feed, carriage return) is
// shown as the PC's shape on a terminal whose character set is UTF-8, as
// ^X on any other; on a UTF-8 terminal the bytes 80h-FFh are shown as the
// PC's shapes. Pipes and files get every byte as it stands.
class BufferedOut : public HostConsole {
 public:
  BufferedOut() : out_tty_(isatty(STDOUT_FILENO) == 1), pc_shapes_(out_tty_ && utf8_locale()) {
    const char* no_colour = std::getenv("NO_COLOR");
    colour = !(no_colour && *no_colour);
    for (int c = 0; c < 256; ++c) forms_[c] = pccharset::terminal_form(static_cast<std::uint8_t>(c), pc_shapes_);
  }

  void write(const char* bytes, std::size_t n) override {
    if (n == 0) return;
    last_ = bytes[n - 1];
    if (!out_tty_) {
      out_.append(bytes, n);
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        const pccharset::Utf8& form = forms_[static_cast<std::uint8_t>(bytes[i])];
        if (form.size == 1) {
          out_.push_back(form.bytes[0]);
        } else {
          out_.append(form.bytes, form.size);
        }
      }
    }
    if (out_.size() >= 8192) flush();
  }

  // The cells are UTF-8 already; the cursor is left on the last one.
  std::size_t draw_cells(const std::uint8_t* cells, std::size_t n) override {
    std::string seq = encode_cells(cells, n, colour);
    if (!seq.empty()) last_ = seq.back();
    if (out_tty_ && n > 0) {
      // Drawn again, the cells are their shapes from the line's start.
      line_.clear();
      for (std::size_t k = 0; k < n; ++k) line_ += pccharset::utf8_of(cells[2 * k]);
      line_ += '\b';
      kept_ = out_.size() + seq.size();
    }
    out_ += seq;
    if (out_.size() >= 8192) flush();
    return seq.size();
  }

  void flush() override {
    if (out_tty_) keep_line();
    // Output errors are not looked at: the dialogue goes on regardless.
    write_all(STDOUT_FILENO, out_.data(), out_.size());
    out_.clear();
    kept_ = 0;
  }

  // On a terminal the shell's prompt comes on a line of its own.
  void restore() override {
    if (out_tty_ && last_ != '\n' && last_ != 0) write("\n", 1);
    flush();
  }

 protected:
  // One byte of standard input; kEnd at its end; kInterrupted when a Ctrl-C
  // came while waiting.
  int read_byte() {
    unsigned char c;
    for (;;) {
      redraw_after_stop();
      ssize_t r = ::read(STDIN_FILENO, &c, 1);
      if (r == 1) return c;
      if (r < 0 && errno == EINTR) {
        if (g_break) return kInterrupted;
        continue;
      }
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        wait_ready(STDIN_FILENO, POLLIN);
        continue;
      }
      return kEnd;
    }
  }

 private:
  // The bytes sent since the last line end: written again after a stop,
  // they draw the line as it was (the prompt and what was typed, with the
  // line editor's erasures). Taken from the output not yet kept, when it is
  // flushed; a line that runs on without end keeps its first part.
  void keep_line() {
    const char* sent = out_.data() + kept_;
    std::size_t n = out_.size() - kept_;
    kept_ = out_.size();
    if (const void* lf = memrchr(sent, '\n', n)) {
      line_.clear();
      n -= static_cast<std::size_t>(static_cast<const char*>(lf) + 1 - sent);
      sent = static_cast<const char*>(lf) + 1;
    }
    line_.append(sent, std::min(n, kMaxLine - std::min(kMaxLine, line_.size())));
  }

  // After a stop and `fg`, the line the program was on, drawn again where
  // the shell left the cursor (without the bells it rang).
  void redraw_after_stop() {
    if (!g_resumed) return;
    g_resumed = 0;
    if (!out_tty_) return;
    keep_line();
    out_ += '\r';
    for (char c : line_)
      if (c != '\a') out_ += c;
    kept_ = out_.size();
    flush();
  }

  static constexpr std::size_t kMaxLine = 16384;
  std::string out_;
  const bool out_tty_;    // standard output is a terminal
  const bool pc_shapes_;  // ... whose character set is UTF-8
  char last_ = 0;         // the last byte written, 0 before the first
  std::array<pccharset::Utf8, 256> forms_;  // what the terminal is sent for each byte
  std::string line_;      // the terminal's current line, when out_tty_ ...
  std::size_t kept_ = 0;  // ... up to this byte of out_
};

// Standard input that is not a terminal: every byte is a key as it stands.
class PipeConsole : public BufferedOut {
 public:
  int read_key() override {
    flush();
    int c = next_byte();
    if (c == 0) c = next_byte();  // a two-byte key: the code follows its 0
    return c;
  }
  bool read_line(std::string& line, std::size_t max) override {
    flush();
    line.clear();
    if (ended_) return false;
    bool any = false;
    for (;;) {
      int c = read_byte();
      if (c < 0) {
        ended_ = true;
        break;
      }
      any = true;
      if (c == '\n') break;
      if (line.size() < max + 1) line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > max) line.resize(max);
    return any;
  }

 private:
  int next_byte() {
    if (ended_) return -1;
    int c = read_byte();
    if (c < 0) ended_ = true;
    return c;
  }

  bool ended_ = false;
};

// A terminal: raw keys; escape sequences of the function and cursor keys
// turned into their old single codes; on a UTF-8 terminal a typed character
// is the PC byte of its shape; a line editor of our own.
class TerminalConsole : public BufferedOut {
 public:
  TerminalConsole() : pc_keys_(utf8_locale()) {
    // Modes we could not read we would not know how to put back.
    if (tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
    install_signals();
    enter_raw();
  }
  ~TerminalConsole() override { restore(); }

  void restore() override {
    BufferedOut::restore();
    restore_terminal();
  }

  bool break_pending() const override { return g_break != 0; }

  int read_key() override {
    flush();
    int k = next_key();
    if (k == 0) k = next_key();  // a two-byte key (Ctrl-@ and a code)
    if (k == kInterrupted) {
      g_break = 0;
      return kKeyCtrlC;
    }
    return k >= kFunction ? k - kFunction : k;
  }

  // The line as typed: printable characters (and the PC's, on a UTF-8
  // terminal) are taken and echoed, backspace wipes the last one, Esc the
  // whole line, <RETURN> ends it with a line end. Function, cursor and other
  // control keys are ignored; a character past MAX, or one the PC's set
  // lacks, rings the bell. A Ctrl-C ends the read with break_pending().
  bool read_line(std::string& line, std::size_t max) override {
    line.clear();
    bool any = false;
    for (;;) {
      flush();
      int k = next_key();
      if (k == kEnd) return any;
      any = true;
      if (k == kInterrupted) return true;
      if (k == kKeyReturn || k == '\n') {
        write("\n", 1);
        return true;
      }
      if (k == kKeyBackspace || k == kKeyDelete) {
        if (!line.empty()) {
          line.pop_back();
          write(kErase.data(), kErase.size());
        }
      } else if (k == kKeyEsc) {
        for (; !line.empty(); line.pop_back()) write(kErase.data(), kErase.size());
      } else if (k == kKeyNoFit) {
        write_bell();
      } else if (k >= 0x20 && k < 0x100) {
        if (line.size() >= max) {
          write_bell();
        } else {
          line.push_back(static_cast<char>(k));
          char c = static_cast<char>(k);
          write(&c, 1);
        }
      }
      // Function keys and other control keys: nothing.
    }
  }

 private:
  static constexpr int kFunction = 0x200;  // added to a function key's code

  void write_bell() {
    char c = static_cast<char>(kBell);
    write(&c, 1);
  }

  // One key: a byte; kKeyNoFit; kFunction plus the code of a function or
  // cursor key; kEnd; kInterrupted.
  int next_key() {
    for (;;) {
      if (g_break) return kInterrupted;
      if (pending_ >= 0) {
        int k = pending_;
        pending_ = -1;
        return k;
      }
      int c = read_byte();
      if (c == kKeyEsc) {
        if (int k = escape(); k >= 0) return k;
        // An unknown sequence is dropped whole; wait for the next key.
        continue;
      }
      if (c >= 0x80 && pc_keys_) return utf8_key(c);
      return c;
    }
  }

  // Waits up to MS milliseconds for a byte; -1 when none came.
  int byte_within(int ms) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -1;
    int c = read_byte();
    return c < 0 ? -1 : c;
  }

  // After an Esc: a lone Esc is the key 1Bh; a known sequence is its code;
  // an unknown one is -1 (dropped). Any other byte that follows at once is
  // kept for the next read.
  int escape() {
    int c = byte_within(50);
    if (c < 0) return kKeyEsc;
    if (c != '[' && c != 'O') {
      pending_ = c >= 0x80 && pc_keys_ ? utf8_key(c) : c;
      return kKeyEsc;
    }
    std::string seq(1, static_cast<char>(c));
    for (;;) {
      int d = byte_within(50);
      if (d < 0) break;
      seq.push_back(static_cast<char>(d));
      // A final byte ends the sequence; "[[" of the Linux console's F1-F5
      // does not.
      if (((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z') || d == '~') && seq != "[[") break;
      if (seq.size() > 8) break;
    }
    int code = function_key_code(seq);
    return code ? kFunction + code : -1;
  }

  // A UTF-8 character that begins with LEAD: the PC byte of its shape, or
  // kKeyNoFit (also for bytes that form no character). The bytes that
  // follow a lead byte come together; one that does not continue it is kept
  // for the next key.
  int utf8_key(int lead) {
    const pccharset::Utf8Lead first = pccharset::utf8_lead(lead);
    if (first.more == 0) return kKeyNoFit;
    char32_t u = first.bits;
    for (int i = 0; i < first.more; ++i) {
      int c = byte_within(50);
      if (c < 0) return kKeyNoFit;
      if ((c & 0xC0) != 0x80) {
        pending_ = c;
        return kKeyNoFit;
      }
      u = u << 6 | static_cast<char32_t>(c & 0x3F);
    }
    if (u < first.least) return kKeyNoFit;  // an overlong form is no character
    int b = pccharset::high_byte_of(u);
    return b < 0 ? kKeyNoFit : b;
  }

  int pending_ = -1;     // a key read after a lone Esc or a cut character, the next key
  const bool pc_keys_;   // typed characters are UTF-8
};

}  // namespace

int function_key_code(std::string_view seq) {
  static const struct {
    std::string_view seq;
    int code;
  } kKeys[] = {
      // F1-F10: xterm, VT220 and the Linux console.
      {"OP", 0x3B}, {"OQ", 0x3C}, {"OR", 0x3D}, {"OS", 0x3E},
      {"[11~", 0x3B}, {"[12~", 0x3C}, {"[13~", 0x3D}, {"[14~", 0x3E}, {"[15~", 0x3F},
      {"[[A", 0x3B}, {"[[B", 0x3C}, {"[[C", 0x3D}, {"[[D", 0x3E}, {"[[E", 0x3F},
      {"[17~", 0x40}, {"[18~", 0x41}, {"[19~", 0x42}, {"[20~", 0x43}, {"[21~", 0x44},
      // Cursor and editing keys, in normal and application mode.
      {"[H", 0x47}, {"OH", 0x47}, {"[1~", 0x47}, {"[7~", 0x47},
      {"[A", 0x48}, {"OA", 0x48},
      {"[5~", 0x49},
      {"[D", 0x4B}, {"OD", 0x4B},
      {"[C", 0x4D}, {"OC", 0x4D},
      {"[F", 0x4F}, {"OF", 0x4F}, {"[4~", 0x4F}, {"[8~", 0x4F},
      {"[B", 0x50}, {"OB", 0x50},
      {"[6~", 0x51},
      {"[2~", 0x52},
      {"[3~", 0x53},
  };
  for (const auto& k : kKeys)
    if (seq == k.seq) return k.code;
  return 0;
}

void at_ending_signal(void (*step)()) { g_ending_step = step; }

std::unique_ptr<HostConsole> make_std_console() {
  std::unique_ptr<HostConsole> con;
  if (isatty(STDIN_FILENO)) {
    con = std::make_unique<TerminalConsole>();
  } else {
    con = std::make_unique<PipeConsole>();
  }
  // Without a terminal of ours every SIGINT comes from outside, and each of
  // these signals would end the run at once, without the step.
  if (g_ending_step && !g_handled) {
    g_handled = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
      if (!ignored(sig)) set_handler(sig, on_fatal_signal);
  }
  return con;
}

}  // namespace qv
