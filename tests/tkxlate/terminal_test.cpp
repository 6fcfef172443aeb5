// On a terminal: raw mode while running, the modes given back on every end,
// and a conversion ended by a signal leaving no temporary file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace {

using testsupport::bin_path;
using testsupport::PtySession;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchDir;

TEST(Terminal, CtrlCAtAFilePromptRestoresTheTerminal) {
  ScratchDir dir;
  RunOptions o;
  o.dir = dir.path();
  PtySession s(bin_path("tkxlate"), o);
  ASSERT_TRUE(s.wait_for("Select conversion type"));
  EXPECT_FALSE(s.terminal_is_cooked());
  s.send("a");
  ASSERT_TRUE(s.wait_for("File to convert? "));
  s.send("abc\x03");
  RunResult r = s.wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.ends_with("File to convert? abc"));
  EXPECT_TRUE(s.terminal_is_cooked());
  EXPECT_TRUE(dir.list().empty());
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
  usleep(200 * 1000);  // so that the program is at its key read before the key comes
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
// so the conversion is still running when it is interrupted.
TEST(Terminal, SignalDuringAConversionCleansUp) {
  struct Case {
    const char* what;
    int sig;          // sent from outside, or 0 ...
    const char* key;  // ... typed on the terminal
    int ends_by;
  };
  for (const Case& c : {Case{"SIGTERM", SIGTERM, nullptr, SIGTERM}, Case{"SIGHUP", SIGHUP, nullptr, SIGHUP},
                        Case{"Ctrl-C typed", 0, "\x03", SIGINT}}) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
    int writer = open(dir.file("in.fifo").c_str(), O_RDWR);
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
    EXPECT_EQ(r.term_signal, c.ends_by) << c.what;
    EXPECT_TRUE(s.terminal_is_cooked()) << c.what;
    EXPECT_FALSE(dir.exists("out.$$$")) << c.what;
    EXPECT_EQ(dir.read("out.txt"), "old") << c.what;
  }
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
  EXPECT_TRUE(r.out.ends_with("Conversion successfully completed. "));
  EXPECT_EQ(dir.read("out.txt").substr(0, 11), "some text\x1a\x1a");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.fifo", "out.txt"}));
}

}  // namespace
