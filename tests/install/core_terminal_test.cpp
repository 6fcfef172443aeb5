// The real qvinstall on a pseudo-terminal and on pipes: raw keys, the
// terminal put back on every end, signals, function keys, scripted input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "support/ins_builder.h"
#include "support/process.h"
#include "support/qvinstall_run.h"

using testsupport::Ins;
using testsupport::kPause;
using testsupport::start;
using testsupport::qvinstall;
using testsupport::PtySession;
using testsupport::RunOptions;
using testsupport::ScratchDir;

namespace {


// The check below only means something if the master shows the modes that
// the program left on the slave, also after it has gone: a program that
// leaves the terminal raw must be seen as such.
TEST(Terminal, MasterShowsTheModesAChildLeaves) {
  PtySession s("/bin/sh", RunOptions{.args = {"-c", "stty raw -echo"}});
  auto r = s.wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(s.terminal_is_cooked());
}

TEST(Terminal, RestoredAfterAFatalError) {
  ScratchDir dir;
  dir.write("T.INS", Ins().header().print("RUNNING").tok(0).build());
  PtySession s(qvinstall(), RunOptions{.args = {"t", "-debug"}, .dir = dir.path()});
  start(s);
  auto r = s.wait();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("A fatal error occured while processing t.INS"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Error: Bad token xcute"), std::string::npos) << r.out;
  EXPECT_TRUE(s.terminal_is_cooked());
}

TEST(Terminal, SigtermRestoresAndEndsByTheSignal) {
  ScratchDir dir;
  dir.write("T.INS", Ins().header().print("READY").op("pause").op("exit").build());
  PtySession s(qvinstall(), RunOptions{.args = {"t"}, .dir = dir.path()});
  start(s);
  ASSERT_TRUE(s.wait_for(std::string("READY\r\n") + kPause)) << s.output();
  EXPECT_FALSE(s.terminal_is_cooked());
  s.signal(SIGTERM);
  auto r = s.wait();
  EXPECT_EQ(r.term_signal, SIGTERM);
  EXPECT_TRUE(s.terminal_is_cooked());
}

// A hang-up ignored when the run started (nohup) stays ignored: the run goes
// on to its own end.
TEST(Terminal, SignalIgnoredAtTheStartStaysIgnored) {
  ScratchDir dir;
  dir.write("T.INS", Ins().header().print("READY").op("pause").print("DONE").op("exit").build());
  PtySession s(qvinstall(), RunOptions{.args = {"t"}, .dir = dir.path(),
                                       .child_setup = [] { signal(SIGHUP, SIG_IGN); }});
  start(s);
  ASSERT_TRUE(s.wait_for(std::string("READY\r\n") + kPause)) << s.output();
  s.signal(SIGHUP);
  s.send("k");
  auto r = s.wait();
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("DONE"), std::string::npos) << r.out;
  EXPECT_TRUE(s.terminal_is_cooked());
}

// A terminal left non-blocking by an earlier program: a key read that finds
// no key yet waits for one instead of taking it as the end of the input.
TEST(Terminal, NonBlockingInputStillWaitsForKeys) {
  ScratchDir dir;
  dir.write("T.INS", Ins().header().print("READY").op("pause").print("GOT IT").op("exit").build());
  RunOptions o{.args = {"t"}, .dir = dir.path()};
  o.child_setup = [] { fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK); };
  PtySession s(qvinstall(), o);
  start(s);
  ASSERT_TRUE(s.wait_for(std::string("READY\r\n") + kPause)) << s.output();
  ASSERT_TRUE(s.wait_reading()) << "the program waits at its key read before the key comes";
  s.send("k");
  auto r = s.wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("GOT IT"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Returning you to the system."), std::string::npos) << r.out;
}

// A stop signal gives the terminal back and takes it again on going on; the
// run then carries on. (A process group without a parent in its session is
// not stopped by SIGTSTP, so here the handler runs and the run goes on.)
TEST(Terminal, StopSignalThenTheRunGoesOn) {
  ScratchDir dir;
  dir.write("T.INS", Ins().header().print("READY").op("pause").print("MID").op("pause").print("DONE").op("exit")
      .build());
  PtySession s(qvinstall(), RunOptions{.args = {"t"}, .dir = dir.path()});
  start(s);
  ASSERT_TRUE(s.wait_for(std::string("READY\r\n") + kPause)) << s.output();
  const long sleeps = s.sleeps();
  s.signal(SIGTSTP);
  s.signal(SIGCONT);
  // The key comes once the handlers have run: stopping drops the keys typed
  // ahead, which are not for the shell.
  ASSERT_TRUE(s.wait_reading(sleeps));
  s.send("k");
  ASSERT_TRUE(s.wait_for(std::string("MID\r\n") + kPause)) << s.output();
  EXPECT_FALSE(s.terminal_is_cooked()) << "raw again after going on";
  s.send("k");
  ASSERT_TRUE(s.wait_for("DONE")) << s.output();
  auto r = s.wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(s.terminal_is_cooked());
}

// Function and cursor keys arrive as the old single codes; a byte right
// after an Esc that starts no sequence is a key of its own; an unknown
// sequence is dropped; an Esc with nothing after it is the key 1Bh, and what
// comes later is read anew. The file-name entry shows them: Up is 48h "H",
// Down 50h "P", PgDn 51h "Q", F7 41h "A"; Esc and "[" are no file-name
// characters and ring the bell.
TEST(Terminal, FunctionKeysAndLoneEsc) {
  ScratchDir dir;
  dir.write("T.INS", Ins().header().op("fname", {0}).print("[").op("prtext", {0}).print("]").op("exit").build());
  PtySession s(qvinstall(), RunOptions{.args = {"t"}, .dir = dir.path()});
  start(s);
  s.send("\x1b[A\x1bOB\x1b[6~\x1b[18~\x1b[99~\x1bz");
  ASSERT_TRUE(s.wait_for("HPQA\aZ")) << s.output();
  s.send("\x1b");
  // The bell is written only once the wait for a following byte is over.
  ASSERT_TRUE(s.wait_for("HPQA\aZ\a")) << s.output();
  s.send("[A\r");
  auto r = s.wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("HPQA\aZ\a\aA[HPQAZA]"), std::string::npos) << r.out;
  EXPECT_TRUE(s.terminal_is_cooked());
}

// A terminal found in raw mode (left so by another program): "\n" still
// shows as CR LF, <RETURN> still ends a line of the line input, and the raw
// modes are put back at the end.
TEST(Terminal, FoundRawLinesStillEndAtReturn) {
  ScratchDir dir;
  dir.write("T.INS", Ins().header().op("readln", {1}).print("[").op("prtext", {1}).print("]").op("exit").build());
  RunOptions o{.args = {"t"}, .dir = dir.path()};
  o.child_setup = [] {
    struct termios t;
    if (tcgetattr(STDIN_FILENO, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
  };
  PtySession s(qvinstall(), o);
  ASSERT_TRUE(s.wait_for(std::string("\r\n") + kPause)) << s.output();
  s.send("k");
  s.send("hello\r");
  ASSERT_TRUE(s.wait_for("hello\r\n[hello]")) << s.output();
  auto r = s.wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(s.terminal_is_cooked()) << "the modes as they were found";
}

// Standard input that is no terminal: every byte is a key as it stands (no
// escape sequences), a line ends at its line feed with the CR before it
// dropped, no CR is added to the output, and the end of the input at a key
// read ends the run as Ctrl-C does, with status 3.
TEST(Pipe, KeysLinesAndTheEndOfInput) {
  ScratchDir dir;
  dir.write("T.INS", Ins().header()
                         .op("fname", {0}).op("readln", {1})
                         .print("[").op("prtext", {0}).print("|").op("prtext", {1}).print("]")
                         .op("pause").print("not reached").op("exit")
                         .build());
  auto r = testsupport::run_program(qvinstall(), {.args = {"t"}, .input = "k\x1b[Ab\rhello\r\n", .dir = dir.path()});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.out.find("\a\aAB[AB|hello]\nType any key to continue... "), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nReturning you to the system.\n")) << r.out;
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  EXPECT_EQ(r.out.find("not reached"), std::string::npos);
}

}  // namespace
