#include "shell/explore_command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/machine.h"
#include "explore/explorer.h"
#include "explore/report.h"
#include "host/output_file.h"
#include "shell/startup.h"

namespace qv {

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int) { interrupted = 1; }

// The --report or --graph file, opened before the exploration: false (and
// told) when it cannot be written.
bool open_output(OutputFile& out, const std::string& file) {
  if (file.empty()) return true;
  if (const FileError e = out.open(file)) {
    std::fprintf(stderr, "qvinstall: %s\n", e.told().c_str());
    return false;
  }
  return true;
}

// PATH as the user knows it here: without the directory when that is the
// current one (the runs name files by their drives' directories).
std::string from_here(const std::string& path) {
  char here[4096];
  if (!::getcwd(here, sizeof here)) return path;
  const std::string dir = std::string(here).append("/");
  if (path.starts_with("./")) return path.substr(2);
  if (path.starts_with(dir) && path.find('/', dir.size()) == std::string::npos) return path.substr(dir.size());
  return path;
}

// Writes the --report or --graph file, unless it is one of the files the
// runs read (the INS file, the product file, a file copied...), which it
// would take the place of: false (and told) when it is not written.
bool write_output(OutputFile& out, const char* option, const std::string& file, const Exploration& x,
                  const std::string& bytes) {
  if (file.empty()) return true;
  FileInfo now;
  if (!DiskFileSystem().stat(file, now)) {
    const auto theirs = x.seen.find({now.dev, now.ino});
    if (theirs != x.seen.end()) {
      std::fprintf(stderr, "qvinstall: %s %s is %s, a file the run read or changed: the %s is not written\n", option,
                   file.c_str(), from_here(theirs->second).c_str(), option + 2);
      return false;
    }
  }
  if (const FileError e = out.write(bytes)) {
    std::fprintf(stderr, "qvinstall: %s\n", e.told().c_str());
    return false;
  }
  return true;
}

}  // namespace

int run_explore(const CommandLine& cl, FileSystem& disk) {
  OutputFile report, graph;
  if (!open_output(report, cl.report) || !open_output(graph, cl.graph)) return 1;
  ExploreLimits limits;
  if (cl.max_runs) limits.runs = cl.max_runs;
  if (cl.max_depth) limits.depth = static_cast<int>(std::min<std::uint64_t>(cl.max_depth, 1u << 30));
  if (cl.max_seconds > 0) limits.seconds = cl.max_seconds;

  // Ctrl-C ends the exploration with what it found so far.
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  struct sigaction old {};
  sigaction(SIGINT, &sa, &old);

  // The counts on one line of the terminal, redrawn in place; nothing of
  // them when standard error is no terminal.
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  bool shown = false;
  auto progress = [&](const ExploreProgress& p) {
    if (!terminal) return;
    std::fprintf(stderr, "\rExploring: %llu runs, %llu states, %llu ends, %.1f s\x1b[K",
                 static_cast<unsigned long long>(p.runs), static_cast<unsigned long long>(p.states),
                 static_cast<unsigned long long>(p.ends), p.seconds);
    std::fflush(stderr);
    shown = true;
  };
  auto stop = [] { return interrupted != 0; };

  const Exploration x = explore(
      disk, [&](Machine& m) { run_install(m, cl.words); }, limits, progress, stop);
  sigaction(SIGINT, &old, nullptr);
  if (shown) std::fputs("\r\x1b[K", stderr);

  // The files asked for first: they are written whatever becomes of
  // standard output (a pipe closed early ends the program as it is written).
  bool ok = write_output(report, "--report", cl.report, x, explore_json(x));
  ok = write_output(graph, "--graph", cl.graph, x, explore_dot(x)) && ok;
  const std::string text = explore_text(x);
  std::fwrite(text.data(), 1, text.size(), stdout);
  ok = std::fflush(stdout) == 0 && ok;
  const bool errors = std::any_of(x.ends.begin(), x.ends.end(),
                                  [](const Exploration::End& e) { return e.kind != Exploration::EndKind::kEnd; });
  const bool failed = x.stopped == Exploration::Stop::kUnsteady || x.stopped == Exploration::Stop::kMemory;
  // A Ctrl-C has its report; then the program ends by it, as every run
  // that a signal stops does.
  if (interrupted) {
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
  }
  return ok && !errors && !failed ? 0 : 1;
}

}  // namespace qv
