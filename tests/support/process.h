// Runs a built program the way a user or a script would: in a scratch
// directory, with keys scripted on a pipe or typed on a pseudo-terminal, and
// captures the bytes it writes, the files it leaves and how it ended.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Path of an executable of this build (build/bin/NAME).
std::string bin_path(const std::string& name);

// The bytes of the file at PATH; empty when it cannot be read.
std::string read_file(const std::string& path);

// A fresh directory below $TMPDIR, removed with everything in it when the
// object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Names of the entries, sorted.
  std::vector<std::string> list() const;

 private:
  std::string path_;
};

struct RunResult {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
  int exit_code = -1;   // set when the program exited
  int term_signal = 0;  // set when a signal ended it
  bool timed_out = false;
};

struct RunOptions {
  std::vector<std::string> args;  // without the program name
  std::string input;              // bytes fed to standard input, then EOF
  std::string dir;                // working directory ("" keeps ours)
  std::vector<std::pair<std::string, std::string>> env;  // added to ours
  int timeout_ms = 20000;
  // Runs in the child just before exec (resource limits, signal dispositions).
  std::function<void()> child_setup;
};

RunResult run_program(const std::string& exe, const RunOptions& opts);

// A program on the slave side of a pseudo-terminal. Keys are written to the
// master; output is collected from it.
class PtySession {
 public:
  PtySession(const std::string& exe, const RunOptions& opts);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  void send(const std::string& keys);
  // Reads output until NEEDLE has appeared in everything read so far (true)
  // or the time is up (false).
  bool wait_for(const std::string& needle, int timeout_ms = 10000);
  // Sends a signal to the program.
  void signal(int sig);
  // How often the program has gone to sleep so far (its voluntary context
  // switches): taken before a key or a signal is sent, for wait_reading.
  long sleeps() const;
  // Waits until the program has slept again since SINCE (sleeps(); -1: any
  // time) and now sleeps in a read or poll of its input with no signal
  // pending: whatever a key or signal sent before made it do is done (a
  // handler has run, the terminal is as the program left it), and it waits
  // for a key. Output is collected meanwhile, so that the program never
  // waits to write. False when the time is up.
  bool wait_reading(long since = -1, int timeout_ms = 10000);
  // Waits for the end, collecting the rest of the output.
  RunResult wait(int timeout_ms = 10000);
  // Whether the terminal is in canonical mode with echo, as a shell leaves it.
  bool terminal_is_cooked() const;
  // Whether the terminal is in canonical mode (a line read is under way).
  bool terminal_is_canonical() const;
  const std::string& output() const { return out_; }

 private:
  void pump(int timeout_ms);
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string out_;
  RunResult result_;
};

}  // namespace testsupport
