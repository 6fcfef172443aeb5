#include "console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tkx {

namespace {

// Everything a signal handler reads lives here, written before it is used.
struct termios g_saved_modes;     // as the terminal was when we started
struct termios g_current_modes;   // what we set, to set again after SIGCONT
volatile sig_atomic_t g_tty_fd = -1;  // >= 0 while g_saved_modes must be restored
char g_temp_path[4096];
volatile sig_atomic_t g_temp_armed = 0;

void set_modes(const struct termios& t) {
  if (g_tty_fd >= 0) tcsetattr(g_tty_fd, TCSANOW, &t);
}

struct termios key_modes(bool signals) {
  struct termios t = g_saved_modes;
  t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON);
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  if (signals) t.c_lflag |= ISIG;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

void enter_modes(bool signals) {
  if (g_tty_fd < 0) return;
  g_current_modes = key_modes(signals);
  set_modes(g_current_modes);
}

extern "C" void on_ending_signal(int sig) {
  if (g_temp_armed) unlink(g_temp_path);
  set_modes(g_saved_modes);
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
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &sa, nullptr);
  set_modes(g_current_modes);
  errno = saved_errno;
}

}  // namespace

HostConsole::HostConsole() {
  // Only a foreground job may change the terminal's modes; in the
  // background that would stop the process (SIGTTOU).
  if (isatty(0) && tcgetpgrp(0) == getpgrp() && tcgetattr(0, &g_saved_modes) == 0) {
    g_tty_fd = 0;
    enter_modes(false);
  }
}

HostConsole::~HostConsole() { close(); }

void HostConsole::close() {
  flush();
  if (g_tty_fd >= 0) {
    set_modes(g_saved_modes);
    g_tty_fd = -1;
  }
}

void HostConsole::write(std::string_view bytes) {
  out_.append(bytes);
  if (out_.size() >= 4096) flush();
}

void HostConsole::flush() {
  size_t done = 0;
  while (done < out_.size()) {
    ssize_t w = ::write(1, out_.data() + done, out_.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Left non-blocking by another program: wait until it takes more.
      pollfd p{1, POLLOUT, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) break;
    } else {
      break;  // nobody is listening; the run goes on regardless
    }
  }
  out_.clear();
}

int HostConsole::read_key() {
  flush();
  if (ended_) return kEndOfInput;
  unsigned char c;
  for (;;) {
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

void HostConsole::begin_work() {
  flush();
  enter_modes(true);
}

void HostConsole::end_work() { enter_modes(false); }

namespace host {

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
  sa.sa_handler = on_ending_signal;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&sa.sa_mask, sig);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    if (!ignored(sig)) sigaction(sig, &sa, nullptr);
  }

  struct sigaction stop {};
  sigemptyset(&stop.sa_mask);
  stop.sa_handler = on_stop_signal;
  stop.sa_flags = SA_RESTART;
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
