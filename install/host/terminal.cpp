// The standard console: a terminal in raw mode, or a pipe of scripted keys.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "host/console.h"

namespace qv {

namespace {

// The terminal's modes as we found them, and the modes we run it in (raw for
// keys, cooked for one line of input). Restored on every end, also from a
// signal handler: tcsetattr, sigprocmask, signal and raise are
// async-signal-safe.
struct termios g_saved;
struct termios g_active;
volatile sig_atomic_t g_raw = 0;  // the terminal is in g_active, not g_saved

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

void enter_mode(const struct termios& t) {
  g_active = t;
  // Marked first: a signal that comes while the modes change still finds
  // something to put back (putting back modes never changed does no harm).
  g_raw = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &g_active);
}

void enter_raw() {
  struct termios t = g_saved;
  t.c_iflag &= static_cast<tcflag_t>(~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON));
  t.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
  t.c_cflag |= CS8;
  // Output processing on, whatever we found: "\n" shows as CR LF.
  t.c_oflag |= OPOST | ONLCR;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  enter_mode(t);
}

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

// A signal that ends the run: the terminal back as it was, then the signal's
// own end, so that the parent sees what ended us.
void on_fatal_signal(int sig) {
  restore_terminal();
  raise_default(sig);
}

// Stopped from outside: the user's terminal while we are stopped, ours again
// when we go on.
void on_stop(int) {
  int saved_errno = errno;
  bool was_raw = g_raw;
  restore_terminal();
  raise_default(SIGTSTP);  // stops here until SIGCONT
  set_handler(SIGTSTP, on_stop);
  if (was_raw) {
    g_raw = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_active);
  }
  errno = saved_errno;
}

// A signal ignored when the program starts (nohup, a background job of a
// script) stays ignored: a handler would make it end or stop the run.
bool ignored(int sig) {
  struct sigaction old {};
  return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

void install_signals() {
  // SIGPIPE: standard output gone (a closed pager).
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
    if (!ignored(sig)) set_handler(sig, on_fatal_signal);
  // An abort ends the run whatever was set before: the terminal goes back.
  set_handler(SIGABRT, on_fatal_signal);
  if (!ignored(SIGTSTP)) set_handler(SIGTSTP, on_stop);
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

// Output buffered until the next key read or the end.
class BufferedOut : public HostConsole {
 public:
  void write(const char* bytes, std::size_t n) override {
    out_.append(bytes, n);
    if (out_.size() >= 8192) flush();
  }
  void flush() override {
    // Output errors are not looked at: the dialogue goes on regardless.
    write_all(STDOUT_FILENO, out_.data(), out_.size());
    out_.clear();
  }

 protected:
  // One byte of standard input; -1 at its end.
  int read_byte() {
    unsigned char c;
    for (;;) {
      ssize_t r = ::read(STDIN_FILENO, &c, 1);
      if (r == 1) return c;
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        wait_ready(STDIN_FILENO, POLLIN);
        continue;
      }
      return -1;
    }
  }

 private:
  std::string out_;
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

// A terminal: raw keys, escape sequences of the function and cursor keys
// turned into their old single codes.
class TerminalConsole : public BufferedOut {
 public:
  TerminalConsole() {
    // Modes we could not read we would not know how to put back.
    if (tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
    modes_ = true;
    install_signals();
    enter_raw();
  }
  ~TerminalConsole() override { restore(); }

  void restore() override {
    flush();
    restore_terminal();
  }

  int read_key() override {
    flush();
    int k = next_key();
    if (k == 0) k = next_key();  // a two-byte key (Ctrl-@ and a code)
    return k;
  }

  bool read_line(std::string& line, std::size_t max) override {
    flush();
    line.clear();
    // The terminal's own line editing, with echo, for this one line.
    // <RETURN> ends the line also on a terminal that was found raw, where
    // it would otherwise be taken into the line and the read wait for ever.
    struct termios cooked = g_saved;
    cooked.c_iflag &= static_cast<tcflag_t>(~(IGNCR | INLCR));
    cooked.c_iflag |= ICRNL;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_lflag |= ICANON | ECHO;
    if (modes_) enter_mode(cooked);
    bool any = false;
    for (;;) {
      int c = read_byte();
      if (c < 0) break;
      any = true;
      if (c == '\n' || c == '\r') break;
      if (line.size() < max) line.push_back(static_cast<char>(c));
    }
    if (modes_) enter_raw();
    return any;
  }

 private:
  // One key: a byte, or the code of an escape sequence.
  int next_key() {
    for (;;) {
      if (pending_ >= 0) {
        int k = pending_;
        pending_ = -1;
        return k;
      }
      int c = read_byte();
      if (c != 0x1B) return c;
      if (int k = escape(); k >= 0) return k;
      // An unknown sequence is dropped whole; wait for the next key.
    }
  }

  // Waits up to MS milliseconds for a byte; -1 when none came.
  int byte_within(int ms) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -1;
    return read_byte();
  }

  // After an Esc: a lone Esc is the key 1Bh; a known sequence is its code;
  // an unknown one is -1 (dropped). Any other byte that follows at once is
  // kept for the next read.
  int escape() {
    int c = byte_within(50);
    if (c < 0) return 0x1B;
    if (c != '[' && c != 'O') {
      pending_ = c;
      return 0x1B;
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
    return code ? code : -1;
  }

  int pending_ = -1;     // a byte read after a lone Esc, the next key
  bool modes_ = false;   // the terminal's modes were read and can be put back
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

std::unique_ptr<HostConsole> make_std_console() {
  if (isatty(STDIN_FILENO)) return std::make_unique<TerminalConsole>();
  return std::make_unique<PipeConsole>();
}

}  // namespace qv
