// Times qvinstall writing to a pseudo-terminal: the program runs T.INS of
// the current directory (a loop that writes one text over and over until
// the endless-loop bound ends it), its output is read from the master side
// as fast as it comes and thrown away.
//
//   qvinstall_pty_probe QVINSTALL LOCALE [RUNS]
//
// LOCALE is put in LC_ALL: C.UTF-8 shows the bytes 80h-FFh as UTF-8 shapes,
// C leaves them as they stand. Prints the median of RUNS runs (5 by default)
// of the processor time qvinstall used (user and system, in milliseconds:
// on a busy machine a steadier figure than the wall-clock time, which is
// printed too) and the bytes the terminal carried per run; exits 1 when a
// run failed.
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double ms_of(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

// One run: the time from the key that answers the start-up's pause to the
// end of the output, the processor time of the whole run, and the bytes
// read after the key; false when the run failed.
bool run(const char* exe, const char* locale, double& ms, double& user_ms, double& sys_ms, long& bytes) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return false;
  if (pid == 0) {
    setenv("LC_ALL", locale, 1);
    execl(exe, exe, "t", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::vector<char> buf(1 << 16);
  std::string head;
  bool started = false;
  double t0 = 0;
  bytes = 0;
  for (;;) {
    ssize_t got = read(master, buf.data(), buf.size());
    if (got <= 0) break;  // EIO: the program has gone
    if (!started) {
      head.append(buf.data(), static_cast<std::size_t>(got));
      if (head.find("Type any key to continue... ") != std::string::npos) {
        started = true;
        t0 = now_ms();
        if (write(master, "k", 1) != 1) break;
      }
    } else {
      bytes += got;
    }
  }
  ms = now_ms() - t0;
  close(master);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  user_ms = ms_of(ru.ru_utime);
  sys_ms = ms_of(ru.ru_stime);
  // The loop ends through the fatal error report.
  return started && WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qvinstall_pty_probe QVINSTALL LOCALE [RUNS]\n");
    return 2;
  }
  int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  std::vector<double> times, cpu, user, sys;
  long bytes = 0;
  for (int i = 0; i < runs; ++i) {
    double ms, user_ms, sys_ms;
    if (!run(argv[1], argv[2], ms, user_ms, sys_ms, bytes)) {
      std::fprintf(stderr, "run %d failed\n", i + 1);
      return 1;
    }
    times.push_back(ms);
    cpu.push_back(user_ms + sys_ms);
    user.push_back(user_ms);
    sys.push_back(sys_ms);
  }
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("cpu %.1f ms (user %.1f, system %.1f), wall %.1f ms, %ld bytes on the terminal\n", median(cpu),
              median(user), median(sys), median(times), bytes);
  return 0;
}
