// The installer's benchmark helper: writes the INS files the benchmark
// scripts run and times whole runs of programs.
//
//   qvinstall_bench ins KIND N open|closed FILE
//       An INS file for product file PROD.COM (text 1). Patch kinds file N
//       patches of two bytes from a loop of 4 tokens (patch, next label,
//       count, jump): asc (labels 1, 2, ...), desc (0, FFFFh, ...), rand (a
//       full-period congruential sequence; 5 tokens), spread (steps of 9E37h:
//       every label, neighbours far apart on the circle), none (the loop
//       without the patch token, one patch before it: what the patches are
//       measured against).
//       open: the file is opened first, every patch written as it is filed;
//       closed: opened after the loop, then token 6 writes all of them.
//       Loop kinds run until the endless-loop guard ends them (2^26 tokens):
//       selfjump (a jump to itself), call (call, return, jump: 3 tokens),
//       arith (add, compare and jump: 2 tokens); N and the last word unused.
//       exit: the exit token alone, the runs that the loops stand beside.
//   qvinstall_bench nest N DIR
//       INS files L0.INS to L<N>.INS in DIR, each running the next as a
//       nested INS file: `qvinstall l0` nests N levels below its own.
//   qvinstall_bench time RUNS DIR KEYS PROGRAM [ARGS...] [-- PROGRAM [ARGS...]]
//       Runs PROGRAM in DIR RUNS times (after one run not counted), KEYS on
//       its standard input, its output thrown away; prints
//       "median MS min MS cpu MS status S rss KB": the median and least wall
//       times, the median processor time (user and system), the last exit
//       status and the largest peak resident memory of the runs. With a
//       second PROGRAM after --, the two take turns and a line for each is
//       printed, the first one's first.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/ins_builder.h"

extern char** environ;

namespace {

using testsupport::Ins;

double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Numeric variable 0 is the label, 1 counts the rounds up to 0.
Ins patch_ins(const std::string& kind, long n, bool open) {
  Ins f;
  f.header({"Benchmark"});
  f.op("settext", {1, 1}).line("PROD.COM");
  if (open) f.op("open", {1});
  const std::uint16_t start = kind == "desc" ? 0 : 1;
  f.op("arith", {0, 0, '+'}).word(0).word(start);
  f.op("arith", {1, 0, '-'}).word(0).word(static_cast<std::uint16_t>(n));
  // format 2: the label is numeric variable 0; two literal bytes. Without
  // patches in the loop, one patch before it, so that the file is changed
  // and written back at its close as with them.
  if (kind == "none") f.op("patch", {2}).word(0).bytes({2, 1, 2, 'Q', 'V'});
  f.at("loop");
  if (kind != "none") f.op("patch", {2}).word(0).bytes({2, 1, 2, 'Q', 'V'});
  if (kind == "asc" || kind == "none") f.op("arith", {0, 1, '+'}).word(0).word(1);
  if (kind == "desc") f.op("arith", {0, 1, '-'}).word(0).word(1);
  if (kind == "spread") f.op("arith", {0, 1, '+'}).word(0).word(0x9E37);
  if (kind == "rand") f.op("arith", {0, 1, '*'}).word(0).word(25173);  // then + 13849 below
  f.op("arith", {1, 1, '+'}).word(1).word(1);
  if (kind == "rand") {
    // Counted as the second half of the label's step: the loop still jumps
    // back once per patch.
    f.op("arith", {0, 1, '+'}).word(0).word(13849);
  }
  f.op("jumpif", {1}).word(1).word(0).byte(2 | 4).ref("loop");
  if (!open) f.op("open", {1});
  f.op("wrpatch").word(0).word(0);
  f.op("close").op("exit");
  return f;
}

Ins loop_ins(const std::string& kind) {
  Ins f;
  f.header({"Benchmark"});
  f.at("loop");
  if (kind == "exit") {
    f.op("exit");
  } else if (kind == "selfjump") {
    f.op("jump").ref("loop");
  } else if (kind == "call") {
    f.op("call").ref("sub").op("jump").ref("loop").at("sub").op("return");
  } else {
    f.op("arith", {0, 1, '+'}).word(0).word(1).op("jumpif", {1}).word(0).word(0x7FFF).byte(2 | 4).ref("loop");
    f.op("jump").ref("loop");
  }
  return f;
}

// A chain of nested INS files in DIR: L0.INS runs L1.INS, which runs
// L2.INS, and so on to L<N>.INS, which ends at once; each ends after its
// nested one comes back. Every file is padded to about 200 bytes, the size
// of a small INS file.
int write_nest(int argc, char** argv) {
  if (argc != 4) return 2;
  const long n = std::atol(argv[2]);
  // Names appended, not "lit" + string: GCC 12 at -O3 warns of a false
  // -Wrestrict there.
  auto name = [](long level) { return std::string("L").append(std::to_string(level)).append(".INS"); };
  for (long i = 0; i <= n; ++i) {
    Ins f;
    f.header({std::string("Benchmark level ").append(std::to_string(i))});
    if (i < n) f.op("settext", {1, 1}).line(name(i + 1)).op("dofile", {1});
    f.op("exit");
    while (f.here() < 200) f.byte(0);
    std::ofstream out(std::string(argv[3]).append("/").append(name(i)), std::ios::binary);
    out << f.build();
    if (!out) return 1;
  }
  return 0;
}

int write_ins(int argc, char** argv) {
  if (argc != 6) return 2;
  const std::string kind = argv[2];
  const long n = std::atol(argv[3]);
  const bool open = std::strcmp(argv[4], "open") == 0;
  const bool loop = kind == "selfjump" || kind == "call" || kind == "arith" || kind == "exit";
  const std::string bytes = (loop ? loop_ins(kind) : patch_ins(kind, n, open)).build();
  std::ofstream out(argv[5], std::ios::binary);
  out << bytes;
  return out ? 0 : 1;
}

// One run; its wall time in seconds, the processor time it took (user and
// system), its exit status (-1: not started or killed) and its peak
// resident memory in KiB.
double one_run(char** argv, const char* dir, const std::string& keys, double& cpu, int& status, long& rss_kb) {
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, dir);
  pid_t pid;
  const double t0 = now_s();
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  if (rc != 0) {
    close(in[1]);
    status = -1;
    return -1;
  }
  if (!keys.empty() && write(in[1], keys.data(), keys.size()) < 0) {
    // A program that ended before reading its keys.
  }
  close(in[1]);
  int ws = 0;
  rusage ru{};
  wait4(pid, &ws, 0, &ru);
  const double t1 = now_s();
  cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
        static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  rss_kb = ru.ru_maxrss;
  return t1 - t0;
}

// The figures of RUNS runs: "median MS min MS cpu MS status S rss KB".
struct Runs {
  std::vector<double> wall, cpu;
  int status = 0;
  long rss_kb = 0;
  void add(double w, double c, int s, long rss) {
    wall.push_back(w);
    cpu.push_back(c);
    status = s;
    rss_kb = std::max(rss_kb, rss);
  }
  void print() {
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("median %.4f min %.4f cpu %.4f status %d rss %ld\n", wall[wall.size() / 2] * 1e3, wall.front() * 1e3,
                cpu[cpu.size() / 2] * 1e3, status, rss_kb);
  }
};

int time_runs(int argc, char** argv) {
  if (argc < 6) return 2;
  const int runs = std::max(1, std::atoi(argv[2]));
  const char* dir = argv[3];
  const std::string keys = argv[4];
  // PROGRAM [ARGS...] [-- PROGRAM [ARGS...]]: with a second program, the
  // runs of the two take turns, so that a change in the machine's load
  // falls on both alike.
  std::vector<char**> programs{argv + 5};
  for (int i = 5; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      argv[i] = nullptr;
      if (i + 1 < argc) programs.push_back(argv + i + 1);
      break;
    }
  }
  std::vector<Runs> figures(programs.size());
  int status = 0;
  double cpu = 0;
  long rss = 0;
  for (char** program : programs) one_run(program, dir, keys, cpu, status, rss);
  for (int i = 0; i < runs; ++i) {
    for (std::size_t p = 0; p < programs.size(); ++p) {
      const double s = one_run(programs[p], dir, keys, cpu, status, rss);
      if (s < 0) return 1;
      figures[p].add(s, cpu, status, rss);
    }
  }
  for (Runs& r : figures) r.print();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A program that ends without reading its keys must not end this one.
  std::signal(SIGPIPE, SIG_IGN);
  int rc = 2;
  if (argc >= 2 && std::strcmp(argv[1], "ins") == 0) rc = write_ins(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "nest") == 0) rc = write_nest(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "time") == 0) rc = time_runs(argc, argv);
  if (rc == 2) std::fprintf(stderr, "usage: see the head of qvinstall_bench.cpp\n");
  return rc;
}
