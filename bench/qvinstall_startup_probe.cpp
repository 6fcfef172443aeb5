// Times qvinstall from the moment it is started to the moment the key
// pause's prompt arrives on its standard output, over repeated runs with the
// keys on a pipe, as a script drives it.
//
//   qvinstall_startup_probe QVINSTALL [RUNS]
//
// Each run: spawn the program with no words, wait for the prompt, note the
// time, answer the pause with one key, close the pipe (the program then ends
// at its next key read, with the status of keys that ran out), read the rest
// and reap it. Prints the times in milliseconds and exits 1 when a run
// failed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char kPrompt[] = "Type any key to continue... ";

double now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One run; the time to the prompt in milliseconds, or a negative number when
// the run went wrong.
double one_run(const char* exe) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  char* argv[] = {const_cast<char*>(exe), nullptr};
  pid_t pid;
  double t0 = now_ms();
  int rc = posix_spawn(&pid, exe, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return -1;
  }
  std::string got;
  double t1 = -1;
  char buf[4096];
  for (;;) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    if (got.find(kPrompt) != std::string::npos) {
      t1 = now_ms();
      break;
    }
  }
  if (t1 >= 0 && write(in[1], "x", 1) != 1) t1 = -1;
  close(in[1]);
  while (read(out[0], buf, sizeof buf) > 0) {
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // 3: the keys ran out at a key read, as they do here; 0 would be a run
  // that ended by its own road before it.
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 3 && WEXITSTATUS(status) != 0)) return -1;
  return t1 < 0 ? -1 : t1 - t0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s QVINSTALL [RUNS]\n", argv[0]);
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 200;
  if (runs < 1) runs = 1;
  one_run(argv[1]);  // warms the page cache; not counted
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    double t = one_run(argv[1]);
    if (t < 0) {
      std::fprintf(stderr, "run %d failed\n", i + 1);
      return 1;
    }
    ms.push_back(t);
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double t : ms) sum += t;
  auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
  std::printf("runs %d  min %.3f  median %.3f  mean %.3f  p90 %.3f  p99 %.3f  max %.3f  (ms)\n", runs, ms.front(),
              at(0.5), sum / static_cast<double>(ms.size()), at(0.9), at(0.99), ms.back());
  return 0;
}
