// The unattended options on the real program: a dry run of the
// demonstration product changes nothing and reports exactly what the real
// run then writes; a session typed on a terminal and recorded, fed back on
// a pipe, installs the same bytes; backups across runs; long options among
// the old words.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/ins_builder.h"
#include "support/process.h"

using testsupport::bin_path;
using testsupport::Ins;
using testsupport::PtySession;
using testsupport::run_program;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

// Terminal B, printer C, the owner's name, 42h lines, done.
const char kKeys[] = "xabybcycJoe Bloggs\nd,42h\r\r";

void make_demo(const ScratchDir& dir) {
  ASSERT_EQ(run_program(bin_path("make_demo"), RunOptions{.args = {dir.path()}}).exit_code, 0);
}

RunResult qvinstall(const ScratchDir& dir, std::vector<std::string> args, const std::string& keys) {
  return run_program(bin_path("qvinstall"), RunOptions{.args = std::move(args), .input = keys, .dir = dir.path()});
}

// What a directory holds, as far as a run could change it: every entry's
// name, size, mode and modification time, and the directory's own.
std::string snapshot(const ScratchDir& dir) {
  std::ostringstream s;
  struct stat st;
  if (::stat(dir.path().c_str(), &st) == 0) s << "dir " << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec << '\n';
  for (const std::string& n : dir.list()) {
    if (::lstat(dir.file(n).c_str(), &st) != 0) continue;
    s << n << ' ' << st.st_size << ' ' << std::oct << st.st_mode << std::dec << ' ' << st.st_mtim.tv_sec << '.'
      << st.st_mtim.tv_nsec << ' ' << dir.read(n).size() << '\n';
  }
  return s.str();
}

// A JSON report without the directories of its run.
std::string without_places(const std::string& json) {
  return std::regex_replace(std::regex_replace(json, std::regex("\"directory\": \"[^\"]*\""), "\"directory\": \"DIR\""),
                            std::regex("\"directories\": \\[[^\\]]*\\]"), "\"directories\": [\"DIR\"]");
}

using Byte = std::tuple<unsigned long, int, int>;  // offset from 1, old, new

// The bytes that differ, as `cmp -l` lists them.
std::vector<Byte> cmp_l(const std::string& a, const std::string& b) {
  RunResult r = run_program("/usr/bin/cmp", RunOptions{.args = {"-l", a, b}});
  std::vector<Byte> out;
  std::istringstream in(r.out);
  unsigned long at;
  std::string o, n;
  while (in >> at >> o >> n) out.emplace_back(at, std::stoi(o, nullptr, 8), std::stoi(n, nullptr, 8));
  return out;
}

// The runs of the JSON report for the file NAME, byte by byte, numbered as
// cmp numbers them.
std::vector<Byte> report_bytes(const std::string& json, const std::string& name) {
  std::vector<Byte> out;
  const std::size_t at = json.find("{\"name\": \"" + name + "\"");
  if (at == std::string::npos) return out;
  const std::string entry = json.substr(at, json.find('\n', at) - at);
  const std::regex run("\\{\"offset\": \"([0-9A-F]+)\", \"old\": \"([0-9A-F]*)\", \"new\": \"([0-9A-F]*)\"\\}");
  for (std::sregex_iterator it(entry.begin(), entry.end(), run), end; it != end; ++it) {
    const unsigned long offset = std::stoul((*it)[1], nullptr, 16);
    const std::string o = (*it)[2], n = (*it)[3];
    for (std::size_t i = 0; 2 * i < o.size() && 2 * i < n.size(); ++i)
      out.emplace_back(offset + i + 1, std::stoi(o.substr(2 * i, 2), nullptr, 16), std::stoi(n.substr(2 * i, 2), nullptr, 16));
  }
  return out;
}

TEST(DryRunDemo, ChangesNothingAndReportsWhatTheRealRunWrites) {
  if (access("/usr/bin/cmp", X_OK) != 0) GTEST_SKIP() << "cmp is not installed";
  ScratchDir dry, real, reports;
  make_demo(dry);
  make_demo(real);
  const std::string factory = dry.read("QVDEMO.EXE");
  const std::string before = snapshot(dry);

  RunResult d = qvinstall(dry, {"--dry-run", "qvdemo", "--report", reports.file("dry.json")}, kKeys);
  EXPECT_EQ(d.exit_code, 0) << d.out;
  EXPECT_EQ(snapshot(dry), before);
  EXPECT_EQ(dry.read("QVDEMO.EXE"), factory);

  RunResult r = qvinstall(real, {"qvdemo", "--report", reports.file("real.json")}, kKeys);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The same dialogue, the dry run's report after it.
  ASSERT_TRUE(r.out.ends_with("   QVDEMO.EXE is set up.\n"));
  EXPECT_EQ(d.out.substr(0, r.out.size()), r.out);
  EXPECT_EQ(d.out.substr(r.out.size()).rfind("\n\nDry run: no file was changed. The run would have made these changes:\n"
                                              "\nQVDEMO.EXE: would be changed\n  00000193  old ",
                                              0),
            0u)
      << d.out.substr(r.out.size());

  real.write("FACTORY", factory);
  const std::vector<Byte> written = cmp_l(real.file("FACTORY"), real.file("QVDEMO.EXE"));
  ASSERT_FALSE(written.empty());
  const std::string dry_json = reports.read("dry.json"), real_json = reports.read("real.json");
  EXPECT_EQ(report_bytes(dry_json, "QVDEMO.EXE"), written) << dry_json;
  EXPECT_EQ(report_bytes(real_json, "QVDEMO.EXE"), written) << real_json;
  EXPECT_NE(dry_json.find("\"dry_run\": true"), std::string::npos);
  EXPECT_NE(real_json.find("\"dry_run\": false"), std::string::npos);
  // One file changed, in both reports alike (each in its own directory).
  EXPECT_EQ(without_places(std::regex_replace(dry_json, std::regex("\"dry_run\": true"), "\"dry_run\": false")),
            without_places(real_json));
  EXPECT_NE(real_json.find("\"directory\": \"" + real.path() + "\",\n  \"directories\": [\"" + real.path() + "\"]"),
            std::string::npos)
      << real_json;
}

// Every file token on the disk: a patch through the product file, a copy,
// a rename, a delete, and the product opened again after its close and
// patched once more (the first patch stays only when the second opening
// sees it). The dry run changes nothing and reports what the real run then
// reports, file for file.
TEST(DryRunDemo, EveryFileTokenOnTheDisk) {
  Ins f;
  f.header()
      .op("settext", {1, 1}).line("PROD.COM")
      .op("settext", {2, 1}).line("DST.DAT")
      .op("settext", {3, 1}).line("A.DAT")
      .op("settext", {4, 1}).line("B.DAT")
      .op("settext", {5, 1}).line("OLD.DAT")
      .op("settext", {6, 1}).line("SRC.DAT")
      .op("open", {1});
  f.op("patch", {0}).word(0x10).bytes({1, 1, 1}).byte('P');
  f.op("close").op("open", {1});
  f.op("patch", {0}).word(0x11).bytes({1, 1, 1}).byte('Q');
  f.op("close").op("copy", {2, 6}).op("rename", {3, 4}).op("delete", {5}).print("done").op("exit");
  auto fill = [&](const ScratchDir& d) {
    d.write("T.INS", f.build());
    d.write("PROD.COM", std::string(64, '.'));
    d.write("SRC.DAT", "source");
    d.write("A.DAT", "a");
    d.write("OLD.DAT", "old");
  };
  ScratchDir dry, real, reports;
  fill(dry);
  fill(real);
  const std::string before = snapshot(dry);
  RunResult d = qvinstall(dry, {"t", "--dry-run", "--report=" + reports.file("dry.json")}, "x");
  EXPECT_EQ(d.exit_code, 0) << d.out;
  EXPECT_EQ(snapshot(dry), before);
  RunResult r = qvinstall(real, {"t", "--report=" + reports.file("real.json")}, "x");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(real.list(), (std::vector<std::string>{"B.DAT", "DST.DAT", "PROD.COM", "SRC.DAT", "T.INS"}));
  EXPECT_EQ(real.read("PROD.COM"), std::string(16, '.') + "PQ" + std::string(46, '.'));
  const std::string json = reports.read("real.json");
  const std::string owner = "\"old_uid\": " + std::to_string(getuid()) + ", \"old_gid\": " + std::to_string(getgid()) + ", ";
  EXPECT_EQ(without_places(std::regex_replace(reports.read("dry.json"), std::regex("\"dry_run\": true"), "\"dry_run\": false")),
            without_places(json));
  EXPECT_NE(json.find("{\"name\": \"A.DAT\", \"change\": \"deleted\", \"old_size\": 1, \"old_mode\": \"0644\", " + owner +
                      "\"renamed_to\": \"B.DAT\", \"old_crc32\": \"E8B7BE43\", \"undo\": \"renamed\"}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"name\": \"DST.DAT\", \"change\": \"created\", \"new_size\": 6, \"new_mode\": \"0644\", "
                      "\"copied_from\": \"SRC.DAT\", \"new_crc32\": \"5F8A7F73\", \"undo\": \"remove\"}"),
            std::string::npos);
  EXPECT_NE(json.find("{\"name\": \"OLD.DAT\", \"change\": \"deleted\", \"old_size\": 3, \"old_mode\": \"0644\", " + owner +
                      "\"old_crc32\": \"3F5DD4E5\", \"undo\": \"no\"}"),
            std::string::npos);
  EXPECT_NE(json.find("{\"name\": \"PROD.COM\", \"change\": \"changed\", \"old_size\": 64, \"old_mode\": \"0644\", " + owner +
                      "\"new_size\": 64, \"new_mode\": \"0644\", \"old_crc32\": \"27661702\", \"new_crc32\": \"9977635F\", "
                      "\"undo\": \"runs\", \"runs\": [{\"offset\": \"00000010\", \"old\": \"2E2E\", \"new\": \"5051\"}]}"),
            std::string::npos);
  EXPECT_NE(d.out.find("\nA.DAT: would be deleted, renamed to B.DAT\n\nB.DAT: would be created (1 byte), A.DAT renamed\n"
                       "\nDST.DAT: would be created (6 bytes), a copy of SRC.DAT\n\nOLD.DAT: would be deleted\n"),
            std::string::npos)
      << d.out;
}

// Typed on a UTF-8 terminal: a cursor key at the menu (its old code, which
// fits nothing there), a name edited with backspace, a cursor key dropped,
// an accented letter (its PC byte). The answer file reads as the choices
// made; replayed on a fresh product it installs the same bytes, and with one
// choice edited the product that choice gives. A record made from a pipe
// replays too.
TEST(AnswersDemo, ATerminalSessionRecordedReplaysFromItsAnswerFile) {
  ScratchDir typed, replayed, edited, piped, keys;
  for (const ScratchDir* d : {&typed, &replayed, &edited, &piped}) make_demo(*d);
  {
    PtySession s(bin_path("qvinstall"), RunOptions{.args = {"--record", keys.file("rec"), "qvdemo"},
                                                   .dir = typed.path(),
                                                   .env = {{"LC_ALL", "C.UTF-8"}}});
    ASSERT_TRUE(s.wait_for("Type any key to continue... ")) << s.output();
    s.send("x");
    ASSERT_TRUE(s.wait_for("press <RETURN> when done:")) << s.output();
    s.send("\x1b[Aabybcyc");
    ASSERT_TRUE(s.wait_for("Your name: ")) << s.output();
    s.send("Jx\x7fo\x1b[De\xC3\xA9 B\r");
    ASSERT_TRUE(s.wait_for("\xC3\xA9 B\r\n")) << s.output();
    s.send("d66\r\r");
    RunResult r = s.wait();
    ASSERT_EQ(r.exit_code, 0) << s.output();
  }
  const std::string rec = keys.read("rec");
  std::vector<std::string> answers;
  for (std::istringstream in(rec); std::getline(in, answers.emplace_back());) {
  }
  answers.pop_back();
  ASSERT_EQ(answers.size(), 13u) << rec;
  EXPECT_EQ(answers[0].rfind("# qvinstall answers for qvdemo.INS: ", 0), 0u) << rec;
  EXPECT_EQ(answers[2], "a                       # 005Dh menu \"QVDEMO INSTALLATION\": A  Terminal");
  EXPECT_TRUE(std::regex_match(answers[6], std::regex("c {23}# [0-9A-F]{4}h choice list \"PRINTERS\": Dot matrix, ESC E")))
      << answers[6];
  EXPECT_EQ(answers[9], "Joe\xC3\xA9 B                  # 0100h line \"Your name:\"");
  RunResult r = qvinstall(replayed, {"--answers", keys.file("rec"), "qvdemo"}, "");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(replayed.read("QVDEMO.EXE"), typed.read("QVDEMO.EXE"));
  EXPECT_NE(typed.read("QVDEMO.EXE").find("Joe\x82 B"), std::string::npos);

  // The printer's line edited to choose B, the line printer.
  answers[6] = "b";
  std::string changed;
  for (const std::string& line : answers) changed += line + "\n";
  keys.write("edited", changed);
  r = qvinstall(edited, {"qvdemo", "--answers=" + keys.file("edited")}, "");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_EQ(qvinstall(piped, {"qvdemo"}, "xabybbycJoe\x82 B\nd66\r\r").exit_code, 0);
  EXPECT_EQ(edited.read("QVDEMO.EXE"), piped.read("QVDEMO.EXE"));

  // From a pipe: the line's CR and the 0-byte lead of a key are a pipe's own.
  ScratchDir from_pipe, again;
  make_demo(from_pipe);
  make_demo(again);
  RunResult p = qvinstall(from_pipe, {"qvdemo", "--record=" + keys.file("pipe")}, std::string("xa\0bybcycAl\r\nd,42h\r\r", 21));
  ASSERT_EQ(p.exit_code, 0) << p.out;
  EXPECT_EQ(qvinstall(again, {"--answers", keys.file("pipe"), "qvdemo"}, "").exit_code, 0);
  EXPECT_EQ(again.read("QVDEMO.EXE"), from_pipe.read("QVDEMO.EXE"));
}

// Answers that cannot be replayed: refused before the run when the file
// cannot be read or the INS file has changed (unless --force), stopped at
// the answer that does not fit, ended as a pipe's end when they run out.
TEST(AnswersDemo, AReplayThatWouldGoOutOfStepIsRefused) {
  ScratchDir keys;
  {
    ScratchDir dir;
    make_demo(dir);
    ASSERT_EQ(qvinstall(dir, {"qvdemo", "--record", keys.file("rec")}, kKeys).exit_code, 0);
  }
  const std::string rec = keys.read("rec");
  keys.write("menu", std::regex_replace(rec, std::regex("\nb( +# 005Dh menu)"), "\nq$1"));
  keys.write("short", rec.substr(0, rec.find("# 0100h")));
  keys.write("escape", rec + "\\q\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool change_ins;
    int status;
    std::string err;  // its start
    bool ran;         // the banner was written
  } cases[] = {
      {"no answer file", {"--answers", keys.file("none"), "qvdemo"}, false, 1,
       "qvinstall: " + keys.file("none") + ": No such file or directory\n", false},
      {"a line that cannot be read", {"--answers", keys.file("escape"), "qvdemo"}, false, 1,
       "qvinstall: " + keys.file("escape") + ":14: unknown escape \\q\n", false},
      {"the INS file changed", {"--answers", keys.file("rec"), "qvdemo"}, true, 1,
       "qvinstall: " + keys.file("rec") + ": qvdemo.INS has changed since the answers were recorded (", false},
      {"the INS file changed, forced", {"--force", "--answers", keys.file("rec"), "qvdemo"}, true, 0, "", true},
      {"a key no item of the menu has", {"--answers", keys.file("menu"), "qvdemo"}, false, 1,
       "qvinstall: " + keys.file("menu") + ":6: \"q\" fits nothing at 005Dh menu \"QVDEMO INSTALLATION\" (it takes A, B, C, D, <RETURN>)\n",
       true},
      {"answers that run out", {"--answers", keys.file("short"), "qvdemo"}, false, 3,
       "qvinstall: QVDEMO.EXE keeps the changes made so far\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    make_demo(dir);
    if (c.change_ins) dir.write("QVDEMO.INS", dir.read("QVDEMO.INS") + "\x1a");
    const RunResult r = qvinstall(dir, c.args, "");
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(r.out.find("QV INSTALL Release 4.00") != std::string::npos, c.ran) << r.out;
  }
}

// A product given by its directory or its path runs as if started there:
// the same screens, its files changed there, the options' files named from
// where the program was started. One that cannot be entered is told before
// the banner.
TEST(ProductPlaceDemo, ADirectoryOrAPathRunsThere) {
  ScratchDir here;
  make_demo(here);
  const RunResult plain = qvinstall(here, {"qvdemo"}, kKeys);
  ASSERT_EQ(plain.exit_code, 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;  // PROD stands for the product's directory
  } cases[] = {
      {"-C DIR", {"-C", "PROD", "qvdemo"}},
      {"--directory=DIR after the name", {"qvdemo", "--directory=PROD", "--report", "rep"}},
      {"a relative path", {"PROD/QVDEMO.INS"}},
      {"a path in another case, without .INS", {"PROD/qvdemo", "--record", "rec"}},
      {"an absolute path", {"ABS/QVDEMO.INS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir start;
    ASSERT_EQ(::mkdir(start.file("PROD").c_str(), 0755), 0);
    ASSERT_EQ(run_program(bin_path("make_demo"), RunOptions{.args = {start.file("PROD")}}).exit_code, 0);
    std::vector<std::string> args;
    for (std::string a : c.args) {
      if (a.rfind("ABS", 0) == 0) a = start.file("PROD") + a.substr(3);
      args.push_back(a);
    }
    const RunResult r = qvinstall(start, args, kKeys);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(start.read("PROD/QVDEMO.EXE"), here.read("QVDEMO.EXE"));
    std::vector<std::string> files = {"PROD"};
    for (const char* own : {"rec", "rep"})
      if (std::find(args.begin(), args.end(), own) != args.end()) files.push_back(own);
    EXPECT_EQ(start.list(), files);
  }

  // A path ending in '/' names a directory and no product: the chooser
  // lists its INS files.
  ScratchDir start;
  ASSERT_EQ(::mkdir(start.file("PROD").c_str(), 0755), 0);
  ASSERT_EQ(run_program(bin_path("make_demo"), RunOptions{.args = {start.file("PROD")}}).exit_code, 0);
  const RunResult chooser = qvinstall(start, {"PROD/"}, "xY");
  EXPECT_NE(chooser.out.find("following INS files:\n\nQVDEMO.INS\n"), std::string::npos) << chooser.out;

  start.write("plain", "");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"-C", "nosuch", "qvdemo"}, "qvinstall: nosuch: No such file or directory\n"},
      {{"nosuch/QVDEMO.INS"}, "qvinstall: nosuch: No such file or directory\n"},
      {{"plain/QVDEMO.INS"}, "qvinstall: plain: Not a directory\n"},
      {{"PROD/OTHER.INS"}, "qvinstall: PROD/OTHER.INS: No such file or directory\n"},
      {{"-C", "PROD", "sub/QVDEMO"}, "qvinstall: sub: No such file or directory\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = qvinstall(start, c.args, kKeys);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  const RunResult wrong = qvinstall(start, {"qvdemo", "-C"}, kKeys);
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_EQ(wrong.err.rfind("qvinstall: option -C needs a DIR\n", 0), 0u) << wrong.err;
}

// A run cut short (Ctrl-C, keys that run out, the fatal report) after it
// changed files tells each one on standard error, with its backup and the
// command that undoes the run when there are any; a run that ends by its
// own road, one that changed nothing yet and a dry run tell nothing.
TEST(CutShortDemo, EachFileItLeavesChangedIsTold) {
  const std::string kept = "qvinstall: QVDEMO.EXE keeps the changes made so far";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string keys;
    int status;
    std::string err;
  } cases[] = {
      {"Ctrl-C after the terminal was chosen", {"qvdemo"}, "xaby\x03", 0, kept + "\n"},
      {"keys that run out", {"qvdemo"}, "xaby", 3, kept + "\n"},
      {"with a backup and a report", {"qvdemo", "--backup", "--report", "r.json"}, "xaby", 3,
       kept + " (its original is kept as QVDEMO.EXE.orig; qvinstall --undo r.json puts it back)\n"},
      {"nothing changed yet", {"qvdemo"}, "xa\x03", 0, ""},
      {"the program's own end", {"qvdemo"}, kKeys, 0, ""},
      {"a dry run", {"--dry-run", "qvdemo"}, "xaby", 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    make_demo(dir);
    const RunResult r = qvinstall(dir, c.args, c.keys);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.err, c.err);
  }

  // The fatal report after a delete and a copy.
  Ins f;
  f.header().op("settext", {1, 1}).line("A.DAT").op("delete", {1});
  f.op("settext", {2, 1}).line("B.DAT").op("settext", {3, 1}).line("SRC.DAT").op("copy", {2, 3}).tok(0xEE);
  for (bool backup : {false, true}) {
    ScratchDir dir;
    dir.write("F.INS", f.build());
    dir.write("A.DAT", "a");
    dir.write("B.DAT", "b");
    dir.write("SRC.DAT", "src");
    std::vector<std::string> args = {"f"};
    if (backup) args.push_back("--backup");
    const RunResult r = qvinstall(dir, args, " ");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("A fatal error occured"), std::string::npos);
    EXPECT_EQ(r.err, backup ? "qvinstall: A.DAT stays deleted (its original is kept as A.DAT.orig)\n"
                              "qvinstall: B.DAT keeps the changes made so far (its original is kept as B.DAT.orig)\n"
                            : "qvinstall: A.DAT stays deleted\nqvinstall: B.DAT keeps the changes made so far\n");
  }
}

// Every file's name, bytes, mode and owner (backups left out).
std::string contents(const ScratchDir& dir) {
  std::ostringstream s;
  for (const std::string& n : dir.list()) {
    if (n.find(".orig") != std::string::npos || n.ends_with(".json")) continue;
    struct stat st;
    ::lstat(dir.file(n).c_str(), &st);
    s << n << ' ' << std::oct << (st.st_mode & 07777) << std::dec << ' ' << st.st_uid << ':' << st.st_gid << ' '
      << dir.read(n) << '\n';
  }
  return s.str();
}

// Gives the file NAME to another user and group, where the tests may.
void give_away(const ScratchDir& dir, const std::string& name, unsigned id) {
  if (geteuid() == 0) {
    ASSERT_EQ(::chown(dir.file(name).c_str(), id, id), 0);
  }
}

// --undo after the demo, and after a program that copies, deletes and
// renames with --backup: every file back byte for byte, mode for mode (set-id
// bits too: the product file holds them itself, the deleted file's backup
// stands for it) and, where the tests run as root, owner for owner. A dry run of the undo
// changes nothing; a file changed since stops it with nothing changed; a
// dry run's report is refused.
TEST(UndoDemo, EveryFileComesBackAsItWas) {
  {
    ScratchDir dir;
    make_demo(dir);
    give_away(dir, "QVDEMO.EXE", 65534);
    ::chmod(dir.file("QVDEMO.EXE").c_str(), 04750);
    const std::string before = contents(dir);
    ASSERT_EQ(qvinstall(dir, {"qvdemo", "--report", "r.json"}, kKeys).exit_code, 0);
    const std::string after = contents(dir);
    ASSERT_NE(after, before);
    RunResult u = run_program(bin_path("qvinstall"), RunOptions{.args = {"--undo", dir.file("r.json"), "--dry-run"}});
    EXPECT_EQ(u.exit_code, 0);
    EXPECT_EQ(u.out, "QVDEMO.EXE: would be put back as it was before the run\n");
    EXPECT_EQ(contents(dir), after);
    u = run_program(bin_path("qvinstall"), RunOptions{.args = {"--undo", dir.file("r.json")}});
    EXPECT_EQ(u.exit_code, 0) << u.err;
    EXPECT_EQ(u.out, "QVDEMO.EXE: put back as it was before the run\n");
    EXPECT_EQ(contents(dir), before);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"QVDEMO.EXE", "QVDEMO.INS", "r.json"}));
  }
  Ins f;
  f.header().op("settext", {1, 1}).line("NEW.DAT").op("settext", {2, 1}).line("SRC.DAT").op("copy", {1, 2});
  f.op("settext", {3, 1}).line("OLD.DAT").op("delete", {3});
  f.op("settext", {4, 1}).line("A.DAT").op("settext", {5, 1}).line("B.DAT").op("rename", {4, 5}).op("exit");
  ScratchDir dir;
  dir.write("F.INS", f.build());
  dir.write("SRC.DAT", "source");
  dir.write("OLD.DAT", "old bytes");
  dir.write("A.DAT", "a");
  dir.write("B.DAT", "b, to be renamed over");
  give_away(dir, "OLD.DAT", 65534);
  give_away(dir, "B.DAT", 1);
  ::chmod(dir.file("OLD.DAT").c_str(), 06710);
  const std::string before = contents(dir);
  ASSERT_EQ(qvinstall(dir, {"f", "--backup", "--report=r.json"}, " ").exit_code, 0);
  const std::string after = contents(dir);
  dir.write("B.DAT", "changed since");
  RunResult u = run_program(bin_path("qvinstall"), RunOptions{.args = {"--undo", dir.file("r.json")}});
  EXPECT_EQ(u.exit_code, 1);
  EXPECT_NE(u.out.find("B.DAT: cannot be undone: it has changed since the run\n"), std::string::npos) << u.out;
  EXPECT_TRUE(u.out.ends_with("Nothing was changed.\n"));
  dir.write("B.DAT", "a");
  EXPECT_EQ(contents(dir), after);
  u = run_program(bin_path("qvinstall"), RunOptions{.args = {"--undo", dir.file("r.json")}});
  EXPECT_EQ(u.exit_code, 0) << u.out << u.err;
  EXPECT_EQ(contents(dir), before);

  ASSERT_EQ(qvinstall(dir, {"f", "--dry-run", "--report=d.json"}, " ").exit_code, 0);
  u = run_program(bin_path("qvinstall"), RunOptions{.args = {"--undo", dir.file("d.json")}});
  EXPECT_EQ(u.exit_code, 1);
  EXPECT_EQ(u.err, "qvinstall: " + dir.file("d.json") + ": the report of a dry run, which changed nothing\n");
  u = run_program(bin_path("qvinstall"), RunOptions{.args = {"--undo", dir.file("F.INS")}});
  EXPECT_EQ(u.exit_code, 1);
  EXPECT_EQ(u.err.rfind("qvinstall: " + dir.file("F.INS") + ": not valid JSON at byte 0", 0), 0u) << u.err;
}

// A report, or a backup it names, that another user could have written is
// not used: the undo is refused and nothing changes. Another user's files
// are made where the tests run as root.
TEST(UndoDemo, AReportOrBackupOfAnotherUserIsNotUsed) {
  Ins f;
  f.header().op("settext", {1, 1}).line("OLD.DAT").op("delete", {1}).op("exit");
  const struct {
    const char* what;
    bool root;
    std::function<void(const ScratchDir&)> make;
    std::string out, err;  // ERR: after "qvinstall: " and the report's path
  } cases[] = {
      {"report of another user", true, [](const ScratchDir& d) { EXPECT_EQ(::chown(d.file("r.json").c_str(), 65534, 65534), 0); },
       "", ": a report of another user (65534), which only that user may undo; nothing was changed\n"},
      {"report any user may write", false, [](const ScratchDir& d) { ::chmod(d.file("r.json").c_str(), 0646); },
       "", ": a report that any user may write, which is not undone; nothing was changed\n"},
      {"backup of another user", true,
       [](const ScratchDir& d) { EXPECT_EQ(::chown(d.file("OLD.DAT.orig").c_str(), 65534, 65534), 0); },
       "OLD.DAT: cannot be undone: its backup OLD.DAT.orig belongs to another user\nNothing was changed.\n", ""},
      {"backup that is a link", false,
       [](const ScratchDir& d) {
         EXPECT_EQ(::rename(d.file("OLD.DAT.orig").c_str(), d.file("kept").c_str()), 0);
         EXPECT_EQ(::symlink("kept", d.file("OLD.DAT.orig").c_str()), 0);
       },
       "OLD.DAT: cannot be undone: its backup OLD.DAT.orig is a symbolic link\nNothing was changed.\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.root && geteuid() != 0) continue;
    ScratchDir dir;
    dir.write("F.INS", f.build());
    dir.write("OLD.DAT", "old bytes");
    ASSERT_EQ(qvinstall(dir, {"f", "--backup", "--report=r.json"}, " ").exit_code, 0);
    c.make(dir);
    const std::vector<std::string> before = dir.list();
    const RunResult u = run_program(bin_path("qvinstall"), RunOptions{.args = {"--undo", dir.file("r.json")}});
    EXPECT_EQ(u.exit_code, 1);
    EXPECT_EQ(u.out, c.out);
    EXPECT_EQ(u.err, c.err.empty() ? "" : "qvinstall: " + dir.file("r.json") + c.err);
    EXPECT_EQ(dir.list(), before);
  }
}

// A file put in a changed file's place as a symbolic link of another user
// is not followed, whatever it holds.
TEST(UndoDemo, ALinkOfAnotherUserIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "making another user's link needs root";
  ScratchDir dir;
  make_demo(dir);
  ASSERT_EQ(qvinstall(dir, {"qvdemo", "--report", "r.json"}, kKeys).exit_code, 0);
  ::rename(dir.file("QVDEMO.EXE").c_str(), dir.file("held").c_str());
  ASSERT_EQ(::symlink("held", dir.file("QVDEMO.EXE").c_str()), 0);
  ASSERT_EQ(::lchown(dir.file("QVDEMO.EXE").c_str(), 65534, 65534), 0);
  const std::string held = dir.read("held");
  const RunResult u = run_program(bin_path("qvinstall"), RunOptions{.args = {"--undo", dir.file("r.json")}});
  EXPECT_EQ(u.exit_code, 1);
  EXPECT_EQ(u.out, "QVDEMO.EXE: cannot be undone: it is a symbolic link of another user\nNothing was changed.\n");
  EXPECT_EQ(dir.read("held"), held);

  // The user's own link that leads on through another user's link.
  ASSERT_EQ(::rename(dir.file("QVDEMO.EXE").c_str(), dir.file("planted").c_str()), 0);
  ASSERT_EQ(::symlink("planted", dir.file("QVDEMO.EXE").c_str()), 0);
  const RunResult through = run_program(bin_path("qvinstall"), RunOptions{.args = {"--undo", dir.file("r.json")}});
  EXPECT_EQ(through.exit_code, 1);
  EXPECT_EQ(through.out, "QVDEMO.EXE: cannot be undone: it leads through a symbolic link of another user\nNothing was changed.\n");
  EXPECT_EQ(dir.read("held"), held);
}

// A backup is made once per file and run, and one of an earlier run is
// never overwritten: the next run's goes under the next number.
TEST(BackupDemo, EachRunKeepsItsOwnOriginal) {
  ScratchDir dir;
  make_demo(dir);
  const std::string factory = dir.read("QVDEMO.EXE");
  ASSERT_EQ(qvinstall(dir, {"qvdemo", "--backup"}, kKeys).exit_code, 0);
  const std::string first = dir.read("QVDEMO.EXE");
  EXPECT_NE(first, factory);
  EXPECT_EQ(dir.read("QVDEMO.EXE.orig"), factory);
  ASSERT_EQ(qvinstall(dir, {"--backup", "qvdemo"}, "xcAnn\n\r").exit_code, 0);
  EXPECT_EQ(dir.read("QVDEMO.EXE.orig"), factory);
  EXPECT_EQ(dir.read("QVDEMO.EXE.orig.1"), first);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"QVDEMO.EXE", "QVDEMO.EXE.orig", "QVDEMO.EXE.orig.1", "QVDEMO.INS"}));
  struct stat st;
  ASSERT_EQ(::stat(dir.file("QVDEMO.EXE.orig").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A report or record FILE that cannot be opened ends the run before it
// starts; one whose writes fail is told at the end, and the run, done as
// asked, ends with status 1.
TEST(LongOptionsDemo, AReportOrRecordThatCannotBeWrittenIsTold) {
  struct Case {
    std::vector<std::string> args;
    bool ran;
    std::string told;
  } cases[] = {
      {{"--report", "no/such/dir/r.json", "qvdemo"}, false, "qvinstall: Cannot write no/such/dir/r.json: No such file or directory\n"},
      {{"qvdemo", "--record=."}, false, "qvinstall: Cannot write .: Is a directory\n"},
      {{"qvdemo", "--report", "/dev/full"}, true, "qvinstall: Cannot write /dev/full: No space left on device\n"},
      {{"--record", "/dev/full", "qvdemo"}, true, "qvinstall: Cannot write /dev/full: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    if (c.ran && access("/dev/full", W_OK) != 0) continue;
    ScratchDir dir;
    make_demo(dir);
    const std::string factory = dir.read("QVDEMO.EXE");
    const RunResult r = qvinstall(dir, c.args, kKeys);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.told);
    EXPECT_EQ(r.out.ends_with("   QVDEMO.EXE is set up.\n"), c.ran) << r.out;
    EXPECT_EQ(dir.read("QVDEMO.EXE") != factory, c.ran);
  }
}

// The long options anywhere leave the old words as they were: the same
// dialogue, the old options working, the product name found.
TEST(LongOptionsDemo, AmongTheOldWordsTheRunIsTheSame) {
  ScratchDir plain;
  make_demo(plain);
  const RunResult base = qvinstall(plain, {"qvdemo", "-patch"}, kKeys);
  ASSERT_EQ(base.exit_code, 0);
  ASSERT_NE(base.out.find("QVDEMO.EXE is set up."), std::string::npos);
  const std::vector<std::vector<std::string>> lines = {
      {"--dry-run", "qvdemo", "-patch"}, {"qvdemo", "--dry-run", "-patch"}, {"qvdemo", "-patch", "--dry-run"},
      {"qvdemo -patch --dry-run"},       {"--", "qvdemo", "-patch", "--dry-run"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(lines[i]));
    ScratchDir dir;
    make_demo(dir);
    const RunResult r = qvinstall(dir, lines[i], kKeys);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.substr(0, base.out.size()), base.out);
    if (i + 1 < lines.size()) {
      EXPECT_NE(r.out.find("Dry run: no file was changed."), std::string::npos);
    } else {
      EXPECT_EQ(r.out, base.out) << "after --, --dry-run is a word the old rules pass over";
    }
  }
}

// The report, the record and the answers are never files of the run: the
// INS file is refused before the run starts (status 2, nothing touched), as
// are two of them that are one file; a file the run reads or changes is
// found at the end (status 1), and the report or the record is then not
// written: neither over the product file the run has put in place nor over
// the backup it made.
TEST(LongOptionsDemo, TheReportAndTheRecordAreNeverTheRunsFiles) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string told;
    bool ran;
    std::vector<std::string> made = {};  // by the run, beside the demo's files
  } cases[] = {
      {{"qvdemo", "--report", "QVDEMO.INS"}, 2, "qvinstall: --report QVDEMO.INS is qvdemo.INS, the run's INS file\n", false},
      {{"--record=LINK.INS", "qvdemo"}, 2, "qvinstall: --record LINK.INS is qvdemo.INS, the run's INS file\n", false},
      {{"qvdemo", "--report", "r", "--record", "r"}, 2, "qvinstall: --report r and --record r are one file\n", false},
      {{"--answers", "QVDEMO.INS", "qvdemo"}, 2, "qvinstall: --answers QVDEMO.INS is qvdemo.INS, the run's INS file\n", false},
      {{"qvdemo", "--answers", "a", "--record", "a"}, 2, "qvinstall: --record a and --answers a are one file\n", false},
      {{"qvdemo", "--report", "HARD.EXE"}, 1,
       "qvinstall: --report HARD.EXE is QVDEMO.EXE, a file the run read or changed: the report is not written\n", true},
      {{"qvdemo", "--report", "QVDEMO.EXE"}, 1, "qvinstall: Cannot write QVDEMO.EXE: changed during the run\n", true},
      {{"--record", "QVDEMO.EXE", "qvdemo"}, 1, "qvinstall: Cannot write QVDEMO.EXE: changed during the run\n", true},
      {{"qvdemo", "--backup", "--report", "QVDEMO.EXE.orig"}, 1,
       "qvinstall: Cannot write QVDEMO.EXE.orig: changed during the run\n", true, {"QVDEMO.EXE.orig"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ScratchDir dir;
    make_demo(dir);
    ASSERT_EQ(symlink("QVDEMO.INS", dir.file("LINK.INS").c_str()), 0);
    ASSERT_EQ(link(dir.file("QVDEMO.EXE").c_str(), dir.file("HARD.EXE").c_str()), 0);
    const std::string ins = dir.read("QVDEMO.INS"), factory = dir.read("QVDEMO.EXE");
    const RunResult r = qvinstall(dir, c.args, kKeys);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.err, c.told);
    EXPECT_EQ(dir.read("QVDEMO.INS"), ins);
    EXPECT_EQ(r.out.ends_with("   QVDEMO.EXE is set up.\n"), c.ran) << r.out;
    EXPECT_EQ(dir.read("QVDEMO.EXE") != factory, c.ran);
    EXPECT_EQ(dir.read("HARD.EXE"), factory) << "the link to the old file keeps the old bytes";
    std::vector<std::string> names = {"HARD.EXE", "LINK.INS", "QVDEMO.EXE", "QVDEMO.INS"};
    names.insert(names.end(), c.made.begin(), c.made.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.list(), names);
    for (const std::string& made : c.made) EXPECT_EQ(dir.read(made), factory) << made;
  }
}

// A file that a copy of the run makes or writes over is one of the run's
// too: the answers it replays (read before the run, told at the end), and
// a report or record named as the file a copy makes.
TEST(LongOptionsDemo, AFileACopyMakesOrChangesIsTheRuns) {
  Ins f;
  f.header().op("settext", {1, 1}).line("NEW.DAT").op("settext", {2, 1}).line("SRC.DAT").op("copy", {1, 2});
  f.op("settext", {3, 1}).line("ANS.TXT").op("copy", {3, 2}).op("exit");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"f", "--answers", "ANS.TXT"}, "qvinstall: --answers ANS.TXT is ANS.TXT, a file the run read or changed\n"},
      {{"f", "--report", "NEW.DAT"},
       "qvinstall: --report NEW.DAT is NEW.DAT, a file the run read or changed: the report is not written\n"},
      {{"f", "--record", "NEW.DAT"},
       "qvinstall: --record NEW.DAT is NEW.DAT, a file the run read or changed: the record is not written\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ScratchDir dir;
    dir.write("F.INS", f.build());
    dir.write("SRC.DAT", "source");
    dir.write("ANS.TXT", "x\n");
    const RunResult r = qvinstall(dir, c.args, " ");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.read("NEW.DAT"), "source");
    EXPECT_EQ(dir.read("ANS.TXT"), "source");
  }
}

// Whether the file PATH comes to hold LINES lines within a few seconds.
bool comes_to_hold(const std::string& path, std::size_t lines) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// qvinstall in DIR with ARGS and its keys on a pipe that stays open after
// KEYS, until the program is ended by SIG once the file WATCH holds LINES
// lines; how it ended (its wait status), -1 when it did not come so far.
int piped_run_ended_by(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& keys,
                       const std::string& watch, std::size_t lines, int sig) {
  int p[2];
  if (::pipe(p) != 0) return -1;
  const std::string exe = bin_path("qvinstall");
  std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(p[0], STDIN_FILENO);
    ::close(p[0]);
    ::close(p[1]);
    if (::freopen("/dev/null", "w", stdout) == nullptr || ::chdir(dir.path().c_str()) != 0) _exit(99);
    ::execv(exe.c_str(), argv.data());
    _exit(99);
  }
  ::close(p[0]);
  const bool written = ::write(p[1], keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  const bool there = written && comes_to_hold(watch, lines);
  ::kill(pid, there ? sig : SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(p[1]);
  return there ? status : -1;
}

// The record is written beside its name and takes it at the end; a signal
// from outside puts it in place with the answers read so far, on a terminal
// and on a pipe, unless it would replace a file the run read or changed
// (the product file stays as it was opened). After kill -9 the answers are
// in the hidden file beside the name, which the next record of that name
// takes over.
TEST(AnswersDemo, ASignalFromOutsidePutsTheRecordInPlace) {
  const std::size_t kLines = 5;  // the header, the pause, the menu, the terminal and its Yes
  const struct {
    const char* what;
    bool terminal;
    int sig;
    std::string record;
    bool placed;
  } cases[] = {
      {"SIGTERM on a terminal", true, SIGTERM, "rec", true},
      {"SIGINT from another program, on a pipe", false, SIGINT, "rec", true},
      {"SIGHUP, the record named as the product file", false, SIGHUP, "QVDEMO.EXE", false},
      {"SIGKILL", true, SIGKILL, "rec", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    make_demo(dir);
    dir.write("rec", "the record before\n");
    const std::string before = dir.read(c.record);
    const std::string hidden = dir.file("." + c.record + ".qvnew");
    const std::vector<std::string> args = {"qvdemo", "--record", c.record};
    if (c.terminal) {
      PtySession s(bin_path("qvinstall"), RunOptions{.args = args, .dir = dir.path()});
      ASSERT_TRUE(s.wait_for("Type any key to continue... ")) << s.output();
      s.send("xaby");
      ASSERT_TRUE(comes_to_hold(hidden, kLines)) << s.output();
      s.signal(c.sig);
      EXPECT_EQ(s.wait().term_signal, c.sig);
    } else {
      const int status = piped_run_ended_by(dir, args, "xaby", hidden, kLines, c.sig);
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.sig);
    }
    const std::string kept = dir.read(c.placed ? c.record : "." + c.record + ".qvnew");
    EXPECT_TRUE(kept.starts_with("# qvinstall answers for qvdemo.INS: ")) << kept;
    EXPECT_NE(kept.find("\ny                       # 025Dh is \"ANSI screen\" correct?: Yes\n"), std::string::npos) << kept;
    EXPECT_EQ(dir.exists("." + c.record + ".qvnew"), !c.placed);
    if (!c.placed) {
      EXPECT_EQ(dir.read(c.record), before);
    }
  }

  // What a killed run left is taken over by the next record of that name.
  ScratchDir dir;
  make_demo(dir);
  dir.write(".rec.qvnew", "x\n");
  ASSERT_EQ(qvinstall(dir, {"qvdemo", "--record", "rec"}, kKeys).exit_code, 0);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"QVDEMO.EXE", "QVDEMO.INS", "rec"}));
  EXPECT_TRUE(dir.read("rec").starts_with("# qvinstall answers for qvdemo.INS: "));
}

// The report is written beside its name and renamed into place: a run
// killed before its end leaves the report of the run before whole.
TEST(LongOptionsDemo, AKilledRunLeavesThePreviousReportWhole) {
  ScratchDir dir;
  make_demo(dir);
  ASSERT_EQ(qvinstall(dir, {"qvdemo", "--report", "r.json"}, kKeys).exit_code, 0);
  const std::string before = dir.read("r.json");
  ASSERT_NE(before.find("\"QVDEMO.EXE\""), std::string::npos);
  PtySession s(bin_path("qvinstall"), RunOptions{.args = {"--report", "r.json", "qvdemo"}, .dir = dir.path()});
  ASSERT_TRUE(s.wait_for("Type any key to continue... ")) << s.output();
  s.signal(SIGKILL);
  EXPECT_EQ(s.wait().term_signal, SIGKILL);
  EXPECT_EQ(dir.read("r.json"), before);
}

}  // namespace
