// qvinstall from its command line to its end, through the real binary: the
// greeting, the options, the product name and its faults, the open step, the
// error dialogue, the INS file chooser, the header check and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "core/machine.h"
#include "ins_machine.h"
#include "texts.h"
#include "shell/startup.h"
#include "support/ins_builder.h"
#include "support/process.h"

using testsupport::Ins;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchDir;

using testsupport::fatal_report;

namespace {

std::string lf(int n) { return std::string(static_cast<std::size_t>(n), '\n'); }

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

const std::string kTitle = "QV INSTALL Release 4.00 \n";
const std::string kPausePrompt = "\nType any key to continue... ";
// What follows the key: the prompt wiped, the screen scrolled clear.
const std::string kCleared = repeat("\b \b", 28) + lf(26);
// The error dialogue's end: the introduction and its question.
const std::string kIntro =
    "\n\nWith INSTALL you can set up your terminal and printer\nfor use with Quorvane programs.  You can also change\n"
    "certain features of the program.\n\n"
    "    Would you like to continue?\n                     Enter Y or <RETURN> for Yes.\n"
    "                     Enter N for No.  ";
const std::string kBye = "\n Returning you to the system...\n";
const std::string kBackToSystem = "\nReturning you to the system.\n";
const std::string kMismatch = "\n\nVersion mismatch in INS file.\n";
const std::string kNoInsFiles = "\n\n\nThere are currently no INS files on this drive.\nReturning you to the system.";

std::string command_line_error(const std::string& text) { return "  Command line error:\n\n           " + text; }

std::string not_found(const std::string& file, const std::string& name) {
  return "   The file " + file +
         " cannot be found.\n   This definition file contains control information used\n"
         "   by the INSTALL program and must be specified in order\n   to install the product " +
         name +
         ".\n\n   Do you want to re-enter the product name?\n                     Enter Y or <RETURN> for Yes.\n"
         "                     Enter N for No.  ";
}

std::string listing(const std::vector<std::string>& names) {
  std::string s = "\n\n\nYou can INSTALL Quorvane products using any of the\nfollowing INS files:\n\n";
  for (const auto& n : names) s += n + "\n";
  return s + "\nEnter the INS file you wish to select: ";
}

std::string hex4(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", v);
  return b;
}

// An INS file whose run shows which file was opened (it prints MARKER) and
// which options are set: with the trace flag every token is announced, with
// the debug flag the bad token at its end adds the error lines to the report.
struct Probe {
  explicit Probe(const std::string& text) : marker(text) {
    Ins f;
    f.header().at("print").print(marker).at("nop").op("nop").at("bad").byte(0xFF);
    bytes = f.build();
    print = f.pos("print");
    nop = f.pos("nop");
    bad = f.pos("bad");
  }
  // Everything after the 52 line ends of the header check, for the top-level
  // INS file name NAME.
  std::string run(const std::string& name, bool trace, bool debug) const {
    std::string s;
    if (trace) s += "[18 " + hex4(print) + "] ";
    s += marker;
    if (trace) s += "[32 " + hex4(nop) + "] [ff " + hex4(bad) + "] ";
    s += fatal_report(name);
    if (debug) s += "  Error: Bad token xcute\n   PC  = " + hex4(bad + 1u) + "h *PC  = ffh\n   RPC = 0000h *RPC = 00h\n\n";
    return s;
  }
  std::string marker, bytes;
  unsigned print = 0, nop = 0, bad = 0;
};

std::string ins_file(std::initializer_list<std::string_view> body_lines_printed) {
  Ins f;
  f.header();
  for (auto l : body_lines_printed) f.print(l);
  f.op("exit");
  return f.build();
}

// The greeting that every run begins with: 20 line ends, the title, two
// notice lines, 18 line ends, then the key pause's prompt. Returns what
// follows the prompt.
std::string after_greeting(const std::string& out) {
  const std::string head = lf(20) + kTitle;
  if (out.compare(0, head.size(), head) != 0) {
    ADD_FAILURE() << "no banner at the start of: " << out.substr(0, 80);
    return out;
  }
  std::size_t p = head.size();
  for (int line = 0; line < 2; ++line) {
    std::size_t e = out.find('\n', p);
    if (e == std::string::npos || e == p) {
      ADD_FAILURE() << "notice line " << line + 1 << " missing or empty";
      return out;
    }
    p = e + 1;
  }
  const std::string tail = lf(18) + kPausePrompt;
  if (out.compare(p, tail.size(), tail) != 0) {
    ADD_FAILURE() << "the notice lines are not followed by 18 line ends and the key pause";
    return out;
  }
  return out.substr(p + tail.size());
}

RunResult run_qvinstall(std::vector<std::string> args, std::string keys, const std::string& dir,
                        std::vector<std::pair<std::string, std::string>> env = {}) {
  RunOptions o;
  o.args = std::move(args);
  o.input = std::move(keys);
  o.dir = dir;
  o.env = std::move(env);
  return testsupport::run_program(testsupport::bin_path("qvinstall"), o);
}

// The current directory and drive B of the table below.
class ShellStartup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    here_ = new ScratchDir;
    drive_b_ = new ScratchDir;
    here_->write("ABC.INS", abc().bytes);
    here_->write("-DEBUG.INS", dash_debug().bytes);
    here_->write("AB.INS", here_ab().bytes);
    here_->write("END.INS", ins_file({"done"}));
    here_->write("CUT.INS", "cut");  // ends inside its header's text block
    {
      Ins f;
      f.header({"Test INS file"}, 8).op("exit");
      here_->write("V8.INS", f.build());
    }
    {
      Ins f;
      f.block({"Test INS file"}).byte(0x1B).word(9).op("exit");
      here_->write("NOSUB.INS", f.build());
    }
    drive_b_->write("abc.ins", b_abc().bytes);
    drive_b_->write("AB.INS", b_ab().bytes);
    drive_b_->write("ZQ.INS", b_zq().bytes);
  }
  static void TearDownTestSuite() {
    delete here_;
    delete drive_b_;
  }

  static const Probe& abc() {
    static const Probe p("<abc>");
    return p;
  }
  static const Probe& dash_debug() {
    static const Probe p("<-DEBUG>");
    return p;
  }
  static const Probe& here_ab() {
    static const Probe p("<AB here>");
    return p;
  }
  static const Probe& b_abc() {
    static const Probe p("<abc on B>");
    return p;
  }
  static const Probe& b_ab() {
    static const Probe p("<AB on B>");
    return p;
  }
  static const Probe& b_zq() {
    static const Probe p("<ZQ on B>");
    return p;
  }
  // What the chooser lists for the current directory.
  static std::string here_listing() {
    return listing({"-DEBUG.INS", "AB.INS", "ABC.INS", "CUT.INS", "END.INS", "NOSUB.INS", "V8.INS"});
  }

  static RunResult run(std::vector<std::string> args, std::string keys) {
    return run_qvinstall(std::move(args), std::move(keys), here_->path(), {{"QV_DRIVE_B", drive_b_->path()}});
  }

  static ScratchDir* here_;
  static ScratchDir* drive_b_;
};

ScratchDir* ShellStartup::here_ = nullptr;
ScratchDir* ShellStartup::drive_b_ = nullptr;

struct Case {
  const char* what;
  std::vector<std::string> args;
  std::string keys;
  std::string after_pause;  // everything after the key pause's prompt
  int status;
};

TEST_F(ShellStartup, CommandLinesEndToEnd) {
  const std::string opened = kCleared + lf(52);  // the open succeeded, the header is right
  const std::string refused = "N\n\n" + kBye;
  const std::string chooser_first = kCleared + kIntro + " <RETURN>\n\n" + lf(52) + here_listing();
  const Case cases[] = {
      {"no words: straight to the introduction", {}, "xn", kCleared + kIntro + refused, 0},
      {"input ends at the key pause", {}, "", kBackToSystem, 3},
      {"Ctrl-C at the key pause", {}, "\x03y", kBackToSystem, 0},

      // Options: only their two spellings, only after the product name.
      {"-DEBUG alone is the product name", {"-DEBUG"}, "x",
       opened + dash_debug().run("-DEBUG.INS", false, false), 1},
      {"-Trace is no option", {"ABC", "-Trace"}, "x", opened + abc().run("ABC.INS", false, false), 1},
      {"-debug -patch -debug", {"abc", "-debug", "-patch", "-debug"}, "x",
       opened + abc().run("abc.INS", false, true), 1},
      {"-TRACE and -DEBUG", {"abc", "-TRACE", "-DEBUG"}, "x", opened + abc().run("abc.INS", true, true), 1},
      {"-trace; -Debug and other words ignored", {"abc", "extra", "-trace", "-Debug", "-PATCH"}, "x",
       opened + abc().run("abc.INS", true, false), 1},
      {"words split at blanks and tabs inside one argument", {"abc -trace\t-debug"}, "x",
       opened + abc().run("abc.INS", true, true), 1},

      // The product name and its fault codes.
      {"q:abc: bad drive", {"q:abc"}, "xn", kCleared + command_line_error("Bad drive code.") + kIntro + refused, 0},
      {"abcdefghi: name too long", {"abcdefghi"}, "xn",
       kCleared + command_line_error("File name not properly formed.") + kIntro + refused, 0},
      {"a_b: forbidden character", {"a_b"}, "xn",
       kCleared + command_line_error("File name not properly formed.") + kIntro + refused, 0},
      {"b:abc.xyz opens b:abc.INS on drive B, case kept", {"b:abc.xyz"}, "x",
       opened + b_abc().run("b:abc.INS", false, false), 1},
      {"missing INS file", {"missing"}, "xn",
       kCleared + command_line_error("missing.INS not found.") + kIntro + refused, 0},

      // The header check and the run.
      {"version word 8", {"v8"}, "x", kCleared + kMismatch, 1},
      {"no 1Ah after the text block", {"nosub"}, "x", kCleared + kMismatch, 1},
      {"file ends inside the header", {"cut", "-debug"}, "x",
       kCleared + fatal_report("cut.INS") + "  Error: Token fetch.\n   PC  = 0003h *PC  = ffffh\n   RPC = 0000h *RPC = 00h\n\n", 1},
      {"the program runs to its token 52", {"end"}, "x", opened + "done", 0},

      // The chooser's answers.
      {"ab opens AB.INS", {}, "x\rab\r", chooser_first + "AB\n\n" + lf(52) + here_ab().run("AB.INS", false, false), 1},
      {"ab.xyz opens AB.INS too", {}, "x\rab.xyz\r",
       chooser_first + "AB.XYZ\n\n" + lf(52) + here_ab().run("AB.INS", false, false), 1},
      {"b:ab opens AB.INS of drive B", {}, "x\rb:ab\r",
       chooser_first + "B:AB\n\n" + lf(52) + b_ab().run("B:AB.INS", false, false), 1},
      {"missing product, then a missing answer, then the same answer again", {"missing"}, "xynope\ry\rn",
       kCleared + command_line_error("missing.INS not found.") + kIntro + "Y\n\n" + lf(52) + here_listing() +
           "NOPE\n\n" + not_found("NOPE.INS", "NOPE") + "Y\n\n" + lf(52) + here_listing() + "<RETURN>\n\n\n" +
           not_found("NOPE.INS", "NOPE") + refused,
       0},
      {"<RETURN> at once tries the product name again", {"missing"}, "xy\rn",
       kCleared + command_line_error("missing.INS not found.") + kIntro + "Y\n\n" + lf(52) + here_listing() +
           "<RETURN>\n\n\n" + not_found("missing.INS", "missing") + refused,
       0},
      {"<RETURN> at once drops the product name's drive", {"b:end"}, "xy\r",
       kCleared + command_line_error("b:end.INS not found.") + kIntro + "Y\n\n" + lf(52) + here_listing() +
           "<RETURN>\n\n\n" + lf(52) + "done",
       0},
      {"a drive alone tries the last name on that drive", {"zq"}, "xyb:\r",
       kCleared + command_line_error("zq.INS not found.") + kIntro + "Y\n\n" + lf(52) + here_listing() + "B:\n\n" +
           lf(52) + b_zq().run("B:zq.INS", false, false),
       1},
      {"input ends in the chooser", {}, "x\rab", chooser_first + "AB" + kBackToSystem, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run(c.args, c.keys);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(after_greeting(r.out), c.after_pause);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.err, "");
  }
}

TEST(ShellChooser, ListsTheTypableInsFilesOfTheCurrentDirectorySorted) {
  ScratchDir here;
  for (const char* n : {"ZZ.INS", "ab.ins", "Mm.Ins"}) here.write(n, ins_file({n}));
  // Not offered: other extensions, names the file-name entry cannot type,
  // names longer than 8, a bare extension, a directory.
  for (const char* n : {"README.TXT", "ABC.INSX", "A_B.INS", "X.Y.INS", "NINECHARS.INS", ".INS", "DEL\x7f.INS", "A B.INS"})
    here.write(n, ins_file({"never"}));
  ASSERT_EQ(mkdir(here.file("DIR.INS").c_str(), 0700), 0);

  RunResult r = run_qvinstall({}, "x\rmm\r", here.path());
  EXPECT_EQ(after_greeting(r.out),
            kCleared + kIntro + " <RETURN>\n\n" + lf(52) +
                "\n\n\nYou can INSTALL Quorvane products using any of the\nfollowing INS files:\n\n"
                "AB.INS\nMM.INS\nZZ.INS\n\nEnter the INS file you wish to select: MM\n\n" +
                lf(52) + "Mm.Ins");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(ShellChooser, NoInsFileEndsWithStatus1) {
  ScratchDir empty;
  ScratchDir nothing_typable;
  nothing_typable.write("NOTE.TXT", "x");
  nothing_typable.write("TOOLONGNAME.INS", ins_file({}));
  for (const ScratchDir* d : {&empty, &nothing_typable}) {
    SCOPED_TRACE(d->path());
    RunResult r = run_qvinstall({}, "x\r", d->path());
    EXPECT_EQ(after_greeting(r.out), kCleared + kIntro + " <RETURN>\n\n" + lf(52) + kNoInsFiles);
    EXPECT_EQ(r.exit_code, 1);
  }
}

TEST(ShellChooser, ListsTheFirst499Names) {
  ScratchDir here;
  std::vector<std::string> shown;
  for (int i = 500; i >= 0; --i) {
    char n[16];
    std::snprintf(n, sizeof n, "N%03d.INS", i);
    here.write(n, "");
    if (i < 499) shown.insert(shown.begin(), n);
  }
  RunResult r = run_qvinstall({}, "x\r", here.path());
  EXPECT_EQ(after_greeting(r.out), kCleared + kIntro + " <RETURN>\n\n" + lf(52) + listing(shown) + kBackToSystem);
  EXPECT_EQ(r.exit_code, 3);
}

// --help and --version act wherever they stand, and nothing else runs.
TEST(ShellMain, HelpAndVersionAnywhere) {
  ScratchDir here;
  const std::vector<std::vector<std::string>> lines[] = {
      {{"--help"}, {"--help", "-debug"}, {"qvdemo", "--help"}, {"qvdemo --help"}},
      {{"--version"}, {"abc", "--version"}, {"--version", "--dry-run", "x"}},
  };
  for (int help = 1; help >= 0; --help) {
    for (const auto& args : lines[1 - help]) {
      SCOPED_TRACE(testing::PrintToString(args));
      RunResult r = run_qvinstall(args, "", here.path());
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out.find(kTitle), std::string::npos) << "no banner, no dialogue";
      if (help) {
        EXPECT_EQ(r.out.rfind("Usage: qvinstall [--dry-run] [--report FILE] [--record FILE] [--backup]\n", 0), 0u)
            << r.out;
        EXPECT_NE(r.out.find("  --record FILE"), std::string::npos);
      } else {
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "qvinstall (QV set-up kit) " QV_KIT_VERSION ", QV INSTALL Release 4.00");
      }
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_TRUE(here.list().empty());
}

// An unknown long option or a FILE missing: the usage on standard error,
// status 2, and nothing run or created.
TEST(ShellMain, AWrongLongOptionEndsWithTheUsage) {
  ScratchDir here;
  const std::vector<std::string> lines[] = {{"qvdemo", "--dryrun"}, {"--report"}, {"--record=", "qvdemo"}, {"--x", "--help"}};
  for (const auto& args : lines) {
    SCOPED_TRACE(testing::PrintToString(args));
    RunResult r = run_qvinstall(args, "x", here.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("qvinstall: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nUsage: qvinstall ["), std::string::npos) << r.err;
  }
  EXPECT_TRUE(here.list().empty());
}

// On a terminal, every end through the main routine leaves the terminal as
// the shell had it: the status-1 ends as well as the user's own.
TEST(ShellMain, TerminalRestoredOnEveryEnd) {
  struct End {
    const char* what;
    std::vector<std::string> args;
    std::string keys;
    std::string last_text;
    int status;
  } ends[] = {
      {"version mismatch", {"v8"}, "x", "Version mismatch in INS file.", 1},
      {"no INS files", {"nothing"}, "x\r", "There are currently no INS files on this drive.", 1},
      {"answer N", {}, "xn", "Returning you to the system...", 0},
  };
  for (const End& e : ends) {
    SCOPED_TRACE(e.what);
    ScratchDir here;
    if (e.args == std::vector<std::string>{"v8"}) {
      Ins f;
      f.header({"x"}, 8);
      here.write("V8.INS", f.build());
    }
    RunOptions o;
    o.args = e.args;
    o.dir = here.path();
    testsupport::PtySession pty(testsupport::bin_path("qvinstall"), o);
    ASSERT_TRUE(pty.wait_for("Type any key to continue... "));
    pty.send(e.keys);
    RunResult r = pty.wait();
    EXPECT_NE(r.out.find(e.last_text), std::string::npos) << r.out;
    EXPECT_EQ(r.exit_code, e.status);
    EXPECT_TRUE(pty.terminal_is_cooked());
  }
}

// The flags as the options leave them, the patch flag included, which no
// token built so far shows on the console.
TEST(ShellOptions, FlagsFromTheWordsAfterTheProductName) {
  qv::MemoryFileSystem fs;
  fs.map_drive('B', "/b");
  fs.put("/b/PROBE.INS", ins_file({}));
  qv::Files files(fs);
  struct Row {
    std::vector<std::string> words;
    int debug, trace, patch;
    const char* ins_name;
  } rows[] = {
      {{"b:probe"}, 0, 0, 0, "b:probe.INS"},
      {{"b:probe", "-debug", "-patch", "-debug"}, 1, 0, 1, "b:probe.INS"},
      {{"b:probe", "-DEBUG", "-TRACE", "-PATCH"}, 1, 1, 1, "b:probe.INS"},
      {{"b:probe", "-Debug", "-Trace", "-Patch", "-debugx", "debug"}, 0, 0, 0, "b:probe.INS"},
      {{"b:probe", "-patch", "-trace"}, 0, 1, 1, "b:probe.INS"},
      // An option standing first is the product name (not found here).
      {{"-debug", "-trace"}, 0, 1, 0, "-debug.INS"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.words.size() > 1 ? row.words[0] + " " + row.words[1] : row.words[0]);
    testsupport::MemoryConsole con("x");
    auto m = std::make_unique<qv::Machine>();
    m->con = &con;
    m->files = &files;
    int status = -1;
    try {
      qv::run_install(*m, row.words);
    } catch (const qv::ProgramEnd& e) {
      status = e.status;
    }
    // Each run ends where the keys run out, or at the end of its program.
    EXPECT_EQ(status, row.words[0] == "-debug" ? 3 : 0);
    EXPECT_EQ(m->debug, row.debug);
    EXPECT_EQ(m->trace, row.trace);
    EXPECT_EQ(m->report_patches, row.patch != 0);
    EXPECT_STREQ(m->ins_name, row.ins_name);
    EXPECT_STREQ(m->cur_ins_name, row.ins_name);
  }
}

}  // namespace
