/*
 * Runs a program in a child process, on three pipes or on a pseudo-terminal, and collects what it
 * writes and how it ends. Both ways fork, hand the child to exec_child and turn the wait status
 * into a result with decode_status. The pipe way is a single call that feeds, reads and reaps
 * under one deadline. The terminal way keeps the child between calls: output reaches out_ through
 * pump, which the waiting methods call in their loops, and reaped_ records that the pid is no
 * longer ours to kill. To tell when a program waits for a key, the terminal way reads the
 * process's state from /proc.
 */
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef QV_BIN_DIR
#error "QV_BIN_DIR must name the build's bin directory"
#endif

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Cut off at 0 because poll takes a negative time as no limit. The loops here treat 0 as time up,
// so a remainder below one millisecond already counts as none.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Works depth first, since rmdir takes only an empty directory. Errors are passed over: this runs
// from a destructor, which has nobody to report to.
void remove_tree(const std::string& path) {
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string p = path + "/" + n;
      struct stat st;
      // lstat does not follow links, so a link to a directory is unlinked itself and nothing
      // outside the tree is touched.
      if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // Emptying a directory needs read, write and search permission, which a test may have
        // taken away.
        chmod(p.c_str(), 0700);
        remove_tree(p);
      } else {
        unlink(p.c_str());
      }
    }
    closedir(d);
  }
  rmdir(path.c_str());
}

// In the child: working directory, environment, then exec. Never returns.
[[noreturn]] void exec_child(const std::string& exe, const RunOptions& opts) {
  // A test sees 126 for a directory that cannot be entered and 127 for a failed exec. _exit leaves
  // out the exit handlers and stream buffers inherited from the test process.
  if (!opts.dir.empty() && chdir(opts.dir.c_str()) != 0) _exit(126);
  for (const auto& [k, v] : opts.env) setenv(k.c_str(), v.c_str(), 1);
  // An ignored signal stays ignored across exec, so the default is put back first; child_setup
  // comes after and may choose otherwise.
  signal(SIGPIPE, SIG_DFL);
  if (opts.child_setup) opts.child_setup();
  // The pointers refer to strings in exe and opts, which must stay unchanged until execv. The list
  // has to end with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : opts.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(exe.c_str(), argv.data());
  _exit(127);
}

// The field that does not apply keeps its default: a killed child leaves exit_code at -1, a normal
// exit leaves term_signal at 0.
void decode_status(int status, RunResult& r) {
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
}

}  // namespace

std::string bin_path(const std::string& name) { return std::string(QV_BIN_DIR) + "/" + name; }

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvtest.XXXXXX";
  // mkdtemp writes the chosen name over the six X, so it needs a writable buffer with a closing
  // zero.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

ScratchDir::~ScratchDir() { remove_tree(path_); }

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + file(name));
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string ScratchDir::read(const std::string& name) const {
  std::ifstream f(file(name), std::ios::binary);
  // Unlike read_file, this throws, so that a missing output file is not taken for an empty one.
  if (!f) throw std::runtime_error("cannot read " + file(name));
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool ScratchDir::exists(const std::string& name) const {
  struct stat st;
  // With lstat a dangling link still counts as an entry.
  return lstat(file(name).c_str(), &st) == 0;
}

std::vector<std::string> ScratchDir::list() const {
  std::vector<std::string> names;
  if (DIR* d = opendir(path_.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order. The sort is by byte value, so capitals come before small letters:
  // TKXLATE.TBL, then in.txt.
  std::sort(names.begin(), names.end());
  return names;
}

RunResult run_program(const std::string& exe, const RunOptions& opts) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // A copy of in[1] left open in the child would keep its own standard input from ever reaching
    // the end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    exec_child(exe, opts);
  }
  // While the parent held a write end of out or err, its reads would never report end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A blocking write of more than the pipe holds could stall here while the child, in turn, waits
  // for its output to be read.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  // The child may stop reading before all keys are taken.
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);

  RunResult r;
  size_t sent = 0;
  int in_fd = in[1];
  if (opts.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  // One deadline covers both the transfer and the wait for the exit.
  auto deadline = Clock::now() + std::chrono::milliseconds(opts.timeout_ms);
  int out_fd = out[0], err_fd = err[0];
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    int left = ms_left(deadline);
    if (left == 0) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // After an interruption the revents are still the zeros set above, so the loop below does
    // nothing and poll is tried again.
    if (poll(fds, static_cast<nfds_t>(n), left) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = ::write(in_fd, opts.input.data() + sent, opts.input.size() - sent);
        if (w > 0) sent += static_cast<size_t>(w);
        // On an error such as EPIPE the rest counts as sent, which closes the descriptor just
        // below.
        if (w < 0 && errno != EAGAIN) sent = opts.input.size();
        if (sent == opts.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (fds[i].fd == out_fd ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  int status = 0;
  // The output pipes closed; the process is ending or has ended.
  while (true) {
    // A child can close its outputs and run on, so the wait is bounded as well. After a time-out
    // above, the deadline has passed and the branch below reaps the killed child.
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (ms_left(deadline) == 0) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(1000);
  }
  // The disposition belongs to the whole test process, so the former one is put back.
  sigaction(SIGPIPE, &old, nullptr);
  decode_status(status, r);
  return r;
}

PtySession::PtySession(const std::string& exe, const RunOptions& opts) {
  struct winsize ws {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  // forkpty makes the slave side the child's controlling terminal and all three standard
  // descriptors. Error text therefore arrives in out_ too, and result_.err stays empty.
  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) exec_child(exe, opts);
}

PtySession::~PtySession() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void PtySession::send(const std::string& keys) {
  size_t sent = 0;
  while (sent < keys.size()) {
    ssize_t w = ::write(master_, keys.data() + sent, keys.size() - sent);
    if (w <= 0) break;
    sent += static_cast<size_t>(w);
  }
}

void PtySession::pump(int timeout_ms) {
  pollfd p{master_, POLLIN, 0};
  // At most one read of 4096 bytes; callers loop for more.
  if (poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN)) {
    char buf[4096];
    ssize_t got = ::read(master_, buf, sizeof buf);
    if (got > 0) out_.append(buf, static_cast<size_t>(got));
  } else if (p.revents & (POLLHUP | POLLERR)) {
    // With the slave side closed, poll returns at once. The short sleep keeps the callers' loops
    // from spinning.
    usleep(1000);
  }
}

bool PtySession::wait_for(const std::string& needle, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // The search covers text from before the call too, so a needle that was already shown returns
  // true at once.
  while (out_.find(needle) == std::string::npos) {
    int left = ms_left(deadline);
    if (left == 0) return false;
    pump(std::min(left, 50));
  }
  return true;
}

void PtySession::signal(int sig) { kill(pid_, sig); }

namespace {

// The value of FIELD ("Name:") in /proc/PID/status, as text; empty when the
// file or field is not there.
std::string status_field(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return line.substr(field.size());
  return {};
}

// The two fields are hexadecimal masks for the thread and the whole process. A waiting SIGINT,
// signal 2, shows as a 2 at the end, and a digit other than 0 means pending. A field that cannot
// be read gives false.
bool no_signal_pending(pid_t pid) {
  for (const char* field : {"SigPnd:", "ShdPnd:"}) {
    std::string v = status_field(pid, field);
    if (v.empty() || v.find_first_not_of(" \t0") != std::string::npos) return false;
  }
  return true;
}

// Whether PID is inside a read of file descriptor 0, or a poll, and not
// running: /proc/PID/syscall holds the call's number and its arguments.
// Where that file may not be read (a host that forbids tracing), a process
// asleep at all ('S' in /proc/PID/stat) is taken as one at its read.
bool asleep_reading_input(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream in(proc + "/syscall");
  std::string word;
  if (!(in >> word)) {
    std::ifstream stat(proc + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program's name stands in parentheses and may hold blanks or parentheses itself, so the
    // state is looked for after the last one.
    const std::size_t paren = line.rfind(')');
    return paren != std::string::npos && line.compare(paren, 3, ") S") == 0;
  }
  if (word == "running") return false;
  const long number = std::strtol(word.c_str(), nullptr, 10);
  std::string first;
  if (!(in >> first)) return false;
  // The arguments are written in hexadecimal, so descriptor 0 reads "0x0".
  if (number == SYS_read) return std::strtoul(first.c_str(), nullptr, 16) == 0;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

}  // namespace

long PtySession::sleeps() const {
  std::string v = status_field(pid_, "voluntary_ctxt_switches:");
  return v.empty() ? -1 : std::strtol(v.c_str(), nullptr, 10);
}

bool PtySession::wait_reading(long since, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Right after a key is sent the program may still be in its old read and look idle. The count
    // taken before the key has to be exceeded first, which shows that it woke and slept again.
    if (sleeps() > since && no_signal_pending(pid_) && asleep_reading_input(pid_)) return true;
    if (ms_left(deadline) == 0) return false;
    pump(1);
  }
}

RunResult PtySession::wait(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (!reaped_) {
    // Reading comes first, since a program blocked on a full terminal buffer could not end.
    pump(10);
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      decode_status(status, result_);
      break;
    }
    if (ms_left(deadline) == 0) {
      result_.timed_out = true;
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      reaped_ = true;
      decode_status(status, result_);
    }
  }
  // Whatever is still buffered on the master.
  for (int i = 0; i < 5; ++i) pump(5);
  result_.out = out_;
  return result_;
}

bool PtySession::terminal_is_cooked() const {
  struct termios t;
  if (tcgetattr(master_, &t) != 0) return false;
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
}

bool PtySession::terminal_is_canonical() const {
  struct termios t;
  return tcgetattr(master_, &t) == 0 && (t.c_lflag & ICANON);
}

}  // namespace testsupport
