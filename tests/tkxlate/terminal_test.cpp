// On a terminal: raw mode while running, the modes given back on every end,
// a conversion ended by a signal or by Ctrl-C leaving no temporary file, the
// suspend key, PC characters shown and typed in UTF-8, escape sequences
// dropped, and an open line ended at the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using testsupport::bin_path;
using testsupport::PtySession;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchDir;

// What a run on the terminal wrote after NEEDLE: nothing but line end bytes,
// and at least one line feed (the terminal may show "\r\n" as "\r\r\n").
bool ends_with_a_line_end_after(const std::string& out, const std::string& needle) {
  size_t at = out.rfind(needle);
  if (at == std::string::npos) return false;
  std::string rest = out.substr(at + needle.size());
  return rest.find('\n') != std::string::npos && rest.find_first_not_of("\r\n") == std::string::npos;
}

TEST(Terminal, CtrlCAtTheMenuOrAFilePromptRestoresTheTerminal) {
  // At the menu Ctrl-C is no longer option C: it ends the program there as
  // at a file prompt, with no message.
  struct Case {
    const char* keys;
    const char* last;  // the output before it
  };
  for (const Case& c : {Case{"\x03", "-----"}, Case{"aabc\x03", "File to convert? abc"}}) {
    ScratchDir dir;
    RunOptions o;
    o.dir = dir.path();
    PtySession s(bin_path("tkxlate"), o);
    ASSERT_TRUE(s.wait_for("Select conversion type"));
    EXPECT_FALSE(s.terminal_is_cooked());
    s.send(c.keys);
    RunResult r = s.wait();
    EXPECT_EQ(r.exit_code, 0) << c.keys;
    // The shell's prompt then starts on a line of its own.
    EXPECT_TRUE(ends_with_a_line_end_after(r.out, c.last)) << r.out;
    EXPECT_TRUE(s.terminal_is_cooked());
    EXPECT_TRUE(dir.list().empty());
  }
}

TEST(Terminal, NonBlockingTerminalStillWaitsForKeys) {
  // A terminal left non-blocking by an earlier program: a key read that
  // finds no key yet waits for one instead of taking it as the end.
  ScratchDir dir;
  dir.write("in.txt", "abc\x1a");
  RunOptions o;
  o.dir = dir.path();
  o.child_setup = [] { fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK); };
  PtySession s(bin_path("tkxlate"), o);
  ASSERT_TRUE(s.wait_for("Select conversion type"));
  ASSERT_TRUE(s.wait_reading()) << "the program waits at its key read before the key comes";
  s.send("a");
  ASSERT_TRUE(s.wait_for("File to convert? "));
  s.send("in.txt\rout.txt\r");
  ASSERT_TRUE(s.wait_for("Convert more files (Y/N) ? "));
  s.send("n");
  RunResult r = s.wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir.read("out.txt").substr(0, 5), "abc\x1a\x1a");
}

// The input is a FIFO that the test holds open without writing all of it,
// so the conversion is still running when it is interrupted. "Converting
// ...." is shown only once Ctrl-C would end the run, so it is the marker.
TEST(Terminal, SignalOrCtrlCDuringAConversionCleansUp) {
  struct Case {
    const char* what;
    int sig;          // sent from outside, or 0 ...
    const char* key;  // ... typed on the terminal
    int ends_by;      // the signal that ends the run, or 0 for exit status 0
  };
  for (const Case& c : {Case{"SIGTERM", SIGTERM, nullptr, SIGTERM}, Case{"SIGHUP", SIGHUP, nullptr, SIGHUP},
                        Case{"SIGINT", SIGINT, nullptr, SIGINT}, Case{"Ctrl-C typed", 0, "\x03", 0}}) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
    int writer = open(dir.file("in.fifo").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "some text", 9), 9);
    dir.write("out.txt", "old");
    RunOptions o;
    o.dir = dir.path();
    o.args = {"in.fifo", "out.txt", "a"};
    PtySession s(bin_path("tkxlate"), o);
    ASSERT_TRUE(s.wait_for("OVERWRITE (Y/N) ? ")) << c.what;
    s.send("y");
    ASSERT_TRUE(s.wait_for("Converting ....")) << c.what;
    EXPECT_TRUE(dir.exists("out.$$$")) << c.what;
    EXPECT_FALSE(s.terminal_is_cooked()) << c.what;
    if (c.sig) {
      s.signal(c.sig);
    } else {
      s.send(c.key);
    }
    RunResult r = s.wait();
    close(writer);
    EXPECT_FALSE(r.timed_out) << c.what;
    EXPECT_EQ(r.term_signal, c.ends_by) << c.what;
    if (!c.ends_by) {
      EXPECT_EQ(r.exit_code, 0) << c.what;
    }
    EXPECT_TRUE(ends_with_a_line_end_after(r.out, "Converting ....")) << c.what << ": " << r.out;
    EXPECT_TRUE(s.terminal_is_cooked()) << c.what;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.fifo", "out.txt"})) << c.what;
    EXPECT_EQ(dir.read("out.txt"), "old") << c.what;
  }
}

TEST(Terminal, CtrlCWithKeysFromAPipeIsAnInterrupt) {
  // Keys from elsewhere, the terminal only the controlling one (a script run
  // from a shell): Ctrl-C typed there ends the run by SIGINT, as the shell
  // running the script expects, after the clean-up.
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
  int writer = open(dir.file("in.fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  RunOptions o;
  o.dir = dir.path();
  o.args = {"in.fifo", "out.txt", "a"};
  o.child_setup = [] {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    close(null);
  };
  PtySession s(bin_path("tkxlate"), o);
  ASSERT_TRUE(s.wait_for("Converting ...."));
  s.send("\x03");
  RunResult r = s.wait();
  close(writer);
  EXPECT_EQ(r.term_signal, SIGINT);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"in.fifo"});
}

TEST(Terminal, SignalIgnoredAtTheStartStaysIgnored) {
  // Started under nohup: a hang-up neither ends the conversion nor deletes
  // its temporary file.
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
  // Close-on-exec: the end of the input comes when the test closes it.
  int writer = open(dir.file("in.fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "some text", 9), 9);
  RunOptions o;
  o.dir = dir.path();
  o.args = {"in.fifo", "out.txt", "a"};
  o.child_setup = [] { signal(SIGHUP, SIG_IGN); };
  PtySession s(bin_path("tkxlate"), o);
  ASSERT_TRUE(s.wait_for("Converting ...."));
  s.signal(SIGHUP);
  ASSERT_EQ(write(writer, "\x1a", 1), 1);
  close(writer);
  RunResult r = s.wait();
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(ends_with_a_line_end_after(r.out, "Conversion successfully completed. ")) << r.out;
  EXPECT_EQ(dir.read("out.txt").substr(0, 11), "some text\x1a\x1a");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.fifo", "out.txt"}));
}

// A table whose title holds PC characters: é (82h) and a frame (C9h CDh BBh),
// each written as a TK escape sequence (a plain byte loses its high bit), and
// the control byte 7Fh, the one below 20h or at 7Fh that a title keeps.
const std::string kPcTable =
    "###\r\n***Caf\x1b\x82\x1c \x1b\xC9\x1c\x1b\xCD\x1c\x1b\xBB\x1c\x7f\r\n41=42\r\n&&&\r\n###\r\n";

TEST(Terminal, Utf8TerminalShowsPcCharactersAndTakesNamesInUtf8) {
  ScratchDir dir;
  dir.write("TKXLATE.TBL", kPcTable);
  dir.write("caf\xC3\xA9\xE2\x82\xAC.txt", "A\x1a");  // "café€.txt", as Linux names it
  RunOptions o;
  o.dir = dir.path();
  o.env = {{"LC_ALL", "C.UTF-8"}};
  PtySession s(bin_path("tkxlate"), o);
  ASSERT_TRUE(s.wait_for("Select conversion type"));
  s.send("e");
  ASSERT_TRUE(s.wait_for("Please enter table number "));
  // 7Fh as its PC shape, never as it is.
  EXPECT_NE(s.output().find("Table Number 01Caf\xC3\xA9 \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xE2\x8C\x82 "),
            std::string::npos)
      << s.output();
  s.send("1\r");
  ASSERT_TRUE(s.wait_for("File to convert? "));
  // A name is the host's: é and the euro sign (which the PC set lacks) are
  // taken as they are typed, in UTF-8.
  s.send("caf\xC3\xA9\xE2\x82\xAC.txt\r");
  ASSERT_TRUE(s.wait_for("File to result ? ")) << s.output();
  EXPECT_NE(s.output().find("File to convert? caf\xC3\xA9\xE2\x82\xAC.txt\r"), std::string::npos) << s.output();
  // Backspace erases é whole; a cursor key is dropped, in either form; a
  // stray continuation byte and a character cut short are keys that fit
  // nowhere, and the byte that cut it short is a key of its own.
  s.send("o\xC3\xA9\x7fu\x1b[Dt\x1bOC\xA9\xC3.txt\r");
  ASSERT_TRUE(s.wait_for("Convert more files (Y/N) ? ")) << s.output();
  EXPECT_NE(s.output().find("File to result ? o\xC3\xA9\b \but\a\a.txt\r"), std::string::npos) << s.output();
  s.send("n");
  RunResult r = s.wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find("f\x82"), std::string::npos);  // no byte 80h-FFh as it stands
  EXPECT_EQ(dir.read("out.txt").substr(0, 3), "B\x1a\x1a");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"TKXLATE.TBL", "caf\xC3\xA9\xE2\x82\xAC.txt", "out.txt"}));
}

TEST(Terminal, OtherCharacterSetsGetTheBytesAsTheyStand) {
  // In the C locale the title's bytes 80h-FFh go out as they are, its 7Fh
  // as ^?, and a typed byte is a key as it stands; escape sequences are
  // still no keys.
  ScratchDir dir;
  dir.write("TKXLATE.TBL", kPcTable);
  dir.write("in\xE9.txt", "A\x1a");
  RunOptions o;
  o.dir = dir.path();
  o.env = {{"LC_ALL", "C"}};
  PtySession s(bin_path("tkxlate"), o);
  ASSERT_TRUE(s.wait_for("Select conversion type"));
  s.send("\x1b[Ae");  // the cursor key would have picked A
  ASSERT_TRUE(s.wait_for("Please enter table number "));
  EXPECT_NE(s.output().find("Selected option: E"), std::string::npos);
  EXPECT_NE(s.output().find("Table Number 01Caf\x82 \xC9\xCD\xBB^? "), std::string::npos) << s.output();
  s.send("1\rin\x1b[1;5D\xE9.txt\rout.txt\r");
  ASSERT_TRUE(s.wait_for("Convert more files (Y/N) ? ")) << s.output();
  EXPECT_NE(s.output().find("File to convert? in\xE9.txt\r"), std::string::npos) << s.output();
  s.send("n");
  RunResult r = s.wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir.read("out.txt").substr(0, 3), "B\x1a\x1a");
}

// Waits up to 10 s for FD to be readable, then reads N bytes from it.
bool read_within(int fd, void* buf, size_t n) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 10000) == 1 && read(fd, buf, n) == static_cast<ssize_t>(n);
}

// Ctrl-Z stops the program with the terminal as it was; going on, it is raw
// again, the prompt line is drawn again and the dialogue goes on where it
// was. The program runs as a job of
// a small job-control shell (the pty's session leader), in a process group
// of its own in the foreground: a session leader's own group is orphaned,
// and the kernel stops no orphaned group from the keyboard.
TEST(Terminal, CtrlZSuspendsAndTheRunGoesOnRaw) {
  ScratchDir dir;
  dir.write("in.txt", "abc\x1a");
  int job_pipe[2], stop_pipe[2];
  ASSERT_EQ(pipe2(job_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(stop_pipe, O_CLOEXEC), 0);
  RunOptions o;
  o.dir = dir.path();
  o.child_setup = [job_w = job_pipe[1], stop_w = stop_pipe[1]] {
    pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      sigset_t ttou, old;
      sigemptyset(&ttou);
      sigaddset(&ttou, SIGTTOU);
      sigprocmask(SIG_BLOCK, &ttou, &old);
      tcsetpgrp(0, getpid());
      sigprocmask(SIG_SETMASK, &old, nullptr);
      return;  // on to exec the program
    }
    setpgid(job, job);
    ssize_t w = write(job_w, &job, sizeof job);
    (void)w;
    for (;;) {
      int st = 0;
      if (waitpid(job, &st, WUNTRACED) < 0) {
        if (errno == EINTR) continue;
        _exit(125);
      }
      if (WIFSTOPPED(st)) {
        w = write(stop_w, "S", 1);
      } else {
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
      }
    }
  };
  PtySession s(bin_path("tkxlate"), o);
  pid_t job = -1;
  ASSERT_TRUE(read_within(job_pipe[0], &job, sizeof job));
  ASSERT_TRUE(s.wait_for("Select conversion type"));
  s.send("a");
  ASSERT_TRUE(s.wait_for("File to convert? "));
  // Keys not yet read when the suspend key comes are dropped by the terminal.
  s.send("in");
  ASSERT_TRUE(s.wait_for("File to convert? in"));
  s.send("\x1a");
  char stopped = 0;
  ASSERT_TRUE(read_within(stop_pipe[0], &stopped, 1));
  EXPECT_TRUE(s.terminal_is_cooked()) << "the terminal as it was while stopped";
  kill(job, SIGCONT);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (s.terminal_is_cooked() && std::chrono::steady_clock::now() < deadline) usleep(1000);
  EXPECT_FALSE(s.terminal_is_cooked()) << "raw again once going on";
  // The prompt and what was typed at it, drawn again before any key.
  EXPECT_TRUE(s.wait_for("\rFile to convert? in")) << s.output();
  s.send(".txt\rout.txt\r");
  ASSERT_TRUE(s.wait_for("Convert more files (Y/N) ? ")) << s.output();
  s.send("n");
  RunResult r = s.wait();
  for (int fd : {job_pipe[0], job_pipe[1], stop_pipe[0], stop_pipe[1]}) close(fd);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("File to convert? in.txt\r"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("out.txt").substr(0, 5), "abc\x1a\x1a");
  EXPECT_TRUE(s.terminal_is_cooked());
}

}  // namespace
