// qvinstall --explore as a user runs it: the demonstration product explored
// whole, its reports and graph, the answer file of an end replayed, the
// progress line on a terminal (and none on a pipe), Ctrl-C, and the
// command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/process.h"

using testsupport::bin_path;
using testsupport::PtySession;
using testsupport::run_program;
using testsupport::RunOptions;
using testsupport::ScratchDir;

namespace {

std::string qvinstall() { return bin_path("qvinstall"); }

void make_demo(const ScratchDir& dir) {
  ASSERT_EQ(run_program(bin_path("make_demo"), RunOptions{.args = {dir.path()}}).exit_code, 0);
}

// The answer file that the text report gives for its end number N: the
// report's indented lines after "N. ".
std::string answers_of_end(const std::string& report, int n) {
  const std::string head = std::string("\n").append(std::to_string(n)).append(". ");
  std::size_t at = report.find(head);
  if (at == std::string::npos) return "";
  at = report.find('\n', at + 1) + 1;
  std::string answers;
  while (report.compare(at, 5, "     ") == 0) {
    const std::size_t end = report.find('\n', at);
    answers += report.substr(at + 5, end - at - 5) + "\n";
    at = end + 1;
  }
  return answers;
}

// Every item and entry of the demonstration lies within six answers (its
// whole tree, some thousands of runs, is the benchmark's).
TEST(ExploreCommand, TheDemoReachesEveryItemAndEntryAndNoErrorEnd) {
  ScratchDir dir;
  make_demo(dir);
  const std::string factory = dir.read("QVDEMO.EXE");
  const auto r = run_program(
      qvinstall(),
      RunOptions{.args = {"--explore", "--max-depth", "6", "--report", "r.json", "--graph", "g.dot", "qvdemo"},
                 .dir = dir.path()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Every menu item was chosen.\nEvery choice list entry was chosen.\n"), std::string::npos);
  const std::string json = dir.read("r.json");
  EXPECT_NE(json.find("\"items_never_chosen\": [],\n  \"entries_never_chosen\": [],"), std::string::npos);
  EXPECT_NE(json.find("\"kind\": \"end\""), std::string::npos);
  for (const char* kind : {"\"fatal\"", "\"failure\"", "\"error\"", "\"memory\""}) EXPECT_EQ(json.find(kind), std::string::npos) << kind;
  // The settings map names every setting of the program file.
  for (const char* setting : {"00000190-000001A3 (20 bytes), 13 values", "000001D0-000001E3 (20 bytes), 4 values",
                              "00000230-00000230 (1 byte), 3 values"})
    EXPECT_NE(r.out.find(setting), std::string::npos) << setting;
  // Nothing on disk changed.
  EXPECT_EQ(dir.read("QVDEMO.EXE"), factory);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"QVDEMO.EXE", "QVDEMO.INS", "g.dot", "r.json"}));

  // The end's answer file replays it, and the graph renders.
  dir.write("end.txt", answers_of_end(r.out, 1));
  const auto replay = run_program(qvinstall(), RunOptions{.args = {"--answers", "end.txt", "qvdemo"}, .dir = dir.path()});
  EXPECT_EQ(replay.exit_code, 0) << dir.read("end.txt") << replay.err;
  EXPECT_TRUE(replay.out.ends_with("   QVDEMO.EXE is set up.\n"));
  if (std::system("command -v dot >/dev/null 2>&1") != 0) GTEST_SKIP() << "graphviz is not installed";
  const auto dot = run_program("/bin/sh", RunOptions{.args = {"-c", "dot -Tsvg g.dot"}, .dir = dir.path()});
  EXPECT_EQ(dot.exit_code, 0) << dot.err;
  EXPECT_NE(dot.out.find("<svg"), std::string::npos);
}

// The files asked for are written before the report goes to standard
// output, whatever becomes of that (here a pipe nobody reads: the program
// ends by SIGPIPE as it writes there), and never over a file the runs read
// (the run's INS file, its product file) or over one another. The files
// explored keep their bytes, their modification and their access times.
TEST(ExploreCommand, ItsFilesAreWrittenFirstAndNeverOverTheFilesItExplores) {
  ScratchDir dir;
  make_demo(dir);
  const std::string program = dir.read("QVDEMO.EXE"), ins = dir.read("QVDEMO.INS");
  // Long ago, so that a read moves the access time whatever the mount's rule.
  const timespec old[2] = {{1000000, 0}, {1000000, 0}};
  for (const char* name : {"QVDEMO.EXE", "QVDEMO.INS"})
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file(name).c_str(), old, 0), 0);
  const auto r = run_program(
      qvinstall(),
      RunOptions{.args = {"--explore", "--max-depth", "6", "--report", "r.json", "--graph", "g.dot", "qvdemo"},
                 .dir = dir.path(),
                 .child_setup = [] {
                   int ends[2];
                   if (pipe(ends) != 0 || close(ends[0]) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) _exit(99);
                   signal(SIGPIPE, SIG_DFL);
                 }});
  EXPECT_EQ(r.term_signal, SIGPIPE) << r.exit_code << r.err;
  EXPECT_TRUE(dir.read("r.json").ends_with("\n  ]\n}\n"));
  EXPECT_TRUE(dir.read("g.dot").starts_with("digraph dialogue {\n"));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"QVDEMO.EXE", "QVDEMO.INS", "g.dot", "r.json"}));
  for (const char* name : {"QVDEMO.EXE", "QVDEMO.INS"}) {
    struct stat st;
    ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000) << name;
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000) << name;
  }

  struct Case {
    std::vector<std::string> options;
    int status;
    const char* told;
  };
  const Case cases[] = {
      {{"--report", "QVDEMO.EXE"}, 1,
       "QVDEMO.EXE, a file the run read or changed: the report is not written\n"},
      {{"--graph", "QVDEMO.EXE"}, 1, "QVDEMO.EXE, a file the run read or changed: the graph is not written\n"},
      {{"--graph", "QVDEMO.INS"}, 2, "qvinstall: --graph QVDEMO.INS is qvdemo.INS, the run's INS file\n"},
      {{"--report", "g.dot", "--graph", "g.dot"}, 2, "qvinstall: --report g.dot and --graph g.dot are one file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    std::vector<std::string> args = {"--explore", "--max-depth", "2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("qvdemo");
    const auto refused = run_program(qvinstall(), RunOptions{.args = args, .dir = dir.path()});
    EXPECT_EQ(refused.exit_code, c.status);
    EXPECT_TRUE(refused.err.ends_with(c.told)) << refused.err;
    EXPECT_EQ(dir.read("QVDEMO.EXE"), program);
    EXPECT_EQ(dir.read("QVDEMO.INS"), ins);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"QVDEMO.EXE", "QVDEMO.INS", "g.dot", "r.json"}));
  }
}

// A menu that counts its A's: more states than any bound lets through.
const std::string kCounterText =
    "        header \"Counter\"\n"
    "        menu \"COUNT\"\n"
    "        item \"A  Add one\"\n"
    "          arith 0, 1, '+', 0, 1\n"
    "          again\n"
    "        menuend\n"
    "        exit\n";

void make_counter(const ScratchDir& dir) {
  dir.write("count.txt", kCounterText);
  ASSERT_EQ(run_program(bin_path("insasm"), RunOptions{.args = {"count.txt", "-o", "COUNT.INS"}, .dir = dir.path()}).exit_code, 0);
}

TEST(ExploreCommand, ProgressOnATerminalOnlyAndCtrlCStopsWithTheReportSoFar) {
  ScratchDir dir;
  make_counter(dir);
  const std::vector<std::string> args = {"--explore", "--max-depth", "1000", "--max-runs", "100000000", "count"};
  {
    PtySession s(qvinstall(), RunOptions{.args = args, .dir = dir.path()});
    ASSERT_TRUE(s.wait_for("\rExploring: ")) << s.output();
    s.signal(SIGINT);
    // The report, then the end by the signal.
    const auto r = s.wait();
    EXPECT_EQ(r.term_signal, SIGINT) << r.out;
    EXPECT_NE(r.out.find("Stopped by Ctrl-C: some roads were not walked."), std::string::npos) << r.out;
    // The progress line is wiped before the report.
    EXPECT_NE(r.out.find("\r\x1b[KExplored count.INS: "), std::string::npos) << r.out;
  }
  // On a pipe the report alone.
  const auto r = run_program(
      qvinstall(),
      RunOptions{.args = {"--explore", "--max-seconds", "0.3", "--max-depth", "100000", "--max-runs", "100000000", "count"},
                 .dir = dir.path()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("Explored count.INS: ")) << r.out;
  EXPECT_NE(r.out.find("Stopped at --max-seconds 0.3: some roads were not walked."), std::string::npos);
}

TEST(ExploreCommand, BoundsThatAreNoNumbersAndOptionsThatCannotGoWithItAreAWrongCommandLine) {
  ScratchDir dir;
  make_counter(dir);
  const std::vector<std::vector<std::string>> wrong = {
      {"--explore", "--max-runs", "0", "count"},      {"--explore", "--max-runs", "12x", "count"},
      {"--explore", "--max-depth", "-3", "count"},    {"--explore", "--max-seconds", "soon", "count"},
      {"--explore", "--max-depth"},                   {"--explore", "--record", "r.txt", "count"},
      {"--explore", "--answers", "a.txt", "count"},   {"--explore", "--backup", "count"},
      {"--explore", "--undo", "r.json", "count"},
  };
  for (const auto& args : wrong) {
    SCOPED_TRACE(args[1] + " " + (args.size() > 2 ? args[2] : ""));
    const auto r = run_program(qvinstall(), RunOptions{.args = args, .dir = dir.path()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.starts_with("qvinstall: ")) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Given right, in any of their forms.
  const auto r = run_program(qvinstall(), RunOptions{.args = {"count --explore --max-runs=5", "--max-seconds", "2.5"},
                                                     .dir = dir.path()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Stopped at --max-runs 5"), std::string::npos) << r.out;
}

}  // namespace
