// The real qvinstall on a modern terminal: PC characters as UTF-8 shapes on
// a UTF-8 terminal (and as bytes everywhere else), typed UTF-8 characters as
// PC bytes, the line editor, Ctrl-C while busy, Ctrl-Z, the last line end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

const std::pair<std::string, std::string> kUtf8{"LC_ALL", "C.UTF-8"};
const std::pair<std::string, std::string> kPlain{"LC_ALL", "C"};

// A jump back to LABEL while numeric V counts up to N.
Ins& count_to(Ins& f, int v, int n, const std::string& label) {
  f.op("arith", {v, 1, '+'}).word(static_cast<std::uint16_t>(v)).word(1);
  return f.op("jumpif", {1}).word(static_cast<std::uint16_t>(v)).word(static_cast<std::uint16_t>(n)).byte(2).ref(label);
}

// What the INS file writes, on a terminal: bytes 80h-FFh as the PC's shapes
// on a UTF-8 terminal and as they stand on another; control bytes other than
// the console's own (bell, backspace, tab, line feed, carriage return) as
// the PC's shapes on a UTF-8 terminal and as ^X on another, so a text cannot
// drive the terminal. A pipe gets every byte as it stands.
TEST(ModernTerminal, TextsAsShapesOrCaretsOnATerminalAndAsTheyStandOnAPipe) {
  const struct {
    std::string text, on_utf8, on_plain;
  } cases[] = {
      {"\xC9\xCD\xBB caf\x82 \x9C\xF8|", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 caf\xC3\xA9 \xC2\xA3\xC2\xB0|",
       "\xC9\xCD\xBB caf\x82 \x9C\xF8|"},
      {"<\x1b[2J\x02\x0c\x1a\x7f\x07\t\x08|>",
       "<\xE2\x86\x90[2J\xE2\x98\xBB\xE2\x99\x80\xE2\x86\x92\xE2\x8C\x82\x07\t\x08|>", "<^[[2J^B^L^Z^?\x07\t\x08|>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    ScratchDir dir;
    dir.write("T.INS", Ins().header().print(c.text).op("exit").build());
    for (const auto& [locale, want] : {std::pair{kUtf8, c.on_utf8}, std::pair{kPlain, c.on_plain}}) {
      SCOPED_TRACE(locale.second);
      PtySession s(qvinstall(), RunOptions{.args = {"t"}, .dir = dir.path(), .env = {locale}});
      start(s);
      auto r = s.wait();
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    }
    auto r = testsupport::run_program(qvinstall(), {.args = {"t"}, .input = "k", .dir = dir.path(), .env = {kUtf8}});
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
  }
}

// A typed é is the one key 82h, at the file-name entry and at the line
// input; a character the PC's set lacks (the euro sign) rings the bell at an
// edited entry. In the line: backspace wipes a whole character, a cursor key
// is never stored, Esc discards the line, the limit rings the bell.
TEST(ModernTerminal, TypedCharactersAndTheLineEditor) {
  ScratchDir dir;
  Ins f;
  f.header()
      .op("fname", {1}).print("|").op("readln", {2}).op("readln", {3}).op("readln", {4})
      .print("[").op("prtext", {1}).print("|").op("prtext", {2}).print("|").op("prtext", {3}).print("]");
  // The codes of the characters typed: 1 and 2 of text 1, 3 and 4 of text 2.
  for (auto [t, k] : {std::pair{1, 1}, {1, 2}, {2, 3}, {2, 4}})
    f.op("charcode", {t, 0, k, 0}).op("prvalue", {1, 0}).print(" ");
  f.op("prvalue", {2, 9}).op("exit");
  dir.write("T.INS", f.build());
  PtySession s(qvinstall(), RunOptions{.args = {"t"}, .dir = dir.path(), .env = {kUtf8}});
  start(s);
  s.send("\xC3\xA9\xE2\x82\xACx\r");
  ASSERT_TRUE(s.wait_for("\xC3\xA9\a" "X|")) << s.output();
  s.send("a\xC3\xA9\x7f" "b\x1b[D\x1bOB\x01\xC3\xA9\r");
  ASSERT_TRUE(s.wait_for("a\xC3\xA9\b \bb\xC3\xA9\r\n")) << s.output();
  s.send("xyz\x1b");
  usleep(150 * 1000);  // a lone Esc: nothing follows it at once
  s.send("ok\r");
  ASSERT_TRUE(s.wait_for("xyz\b \b\b \b\b \bok\r\n")) << s.output();
  s.send(std::string(300, 'w') + "\r");
  auto r = s.wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find(std::string(257, 'w') + std::string(43, '\a') + "\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[\xC3\xA9X|ab\xC3\xA9|ok]82h 58h 82h 0h "), std::string::npos) << r.out;
  EXPECT_TRUE(s.terminal_is_cooked());
}

// Ctrl-C typed while the program writes and writes, or at the line input,
// ends the run at once, as Ctrl-C at a key read does.
TEST(ModernTerminal, CtrlCWhileBusyOrAtALineEndsTheRun) {
  struct Case {
    const char* what;
    std::string program;
    std::string shown;  // before the Ctrl-C is typed
    std::string typed;
  };
  const Case cases[] = {
      {"writing", Ins().header().at("loop").print("busy ").op("jump").ref("loop").build(), "busy busy ", ""},
      {"at the line input, in radix 3", Ins().header().op("radix", {3}).print(">").op("readln", {1}).op("exit").build(),
       ">", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("T.INS", c.program);
    PtySession s(qvinstall(), RunOptions{.args = {"t"}, .dir = dir.path()});
    start(s);
    ASSERT_TRUE(s.wait_for(c.shown)) << s.output();
    s.send(c.typed);
    ASSERT_TRUE(s.wait_for(c.shown + c.typed)) << s.output();
    auto t0 = std::chrono::steady_clock::now();
    s.send("\x03");
    auto r = s.wait();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 1000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.out.ends_with("\r\nReturning you to the system.\r\n")) << r.out.substr(r.out.size() - 200);
    EXPECT_EQ(r.out.find("Endless loop"), std::string::npos);
    EXPECT_TRUE(s.terminal_is_cooked());
  }
}

// In radix 3 a key read takes Ctrl-C as a key: typed while the program is
// busy (here held up writing to a terminal nobody reads for a while), it is
// the next key read's key.
TEST(ModernTerminal, CtrlCWhileBusyInRadix3IsTheNextKey) {
  ScratchDir dir;
  Ins f;
  f.header().op("radix", {3}).print("GO").at("loop").print(std::string(1000, 'x'));
  count_to(f, 5, 300, "loop").print("[").op("readchar", {6}).op("prvalue", {3, 6}).print("]").op("exit");
  dir.write("T.INS", f.build());
  PtySession s(qvinstall(), RunOptions{.args = {"t"}, .dir = dir.path()});
  start(s);
  ASSERT_TRUE(s.wait_for("GOxxx")) << s.output();
  usleep(300 * 1000);  // the terminal's buffer fills, the program waits to write
  s.send("\x03");
  ASSERT_TRUE(s.wait_for("[")) << s.output().size();
  s.send("\r");
  auto r = s.wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("[^C\r\n^C]"), std::string::npos) << r.out.substr(r.out.size() - 200);
  EXPECT_EQ(r.out.find("Returning you to the system."), std::string::npos);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), 'x'), 300 * 1000) << "no output lost";
}

// Ctrl-Z stops the program with the terminal given back; going on, it takes
// the terminal raw again and waits where it was. (A process group with no
// parent in its session is not really stopped, so the run goes on at once
// here; the key pause shows that Ctrl-Z was no key.) From a pipe, 1Ah is a
// key.
TEST(ModernTerminal, CtrlZSuspendsAndIsAKeyOnlyFromAPipe) {
  ScratchDir dir;
  dir.write("T.INS", Ins().header().print("READY").op("pause").print("[").op("readchar", {6})
                         .op("prvalue", {3, 6}).print("]").op("exit").build());
  PtySession s(qvinstall(), RunOptions{.args = {"t"}, .dir = dir.path()});
  start(s);
  ASSERT_TRUE(s.wait_for(std::string("READY\r\n") + kPause)) << s.output();
  const long sleeps = s.sleeps();
  s.send("\x1a");
  // Back at the key read once the stop's handler has run (the stop itself
  // does not happen here).
  ASSERT_TRUE(s.wait_reading(sleeps));
  s.signal(SIGCONT);
  EXPECT_EQ(s.output().find("["), std::string::npos) << "Ctrl-Z is no key at the pause";
  EXPECT_FALSE(s.terminal_is_cooked()) << "raw again after going on";
  s.send("k");
  ASSERT_TRUE(s.wait_for("[")) << s.output();
  s.send("z\r");
  auto r = s.wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("[z\r\nz]"), std::string::npos) << r.out;

  auto p = testsupport::run_program(qvinstall(), {.args = {"t"}, .input = "kk\x1a\r", .dir = dir.path()});
  EXPECT_EQ(p.exit_code, 0);
  EXPECT_NE(p.out.find("[^Z\n^Z]"), std::string::npos) << p.out;
}

// After a stop and `fg` the line the program waits on is drawn again where
// the shell left the cursor: the prompt and what was typed at it, as it was
// written (here a character typed and wiped), so the cursor ends where it
// was.
TEST(ModernTerminal, ALineIsDrawnAgainAfterAStop) {
  ScratchDir dir;
  dir.write("T.INS", Ins().header().print("Your name? ").op("readln", {1}).print("[").op("prtext", {1}).print("]")
                         .op("exit").build());
  PtySession s(qvinstall(), RunOptions{.args = {"t"}, .dir = dir.path(), .env = {kUtf8}});
  start(s);
  ASSERT_TRUE(s.wait_for("Your name? ")) << s.output();
  s.send("Zo\xC3\xABx\x7f");
  ASSERT_TRUE(s.wait_for("x\b \b")) << s.output();
  ASSERT_TRUE(s.wait_reading());
  const std::size_t before = s.output().size();
  const long sleeps = s.sleeps();
  // The stop's handler runs, and (the stop itself not happening here, see
  // above) the run goes on at once. A SIGCONT sent before the handler ran
  // would discard the pending SIGTSTP.
  s.signal(SIGTSTP);
  ASSERT_TRUE(s.wait_reading(sleeps));
  s.signal(SIGCONT);
  ASSERT_TRUE(s.wait_for("\rYour name? Zo\xC3\xABx\b \b")) << testing::PrintToString(s.output().substr(before));
  s.send("\r");
  auto r = s.wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("[Zo\xC3\xAB]"), std::string::npos) << r.out;
}

// On a terminal the run's last output ends a line, so the shell's prompt
// starts on a fresh one; on a pipe the bytes are as the program wrote them.
TEST(ModernTerminal, ALineEndAfterTheLastOutputOnlyOnATerminal) {
  ScratchDir dir;
  dir.write("T.INS", Ins().header().print("END").op("exit").build());
  PtySession s(qvinstall(), RunOptions{.args = {"t"}, .dir = dir.path()});
  start(s);
  auto r = s.wait();
  EXPECT_TRUE(r.out.ends_with("END\r\n")) << r.out;
  auto p = testsupport::run_program(qvinstall(), {.args = {"t"}, .input = "k", .dir = dir.path()});
  EXPECT_TRUE(p.out.ends_with("END")) << p.out;
}

// NO_COLOR set (and not empty) takes the colours out of token 47's cells,
// wherever the output goes.
TEST(ModernTerminal, NoColorLeavesOutTheScreenLinesColours) {
  ScratchDir dir;
  std::string cells = std::string("A\x1e", 2);
  cells.resize(161, '\0');
  dir.write("PROD.COM", cells);
  dir.write("T.INS", Ins().header().op("settext", {1, 1}).line("PROD.COM").op("open", {1}).op("screen", {4})
                         .op("exit").build());
  for (auto [value, want] : {std::pair{"1", "\x1b[25;1HA\x1b[25;1H"},
                             {"", "\x1b[25;1H\x1b[0;93;44mA\x1b[0m\x1b[25;1H"}}) {
    SCOPED_TRACE(value);
    auto r = testsupport::run_program(qvinstall(),
                                      {.args = {"t"}, .input = "k", .dir = dir.path(), .env = {{"NO_COLOR", value}}});
    EXPECT_TRUE(r.out.ends_with(want)) << r.out;
  }
}


// A character the PC's set lacks is passed over without a sound where a key
// chooses (a yes/no answer), and rings the bell where one is edited.
TEST(ModernTerminal, AKeyThatFitsNowhereIsPassedOverAtAnAnswer) {
  ScratchDir dir;
  dir.write("T.INS", Ins().header().op("okyesjump").ref("yes").print("NO").op("exit").at("yes").print("YES")
                         .op("exit").build());
  PtySession s(qvinstall(), RunOptions{.args = {"t"}, .dir = dir.path(), .env = {kUtf8}});
  start(s);
  ASSERT_TRUE(s.wait_for("enter N. ")) << s.output();
  s.send("\xE2\x82\xAC");
  usleep(100 * 1000);
  s.send("y");
  auto r = s.wait();
  EXPECT_NE(r.out.find("enter N. Y\r\n\r\nYES"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\a'), std::string::npos) << r.out;
}

// SIGINT sent by another program (not typed) ends the run by that signal,
// with the terminal put back.
TEST(ModernTerminal, SigintFromOutsideEndsTheRunByTheSignal) {
  ScratchDir dir;
  dir.write("T.INS", Ins().header().print("READY").op("pause").op("exit").build());
  PtySession s(qvinstall(), RunOptions{.args = {"t"}, .dir = dir.path()});
  start(s);
  ASSERT_TRUE(s.wait_for(std::string("READY\r\n") + kPause)) << s.output();
  s.signal(SIGINT);
  auto r = s.wait();
  EXPECT_EQ(r.term_signal, SIGINT);
  EXPECT_EQ(r.out.find("Returning you to the system."), std::string::npos) << r.out;
  EXPECT_TRUE(s.terminal_is_cooked());
}

}  // namespace
