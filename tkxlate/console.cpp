#include "console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/pc_charset.h"

namespace tkx {

namespace {

constexpr int kEsc = 0x1B;
// How long the rest of an escape sequence or of a UTF-8 character may take
// to come after its first byte; a lone Esc is told from a sequence so.
constexpr int kSequenceGapMs = 50;

// Everything a signal handler reads lives here, written before it is used.
struct termios g_saved_modes;     // as the terminal was when we started
struct termios g_current_modes;   // what we set, to set again after SIGCONT
volatile sig_atomic_t g_tty_fd = -1;  // >= 0 while g_saved_modes must be restored
char g_temp_path[4096];
volatile sig_atomic_t g_temp_armed = 0;
volatile sig_atomic_t g_busy = 0;       // between begin_work() and end_work()
volatile sig_atomic_t g_out_tty = 0;    // standard output is a terminal
volatile sig_atomic_t g_line_open = 0;  // the last byte written was not a line feed
volatile sig_atomic_t g_resumed = 0;    // going on after a stop: the line is to be drawn again

void set_modes(const struct termios& t) {
  if (g_tty_fd >= 0) tcsetattr(g_tty_fd, TCSANOW, &t);
}

// Gives the terminal back its modes, once: a SIGCONT or SIGTSTP that comes
// later finds nothing to set.
void restore_modes() {
  int fd = g_tty_fd;
  g_tty_fd = -1;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_saved_modes);
}

// Raw modes. Signals stay on for the suspend key; the interrupt and quit
// keys are keys of their own, except while working, when nobody reads keys.
struct termios key_modes(bool working) {
  struct termios t = g_saved_modes;
  t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON);
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  t.c_lflag |= ISIG;
  if (!working) {
    t.c_cc[VINTR] = _POSIX_VDISABLE;
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
  }
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

void enter_modes(bool working) {
  if (g_tty_fd < 0) return;
  // A stop in the middle would set half-copied modes when it resumes.
  sigset_t stop, old;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_BLOCK, &stop, &old);
  g_current_modes = key_modes(working);
  set_modes(g_current_modes);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// What every end from a signal handler does: the temporary file goes, the
// terminal gets its modes back and an open line its end.
void end_from_handler() {
  if (g_temp_armed) unlink(g_temp_path);
  restore_modes();
  if (g_out_tty && g_line_open) {
    ssize_t ignored = ::write(1, "\r\n", 2);
    (void)ignored;
  }
}

extern "C" void on_ending_signal(int sig, siginfo_t* info, void*) {
  // Ctrl-C typed on the terminal (the kernel sends that SIGINT) while work
  // was under way: the user's choice to stop, as at a key read. Nothing is
  // buffered for the console while working.
  if (sig == SIGINT && g_busy && info != nullptr && info->si_code == SI_KERNEL) {
    end_from_handler();
    _exit(0);
  }
  end_from_handler();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // Blocked until this handler returns, then it ends the process.
  raise(sig);
}

extern "C" void on_stop_signal(int) {
  int saved_errno = errno;
  set_modes(g_saved_modes);
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &sa, nullptr);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);  // stops here until SIGCONT
  sigprocmask(SIG_BLOCK, &tstp, nullptr);
  sa.sa_handler = on_stop_signal;
  sigaction(SIGTSTP, &sa, nullptr);
  set_modes(g_current_modes);
  g_resumed = 1;
  errno = saved_errno;
}

bool is_continuation(int b) { return b >= 0x80 && b <= 0xBF; }

}  // namespace

HostConsole::HostConsole() {
  keys_from_terminal_ = isatty(0);
  g_out_tty = isatty(1);
  if (keys_from_terminal_ || g_out_tty) {
    bool utf8 = pccharset::locale_is_utf8();
    utf8_keys_ = keys_from_terminal_ && utf8;
    utf8_out_ = g_out_tty && utf8;
  }
  // Only a foreground job may change the terminal's modes; in the
  // background that would stop the process (SIGTTOU).
  if (keys_from_terminal_ && tcgetpgrp(0) == getpgrp() && tcgetattr(0, &g_saved_modes) == 0) {
    g_tty_fd = 0;
    enter_modes(false);
  }
}

HostConsole::~HostConsole() { close(); }

void HostConsole::close() {
  flush();
  if (g_out_tty && g_line_open) {
    out_ = "\r\n";
    flush();
  }
  restore_modes();
}

void HostConsole::write(std::string_view bytes) {
  if (utf8_out_) {
    for (char ch : bytes) {
      auto b = static_cast<std::uint8_t>(ch);
      if (b < 0x80) {
        out_.push_back(ch);
      } else {
        out_.append(pccharset::utf8_of(b));
      }
    }
  } else {
    out_.append(bytes);
  }
  if (out_.size() >= 4096) flush();
}

void HostConsole::write_text(std::string_view bytes) {
  if (!g_out_tty) {
    write(bytes);
    return;
  }
  for (char ch : bytes) out_.append(pccharset::terminal_form(static_cast<std::uint8_t>(ch), utf8_out_).view());
  if (out_.size() >= 4096) flush();
}

void HostConsole::write_host(std::string_view bytes) {
  out_.append(bytes);
  if (out_.size() >= 4096) flush();
}

void HostConsole::flush() {
  if (out_.empty()) return;
  if (g_out_tty) {
    // The line as the terminal has it, to be drawn again after a stop; a
    // line that runs on without end keeps its first part.
    constexpr size_t kMaxLine = 16384;
    size_t lf = out_.rfind('\n');
    if (lf != std::string::npos) line_.clear();
    size_t from = lf == std::string::npos ? 0 : lf + 1;
    line_.append(out_, from, std::min(out_.size() - from, kMaxLine - std::min(kMaxLine, line_.size())));
  }
  host::write_all(1, out_);  // when nobody is listening, the run goes on regardless
  g_line_open = out_.back() != '\n';
  out_.clear();
}

void HostConsole::redraw_after_stop() {
  g_resumed = 0;
  if (!g_out_tty || line_.empty()) return;
  // Where the shell left the cursor after `fg`, without the bells it rang.
  std::string again = "\r";
  for (char c : line_) {
    if (c != '\a') again.push_back(c);
  }
  host::write_all(1, again);
}

void HostConsole::tell(std::string_view line) {
  flush();
  // On one terminal with the console, the line starts on a line of its own.
  if (g_out_tty && g_line_open && isatty(2)) {
    out_ = "\r\n";
    flush();
  }
  host::tell(line);
}

int HostConsole::read_byte() {
  if (pending_ >= 0) {
    int b = pending_;
    pending_ = -1;
    return b;
  }
  if (ended_) return kEndOfInput;
  unsigned char c;
  for (;;) {
    if (g_resumed) redraw_after_stop();
    ssize_t r = ::read(0, &c, 1);
    if (r == 1) return c;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Left non-blocking by another program: no key yet is no end of
      // input, so wait for one.
      pollfd p{0, POLLIN, 0};
      if (poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    ended_ = true;  // end of file, hang-up or error: no more keys, ever
    return kEndOfInput;
  }
}

int HostConsole::byte_within(int ms) {
  if (pending_ >= 0 || ended_) return read_byte();
  pollfd p{0, POLLIN, 0};
  int n;
  while ((n = poll(&p, 1, ms)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return -1;
  return read_byte();
}

// The rest of a sequence after Esc and its introducer: CSI ("[", parameters,
// a final byte 40h-7Eh; the Linux console's "[[" and a letter for F1-F5) or
// SS3 ("O" and one byte). A sequence cut short ends where its bytes stop.
void HostConsole::drop_sequence(int introducer) {
  if (introducer == 'O') {
    byte_within(kSequenceGapMs);
    return;
  }
  for (int n = 0; n < 16; ++n) {
    int b = byte_within(kSequenceGapMs);
    if (b < 0) return;
    if (n == 0 && b == '[') continue;
    if (b >= 0x40 && b <= 0x7E) return;
    if (b < 0x20 || b > 0x3F) {
      pending_ = b;  // no byte of a sequence: a key of its own
      return;
    }
  }
}

// A character of two to four UTF-8 bytes from its first, with its bytes in
// `bytes`; 0 when they are no valid UTF-8 (a stray continuation byte, a
// character cut short, an overlong form).
char32_t HostConsole::utf8_char(int lead, std::string& bytes) {
  bytes.assign(1, static_cast<char>(lead));
  const pccharset::Utf8Lead first = pccharset::utf8_lead(lead);
  if (first.more == 0) return 0;  // a stray continuation byte or no lead byte at all
  char32_t u = first.bits;
  for (int i = 0; i < first.more; ++i) {
    int b = byte_within(kSequenceGapMs);
    if (b < 0) return 0;
    if (!is_continuation(b)) {
      pending_ = b;
      return 0;
    }
    bytes.push_back(static_cast<char>(b));
    u = u << 6 | static_cast<char32_t>(b & 0x3F);
  }
  return u < first.least ? 0 : u;
}

// The next key; with `typed`, a character of a UTF-8 terminal is handed
// over whole (kKeyHostChar) instead of as the PC byte of its shape.
int HostConsole::next_key(std::string* typed) {
  flush();
  for (;;) {
    int c = read_byte();
    if (c < 0 || !keys_from_terminal_) return c;
    if (c == kEsc) {
      int next = byte_within(kSequenceGapMs);
      if (next == '[' || next == 'O') {
        drop_sequence(next);
        continue;
      }
      if (next >= 0) pending_ = next;
      return kEsc;  // a lone Esc
    }
    if (!utf8_keys_ || c < 0x80) return c;
    std::string bytes;
    const char32_t u = utf8_char(c, bytes);
    if (u == 0) return kKeyNoFit;
    if (typed) {
      *typed = std::move(bytes);
      return kKeyHostChar;
    }
    const int byte = pccharset::high_byte_of(u);
    return byte >= 0 ? byte : kKeyNoFit;
  }
}

int HostConsole::read_key() { return next_key(nullptr); }

int HostConsole::read_name_key(std::string& typed) { return next_key(&typed); }

void HostConsole::begin_work() {
  flush();
  enter_modes(true);
  // Only where the keys come from the terminal is Ctrl-C the user's key to
  // stop; with keys from a pipe it is a signal like any other (a script
  // that is interrupted is to see its commands end by SIGINT).
  g_busy = g_tty_fd >= 0;
}

void HostConsole::end_work() {
  g_busy = 0;
  enter_modes(false);
}

namespace host {

bool write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Left non-blocking by another program: wait until it takes more.
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
    } else {
      return false;
    }
  }
  return true;
}

void tell(std::string_view line) {
  std::string text = "tkxlate: ";
  text.append(line);
  text.push_back('\n');
  write_all(2, text);
}

void open_standard_fds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself; "/" stands in where there is no
    // /dev/null: it reads as ended and refuses writes.
    int n = ::open("/dev/null", O_RDWR);
    if (n < 0) n = ::open("/", O_RDONLY | O_DIRECTORY);
    if (n >= 0 && n != fd) {
      dup2(n, fd);
      ::close(n);
    }
  }
}

void install_signal_handlers() {
  // A signal ignored when the program starts (nohup, a background job of a
  // script) stays ignored: a handler would make it end or stop the run.
  auto ignored = [](int sig) {
    struct sigaction old {};
    return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
  };

  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_sigaction = on_ending_signal;
  sa.sa_flags = SA_SIGINFO;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&sa.sa_mask, sig);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    if (!ignored(sig)) sigaction(sig, &sa, nullptr);
  }

  // Without SA_RESTART: the key read that a stop interrupted returns, to
  // draw its line again.
  struct sigaction stop {};
  sigemptyset(&stop.sa_mask);
  stop.sa_handler = on_stop_signal;
  if (!ignored(SIGTSTP)) sigaction(SIGTSTP, &stop, nullptr);

  struct sigaction ign {};
  sigemptyset(&ign.sa_mask);
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, nullptr);
  sigaction(SIGXFSZ, &ign, nullptr);
}

EndingSignalsHeld::EndingSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, &saved_);
}

EndingSignalsHeld::~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

bool arm_temp_file(const char* path) {
  g_temp_armed = 0;
  size_t n = std::strlen(path);
  if (n >= sizeof g_temp_path) return false;
  std::memcpy(g_temp_path, path, n + 1);
  g_temp_armed = 1;
  return true;
}

void disarm_temp_file() { g_temp_armed = 0; }

}  // namespace host

}  // namespace tkx
