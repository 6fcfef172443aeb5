// The real program end to end: both modes with keys on a pipe, the fatal
// path and its exit status, the clean-up, and a full disk.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "fakes.h"
#include "support/process.h"
#include "table.h"

namespace {

using testsupport::bin_path;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchDir;

// Opens the output when no file is named on the command line. Runs that do name one show the menu
// without these lines and without the title.
const std::string kClear = [] {
  std::string s;
  for (int i = 0; i < 25; ++i) s += "\r\n";
  return s;
}();
const std::string kTitle = std::string(29, ' ') + "TKXLATE V1.1 ";
const std::string kMenu =
    "\r\n"
    "  -----------------------------------------------------------------------------\r\n"
    "  | Select conversion type: (A/B/C/D/E/F)                                     |\r\n"
    "  |                                                                           |\r\n"
    "  |  A = Extended char set -> TK format    B = TK format -> Extended char set |\r\n"
    "  |                                                                           |\r\n"
    "  |  C = Other ZR products -> TK format    D = TK format -> Other ZR products |\r\n"
    "  |                                                                           |\r\n"
    "  |  E = Full character set conversion     F = Exit                           |\r\n"
    "  -----------------------------------------------------------------------------\r\n";
const std::string kDone = "\r\nConverting ....\r\nConversion successfully completed. ";
// Begins with its own blank, so a message that ends in one, such as "Cannot find input file. ", is
// followed by two.
const std::string kAborted = " Program aborted.";

// Five tables; table 5 maps 41h to 8Eh, table 2 has no entries.
const std::string kTables =
    "### conversion tables\r\n"
    "***One\r\n61=62\r\n&&&\r\n"
    "***Two\r\n&&&\r\n"
    "***Three\r\n63=64\r\n&&&\r\n"
    "***Four\r\n65=66\r\n&&&\r\n"
    "***Five\r\n41=8E\r\n&&&\r\n"
    "###\r\n";

// The title is filled up to 60 columns: "One" gets 57 blanks. The title may have at most 60 bytes,
// because the difference is unsigned, and N at most one digit, because the 0 is fixed.
std::string list_line(int n, const std::string& title) {
  return "\r\nTable Number 0" + std::to_string(n) + title + std::string(60 - title.size(), ' ') + "\r\n";
}

const std::string kTableList = list_line(1, "One") + list_line(2, "Two") + list_line(3, "Three") +
                               list_line(4, "Four") + list_line(5, "Five") + "\r\nPlease enter table number ";

// Rounds up to whole records of 128 bytes and fills with 1Ah: 4 bytes become 128, 128 stay 128,
// none stay none. A 1Ah at the end of S is the same byte as the fill, so "ABC\x1a" and
// "ABC\x1a\x1a" give equal records.
std::string record(std::string s) {
  s.resize((s.size() + 127) / 128 * 128, '\x1a');
  return s;
}

// The test framework builds a new object for each test, so each one starts with its own directory
// holding just these two files and may change them freely.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("in.txt", "ABC\x1a");
    dir.write("TKXLATE.TBL", kTables);
  }
  // KEYS go to standard input, which then ends; without keys it is at its end from the start.
  // SETUP runs in the child, so limits and closed descriptors do not touch the test process.
  RunResult run(std::vector<std::string> args, std::string keys = "",
                std::function<void()> setup = nullptr) {
    RunOptions o;
    o.args = std::move(args);
    o.input = std::move(keys);
    o.dir = dir.path();
    o.timeout_ms = 10000;
    o.child_setup = std::move(setup);
    RunResult r = run_program(bin_path("tkxlate"), o);
    // A time-out is noted here and the result still returned, so the caller's own checks show how
    // far the program got.
    EXPECT_FALSE(r.timed_out);
    return r;
  }
  ScratchDir dir;
};

TEST_F(Cli, HelpAndVersionOnlyAsTheOneWord) {
  RunResult help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: tkxlate --from FORM --to FORM ")) << help.out;
  EXPECT_NE(help.out.find("\n       tkxlate [INPUT [OUTPUT [OPTION [TABLE]]]]\n"), std::string::npos);
  EXPECT_NE(help.out.find("Examples: tkxlate "), std::string::npos);
  EXPECT_TRUE(help.err.empty());
  // Beside the option form's options too.
  EXPECT_EQ(run({"-f", "pc", "--help"}).out, help.out);
  RunResult version = run({"--version"});
  // Just the first line is compared. QV_KIT_VERSION has to be a string literal, as it is joined to
  // its neighbours at compile time.
  EXPECT_EQ(version.out.substr(0, version.out.find('\n')), "tkxlate (QV set-up kit) " QV_KIT_VERSION ", TKXLATE V1.1");
  EXPECT_EQ(version.exit_code, 0);
  // With another word it is a file name, as it always was; so is an
  // argument with blanks around it.
  for (const char* word : {"--help", " --version"}) {
    RunResult name = run({word, "out.txt"});
    EXPECT_EQ(name.out, "\r\nCannot find input file. " + kAborted);
    // The name is reported exactly as given, leading blank included.
    EXPECT_EQ(name.err, std::string("tkxlate: ") + word + ": No such file or directory\n");
    EXPECT_EQ(name.exit_code, 1);
  }
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"TKXLATE.TBL", "in.txt"}));
}

TEST_F(Cli, CommandLineConvertsOneFileWithoutQuestions) {
  // The words are input, output, option and table number; a fifth one has no effect.
  RunResult r = run({"in.txt", "out.txt", "c", "5", "ignored"});
  EXPECT_EQ(r.out, kDone);
  EXPECT_EQ(r.exit_code, 0);
  // Table 5 turns A (41h) into 8Eh, which option c writes between 1Bh and 1Ch; B and C have no
  // entry and pass unchanged. The literal is split because B and C are hexadecimal digits and
  // would be read as part of the \x escape.
  EXPECT_EQ(dir.read("out.txt"), record("\x1b\x8e\x1c" "BC\x1a\x1a"));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"TKXLATE.TBL", "in.txt", "out.txt"}));
}

TEST_F(Cli, EachArgumentIsOneNameBlanksIncluded) {
  dir.write("my letter.txt", "Hi\x1a");
  RunResult r = run({"my letter.txt", " my result.txt", "b"});
  EXPECT_EQ(r.out, kDone);
  EXPECT_EQ(dir.read(" my result.txt"), record("Hi\x1a"));
}

TEST_F(Cli, TableIsFoundInAnyCaseAndNotReadForOptionA) {
  std::string tables = dir.read("TKXLATE.TBL");
  unlink(dir.file("TKXLATE.TBL").c_str());
  // There is neither a table file nor a table 7 at this point, and the run still succeeds, so
  // option a looks at neither.
  RunResult a = run({"in.txt", "a.out", "a", "7"});
  EXPECT_EQ(a.out, kDone);
  dir.write("tkxlate.tbl", tables);
  RunResult e = run({"in.txt", "e.out", "e", "5"});
  EXPECT_EQ(e.out, kDone);
  // The same table entry as with option c, but option e writes 8Eh alone.
  EXPECT_EQ(dir.read("e.out"), record("\x8e" "BC\x1a\x1a"));
}

// One run that must not produce a file. WHAT names the case in a failure message.
struct FatalCase {
  const char* what;
  std::vector<std::string> args;
  std::string keys;
  std::string out;
  std::string err;  // after "tkxlate: "
};

TEST_F(Cli, FatalErrorsAbortWithStatus1AndLeaveNoFiles) {
  // One character over the limit of 128 that the message states.
  const std::string long_name(129, 'n');
  const std::vector<FatalCase> cases = {
      {"option too long", {"in.txt", "out.txt", "cc"}, "", "\r\nArgument too long." + kAborted,
       "cc: longer than 1 character"},
      {"bad option", {"in.txt", "out.txt", "g"}, "", "\r\nInvalid conversion option." + kAborted,
       "g: not one of the options A to F"},
      {"table number too long", {"in.txt", "out.txt", "a", "123"}, "", "\r\nArgument too long." + kAborted,
       "123: longer than 2 characters"},
      {"input name too long", {long_name}, "", "\r\nArgument too long." + kAborted,
       long_name + ": longer than 128 characters"},
      {"output name too long", {"in.txt", long_name}, "", "\r\nArgument too long." + kAborted,
       long_name + ": longer than 128 characters"},
      {"missing input", {"missing.txt"}, "", "\r\nCannot find input file. " + kAborted,
       "missing.txt: No such file or directory"},
      {"a directory as input", {"/tmp"}, "", "\r\nCannot find input file. " + kAborted, "/tmp: Is a directory"},
      {"no name part, then the input ends", {"."}, "", "\r\nInvalid filename.  Please re-enter? \r\nFile to convert? ",
       ""},
      {"table number above the tables", {"in.txt", "out.txt", "c", "9"}, "",
       "\r\nInvalid table number." + kAborted, "TKXLATE.TBL: no table 9 (the file has 5 tables)"},
      {"table number not a number", {"in.txt", "out.txt", "c", "x"}, "", "\r\nInvalid table number." + kAborted,
       "TKXLATE.TBL: no such table (the file has 5 tables)"},
      {"table 0", {"in.txt", "out.txt", "d", "0"}, "", "\r\nSelected table contains no entries. " + kAborted,
       "TKXLATE.TBL: table 0 stands for none"},
      {"empty table", {"in.txt", "out.txt", "e", "02"}, "", "\r\nSelected table contains no entries. " + kAborted,
       "TKXLATE.TBL: table 2 has no entry lines"},
      {"lone drive, then a missing file", {"b:"}, "nofile\r",
       "\r\nInvalid filename.  Please re-enter? \r\nFile to convert? nofile\r\r\nCannot find input file. " +
           kAborted,
       "nofile: No such file or directory"},
  };
  // The cases share one directory. A leftover out.txt would make a later run ask about overwriting
  // and change its output, so the listing is checked after each case.
  for (const FatalCase& c : cases) {
    RunResult r = run(c.args, c.keys);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err.empty() ? "" : "tkxlate: " + c.err + "\n") << c.what;
    // The case without an error text is the one whose keys run out at a question: it ends with 3,
    // while the aborted runs end with 1.
    EXPECT_EQ(r.exit_code, c.err.empty() ? 3 : 1) << c.what;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"TKXLATE.TBL", "in.txt"})) << c.what;
  }
}

TEST_F(Cli, TableFileErrorsNameTheLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" ###\r\n", "\r\nInvalid header in TKXLATE.TBL.|line 1: the file does not begin with ###"},
      {"###\r\n***A\r\n***B\r\n", "\r\nMismatch on Beginning and End table markers.|line 3: *** begins a table inside a table"},
      {"###\n\n&&&\n", "\r\nMismatch on Beginning and End table markers.|line 3: &&& ends a table outside of one"},
      {"###\r\n***A\r\n###\r\n", "\r\nMismatch on Beginning and End table markers.|line 3: the trailer line (###) inside a table"},
      {"###\r\n***A\r\n&&&\r\n", "\r\nMissing trailer in TKXLATE.TBL.|the file ends before its trailer line (###)"},
      {"###\r\nnote\x1a\r\n###\r\n", "\r\nMissing trailer in TKXLATE.TBL.|line 2: an end mark (1Ah) before the trailer line (###)"},
      {"###\r\n***A\r\n41=42\r\n\r\n 4G=1\r\n&&&\r\n###\r\n",
       "\r\nInvalid number in conversion table.|line 5: not an entry of two hexadecimal numbers, LEFT=RIGHT"},
  };
  for (const auto& [file, expected] : cases) {
    // Replaces the table file of the case before.
    dir.write("TKXLATE.TBL", file);
    RunResult r = run({"in.txt", "out.txt", "e", "1"});
    const size_t bar = expected.find('|');
    EXPECT_EQ(r.out, expected.substr(0, bar) + kAborted) << file;
    EXPECT_EQ(r.err, "tkxlate: TKXLATE.TBL: " + expected.substr(bar + 1) + "\n") << file;
    EXPECT_EQ(r.exit_code, 1) << file;
  }
  std::string many = "###\r\n***A\r\n";
  // The limit is on entry lines, not on different bytes: these 300 lines all hold the same pair
  // and are still too many.
  for (int i = 0; i < 300; ++i) many += "41=42\r\n";
  dir.write("TKXLATE.TBL", many + "&&&\r\n###\r\n");
  EXPECT_EQ(run({"in.txt", "out.txt", "e", "1"}).err,
            "tkxlate: TKXLATE.TBL: table 1 has 300 entry lines (255 at most)\n");
}

// A copy of the program in dir/bin, whose data folder is dir/share/qvkit.
std::string program_copy(const ScratchDir& dir) {
  mkdir(dir.file("bin").c_str(), 0755);
  std::string copy = dir.file("bin/tkxlate");
  std::ifstream from(bin_path("tkxlate"), std::ios::binary);
  // The stream is a temporary, so the copy is closed at the end of this statement. A file still
  // open for writing could not be executed.
  std::ofstream(copy, std::ios::binary) << from.rdbuf();
  // A file created through a stream has no execute permission.
  chmod(copy.c_str(), 0755);
  return copy;
}

TEST_F(Cli, TableFileIsLookedForHereThenInTheDataFolder) {
  // The copy lives in a directory of its own, so the listings of dir show what the program left
  // there and nothing of the installation.
  ScratchDir install;
  RunOptions o;
  o.args = {"in.txt", "out.txt", "e", "1"};
  o.dir = dir.path();
  const std::string copy = program_copy(install);
  unlink(dir.file("TKXLATE.TBL").c_str());
  RunResult none = run_program(copy, o);
  // With no data folder beside the copy, the message says so; once the empty folder exists, the
  // next run names it instead.
  EXPECT_EQ(none.out, "\r\nCannot find TKXLATE.TBL." + kAborted);
  EXPECT_EQ(none.err, "tkxlate: TKXLATE.TBL: not in the current directory (and this copy of tkxlate has no data folder)\n");
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"in.txt"});

  mkdir(install.file("share").c_str(), 0755);
  mkdir(install.file("share/qvkit").c_str(), 0755);
  char real[PATH_MAX];
  // The program reports the folder with links resolved, and the scratch directory may itself lie
  // behind a link.
  ASSERT_NE(realpath(install.file("share/qvkit").c_str(), real), nullptr);
  EXPECT_EQ(run_program(copy, o).err, "tkxlate: TKXLATE.TBL: not in the current directory, nor in " + std::string(real) + "\n");
  install.write("share/qvkit/TKXLATE.TBL", "###\r\n***Data folder\r\n41=61\r\n&&&\r\n###\r\n");
  EXPECT_EQ(run_program(copy, o).out, kDone);
  // The data folder's table turns 41h into 61h, hence the small a. The table written next maps it
  // to 7Ah, a z, so the first letter tells which file was used.
  EXPECT_EQ(dir.read("out.txt"), record("aBC\x1a\x1a"));
  // One here comes first, whatever the case of its name.
  dir.write("TkXlate.tbl", "###\r\n***Here\r\n41=7A\r\n&&&\r\n###\r\n");
  // From here on out.txt exists, and the overwrite question needs its answer.
  o.input = std::string("y");
  EXPECT_EQ(run_program(copy, o).exit_code, 0);
  EXPECT_EQ(dir.read("out.txt"), record("zBC\x1a\x1a"));
  // One here that cannot be read is an error, not a reason to look on.
  if (geteuid() != 0) {
    chmod(dir.file("TkXlate.tbl").c_str(), 0);
    RunResult unreadable = run_program(copy, o);
    // The question about the output comes before the table file is opened, so it is answered even
    // though the run then fails.
    EXPECT_EQ(unreadable.out, "\r\nOutput file exists. OVERWRITE (Y/N) ? y\r\nCannot find TKXLATE.TBL." + kAborted);
    EXPECT_EQ(unreadable.err, "tkxlate: TkXlate.tbl: Permission denied\n");
  }
}

struct QuitCase {
  const char* what;
  std::vector<std::string> args;
  std::string keys;
  std::string out_ends_with;
  int status;  // 0 for the user's choice, 3 when the keys ran out first
};

TEST_F(Cli, CtrlCEndOfInputAndOptionFEndCleanly) {
  // Ctrl-C on a pipe is the byte 03h, read as a key and not delivered as a signal. In "cin" the c
  // selects the option, and the i and n are not digits, so the number entry shows nothing for
  // them.
  const std::vector<QuitCase> cases = {
      {"Ctrl-C at the input prompt", {}, "a\x03", "Selected option: A\r\nFile to convert? ", 0},
      {"input ends at the input prompt", {}, "cin", "\r\nPlease enter table number ", 3},
      {"input ends at the menu", {}, "", kMenu, 3},
      {"option F at the menu", {}, "f", "Selected option: F", 0},
      {"input ends at the option menu step", {"in.txt", "out.txt"}, "", kMenu, 3},
      {"Ctrl-C at the option menu step", {"in.txt", "out.txt"}, "\x03", kMenu, 0},
      {"Ctrl-C at the number entry", {"in.txt", "out.txt", "c"}, "1\x03", "\r\nPlease enter table number 1", 0},
      {"input ends at the number entry", {"in.txt", "out.txt", "c"}, "1", "\r\nPlease enter table number 1", 3},
      {"option F on the command line", {"in.txt", "out.txt", "f"}, "", "", 0},
      {"input ends at the output prompt", {"in.txt"}, "a", "a\r\nFile to result ? ", 3},
      {"input ends at the file prompt", {"in.txt"}, "aou", "a\r\nFile to result ? ou", 3},
      {"1Ah from a pipe is a key", {}, "ain\x1a", "\r\nFile to convert? in\x1a", 3},
  };
  for (const QuitCase& c : cases) {
    RunResult r = run(c.args, c.keys);
    // Comparing the end of the output is enough to show where the program stopped; the text before
    // it is covered by the transcripts.
    EXPECT_TRUE(r.out.ends_with(c.out_ends_with)) << c.what << ": " << r.out;
    EXPECT_EQ(r.exit_code, c.status) << c.what;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"TKXLATE.TBL", "in.txt"})) << c.what;
  }
}

TEST_F(Cli, InputEndingAtAQuestionIsStatus3) {
  // The old output stays, and nothing else is left behind.
  dir.write("out.txt", "old");
  // No keys are given, so the question meets the end of input at once.
  RunResult overwrite = run({"in.txt", "out.txt", "a"});
  EXPECT_EQ(overwrite.out, "\r\nOutput file exists. OVERWRITE (Y/N) ? ");
  EXPECT_EQ(overwrite.exit_code, 3);
  EXPECT_EQ(dir.read("out.txt"), "old");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"TKXLATE.TBL", "in.txt", "out.txt"}));
  // Converted, but "Convert more files (Y/N) ? " found no answer.
  RunResult more = run({}, "ain.txt\rnew.txt\r");
  EXPECT_TRUE(more.out.ends_with(kDone + "Convert more files (Y/N) ? ")) << more.out;
  EXPECT_EQ(more.exit_code, 3);
  // Status 3 does not undo the finished conversion: the new file stays.
  EXPECT_EQ(dir.read("new.txt"), record("ABC\x1a\x1a"));
}

TEST_F(Cli, InteractiveTranscript) {
  std::string keys =
      "g8a"               // g and 8 do nothing
      "\r"                // nothing typed
      "longer.txt\b\b\b\b\b\b\b\b\b\bin.txt\r"
      "out.txt\r"
      "y"
      "b" "out.txt\r" "back.txt\r"
      "N";
  RunResult r = run({}, keys);
  std::string erase;
  // Each backspace is answered with back, blank, back. "longer.txt" has ten letters and ten
  // backspaces follow, so the line is empty again before "in.txt" is typed.
  for (int i = 0; i < 10; ++i) erase += "\b \b";
  // The g and the 8 leave no echo at the menu. After y the menu comes again without the cleared
  // screen and the title, and options A and B ask for no table.
  std::string expected = kClear + kTitle + kMenu + "Selected option: A" +
                         "\r\nFile to convert? \r\r\nInvalid filename.  Please re-enter? " +
                         "\r\nFile to convert? longer.txt" + erase + "in.txt\r" +
                         "\r\nFile to result ? out.txt\r" + kDone + "Convert more files (Y/N) ? y" +
                         kMenu + "Selected option: B" + "\r\nFile to convert? out.txt\r" +
                         "\r\nFile to result ? back.txt\r" + kDone + "Convert more files (Y/N) ? N";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir.read("out.txt"), record("ABC\x1a\x1a"));
  // Option b turns the first result back into the starting text.
  EXPECT_EQ(dir.read("back.txt"), record("ABC\x1a"));
}

TEST_F(Cli, InteractiveTableOptionAndMissingInputReentry) {
  RunResult r = run({}, "e1\rnone.txt\rin.txt\rout.txt\rn");
  // After the missing file only the name is asked for again; option and table stand. The Return
  // that ends the number is not echoed, while the one that ends a name is.
  std::string expected = kClear + kTitle + kMenu + "Selected option: E" + kTableList + "1" +
                         "\r\nFile to convert? none.txt\r\r\nCannot find input file.  Please re-enter? " +
                         "\r\nFile to convert? in.txt\r\r\nFile to result ? out.txt\r" + kDone +
                         "Convert more files (Y/N) ? n";
  EXPECT_EQ(r.out, expected);
  // Table 1 has an entry for 61h alone, so the capitals come through unchanged.
  EXPECT_EQ(dir.read("out.txt"), record("ABC\x1a\x1a"));
}

TEST_F(Cli, TableTitlesGoOutAsTheyStandOnAPipe) {
  // On a terminal a title's control byte is shown as a shape; here it is
  // the byte itself.
  dir.write("TKXLATE.TBL", "###\r\n***Del\x7f\r\n41=42\r\n&&&\r\n###\r\n");
  RunResult r = run({"in.txt", "out.txt", "e"}, "1\r");
  // The control byte counts as one of the title's 60 columns.
  EXPECT_NE(r.out.find(list_line(1, "Del\x7f")), std::string::npos) << r.out;
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(Cli, CommandLineAsksForWhatIsMissing) {
  // With a file named on the command line, a wrong letter at the menu is echoed and reported,
  // unlike in the fully interactive run, where it is ignored. The option is then read again
  // without a new menu.
  RunResult r = run({"in.txt"}, "xe1\rout.txt\r");
  std::string expected = kMenu + "x" + "\r\nInvalid conversion option." + "e" + kTableList + "1" +
                         "\r\nFile to result ? out.txt\r" + kDone;
  // The run ends after this one file: "Convert more files" is not asked.
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir.read("out.txt"), record("ABC\x1a\x1a"));
}

TEST_F(Cli, ExistingOutputIsAskedAbout) {
  dir.write("out.txt", "old");
  ASSERT_EQ(mkdir(dir.file("dir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  // n: asked again; a directory or a FIFO has no name part to replace (the
  // result would take the node's place); y: replaced.
  RunResult r = run({"in.txt", "out.txt", "a"}, "ndir/\rdir\rfifo\rnew.txt\r");
  // The four answers after n show three refusals and then a free name. A refused name leads back
  // to the question for the result, not to an abort.
  EXPECT_EQ(r.out,
            "\r\nOutput file exists. OVERWRITE (Y/N) ? n\r\nFile to result ? dir/\r\r\nInvalid filename. "
            "\r\nFile to result ? dir\r\r\nInvalid filename. \r\nFile to result ? fifo\r\r\nInvalid filename. "
            "\r\nFile to result ? new.txt\r" + kDone);
  // Answering n left the old file as it was, because the result went to new.txt.
  EXPECT_EQ(dir.read("out.txt"), "old");
  EXPECT_EQ(dir.read("new.txt"), record("ABC\x1a\x1a"));
  struct stat st;
  // lstat looks at the node itself: the FIFO must still be one and not have been replaced by a
  // plain file.
  ASSERT_EQ(lstat(dir.file("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  RunResult y = run({"in.txt", "out.txt", "a"}, "y");
  EXPECT_EQ(y.out, "\r\nOutput file exists. OVERWRITE (Y/N) ? y" + kDone);
  EXPECT_EQ(dir.read("out.txt"), record("ABC\x1a\x1a"));
}

TEST_F(Cli, OutputNamingTheInputConvertsInPlace) {
  // Another spelling of the same file is the same file.
  RunResult r = run({"in.txt", "./in.txt", "a"}, "y");
  // A question of its own takes the place of the overwrite question when both names lead to one
  // file.
  EXPECT_EQ(r.out, "\r\nOutput file same as Input file. Continue (Y/N) ? y" + kDone);
  EXPECT_EQ(dir.read("in.txt"), record("ABC\x1a\x1a"));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"TKXLATE.TBL", "in.txt"}));
}

TEST_F(Cli, TemporaryFileIsNeverTheInputOrTheOutput) {
  // For an output called out.txt the temporary name is out.$$$, as the full disk test shows. Here
  // the input already has that name and must survive.
  dir.write("out.$$$", "abc\x1a");
  RunResult r = run({"out.$$$", "out.txt", "a"});
  EXPECT_EQ(r.out, kDone);
  EXPECT_EQ(dir.read("out.$$$"), "abc\x1a");
  EXPECT_EQ(dir.read("out.txt"), record("abc\x1a\x1a"));
  // Now the output's own name has the form of a temporary one.
  RunResult self = run({"in.txt", "res.$$$", "a"});
  EXPECT_EQ(self.out, kDone);
  EXPECT_EQ(dir.read("res.$$$"), record("ABC\x1a\x1a"));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"TKXLATE.TBL", "in.txt", "out.$$$", "out.txt", "res.$$$"}));
}

TEST_F(Cli, AnUnrelatedDollarFileIsLeftAlone) {
  // A file and a link under the temporary names are not ours: neither is
  // deleted, replaced or written through.
  dir.write("keep.txt", "precious");
  dir.write("out.$$$", "someone's");
  // The next likely name is taken too, by a link: writing through it would change keep.txt.
  ASSERT_EQ(symlink("keep.txt", dir.file("out.$$1").c_str()), 0);
  RunResult r = run({"in.txt", "out.txt", "a"});
  EXPECT_EQ(r.out, kDone);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir.read("out.txt"), record("ABC\x1a\x1a"));
  EXPECT_EQ(dir.read("out.$$$"), "someone's");
  EXPECT_EQ(dir.read("keep.txt"), "precious");
  // In byte order $ comes before 1 and before letters, which gives out.$$$, out.$$1, out.txt.
  EXPECT_EQ(dir.list(),
            (std::vector<std::string>{"TKXLATE.TBL", "in.txt", "keep.txt", "out.$$$", "out.$$1", "out.txt"}));
}

TEST_F(Cli, FilePromptTakesAtMost160Characters) {
  // appended, not "lit" + string: GCC 12 at -O2 and up warns of a false -Wrestrict there
  RunResult r = run({}, std::string("a").append(165, 'x').append("\b\r"));
  // Of the 165 letters typed, 160 are echoed and five are answered with a bell. The backspace then
  // takes one away, which leaves a name of 159. The limit of 128 for names on the command line
  // does not apply at this prompt.
  std::string line = std::string(160, 'x') + std::string(5, '\a') + "\b \b\r";
  EXPECT_NE(r.out.find("\r\nFile to convert? " + line + "\r\nCannot find input file. "), std::string::npos);
}

TEST_F(Cli, FullDiskAbortsAndKeepsTheOldOutput) {
  // At 64 KiB the result is far above the limit of 4096 bytes set below, so the writing has to
  // fail part of the way through.
  dir.write("big.txt", std::string(1 << 16, '\x80'));
  dir.write("out.txt", "old output");
  RunResult r = run({"big.txt", "out.txt", "a"}, "y", [] {
    // A limit on file size stands for the full disk. It does not affect the pipes, so the messages
    // still arrive.
    struct rlimit lim {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    // By default this signal would end the program at the limit. Ignored, which carries over the
    // exec, it leaves write to fail with "File too large".
    signal(SIGXFSZ, SIG_IGN);
  });
  EXPECT_EQ(r.out, "\r\nOutput file exists. OVERWRITE (Y/N) ? y\r\nConverting ....\r\nDisk write error." + kAborted);
  // The error names the temporary file: the result is written there, which is why the old out.txt
  // is still whole.
  EXPECT_EQ(r.err, "tkxlate: out.$$$: File too large\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(dir.read("out.txt"), "old output");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"TKXLATE.TBL", "big.txt", "in.txt", "out.txt"}));
}

TEST_F(Cli, AFifoWithoutAWriterYetIsWaitedFor) {
  // The writer comes a while after the converter has opened the FIFO: its
  // text is converted, not an empty file.
  ASSERT_EQ(mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
  // The path is copied into the thread, so it does not depend on a temporary string.
  std::thread writer([path = dir.file("in.fifo")] {
    // Gives the converter time to open the FIFO and find no writer.
    usleep(200 * 1000);
    // Non-blocking, until the converter has the FIFO open: one that took
    // it for an empty file has ended, and nobody would ever read.
    int fd = -1;
    // Opening this way fails until a reader has the FIFO open. 500 tries of 10 ms give up after
    // about 5 seconds, within the run's limit of 10.
    for (int tries = 0; fd < 0 && tries < 500; ++tries) {
      fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) usleep(10 * 1000);
    }
    if (fd < 0) return;
    EXPECT_EQ(write(fd, "late\x1a", 5), 5);
    close(fd);
  });
  RunResult r = run({"in.fifo", "out.txt", "a"});
  // A thread that is destroyed without being joined ends the whole test program.
  writer.join();
  EXPECT_EQ(r.out, kDone);
  EXPECT_EQ(dir.read("out.txt"), record("late\x1a\x1a"));
}

TEST_F(Cli, ClosedStandardDescriptorsAreNeverTheFiles) {
  // Started with standard input and output closed, the files opened must not
  // take their numbers: the console's text would land in the output, and
  // the answer to the question would be read out of the input file.
  auto closed = [] {
    close(0);
    close(1);
  };
  RunResult fresh = run({"in.txt", "out.txt", "a"}, "", closed);
  // With standard output closed there is no text to compare, so the status and the file have to
  // show the result.
  EXPECT_EQ(fresh.exit_code, 0);
  EXPECT_EQ(dir.read("out.txt"), record("ABC\x1a\x1a"));

  dir.write("yes.txt", "yes\x1a");
  // The input begins with y. Were it read as the keyboard, it would answer the overwrite question
  // and the run would end with 0.
  RunResult asked = run({"yes.txt", "out.txt", "a"}, "", closed);
  EXPECT_EQ(asked.exit_code, 3);  // no key to answer with: the input ended
  EXPECT_EQ(dir.read("out.txt"), record("ABC\x1a\x1a"));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"TKXLATE.TBL", "in.txt", "out.txt", "yes.txt"}));
}

TEST_F(Cli, OptionAThenOptionBGiveTheBytesBack) {
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 rng(99);
  std::string data(300000, '\0');
  // The remainder lies between 0 and 19h.
  for (char& c : data) c = static_cast<char>(rng() % 0x1A);  // no 1Ah: all of it comes back
  dir.write("data.bin", data);
  ASSERT_EQ(run({"data.bin", "tk.txt", "a"}).out, kDone);
  ASSERT_EQ(run({"tk.txt", "back.bin", "b"}).out, kDone);
  std::string back = dir.read("back.bin");
  // Option b gives back whole records, the last one filled with zeros: 300000 leaves 96 over, so
  // 32 zeros bring the text to 300032. The outer remainder keeps a length that already fits from
  // gaining another 128.
  std::string text = data + std::string((128 - data.size() % 128) % 128, '\0');
  // Stops here if the result is too short, since the search below starts at text.size().
  ASSERT_GE(back.size(), text.size());
  // Compared inside EXPECT_TRUE so that a failure does not print both strings in full.
  EXPECT_TRUE(back.substr(0, text.size()) == text);
  EXPECT_EQ(back.find_first_not_of('\x1a', text.size()), std::string::npos);
}

TEST_F(Cli, EveryOptionOnRandomBytesGivesWhatTheByteLoopsGive) {
  // The program (vector loops where the processor has them, its own reads
  // and writes) against the engine's byte loops over memory, on a little
  // over 3 MiB of random bytes, through a table with entries for most bytes.
  std::mt19937 rng(41);
  std::string tables = "###\r\n***Most bytes\r\n";
  // Skipping the 51 multiples of 5 leaves bytes without an entry and keeps the table at 204 lines,
  // below the limit of 255.
  for (int b = 1; b < 256; ++b) {
    if (b % 5 == 0) continue;
    char line[16];
    // The right side stays between 1 and 255, so no entry gives 0. For b = 1 it is 1 + 10 = 11,
    // and the line reads "1=b".
    snprintf(line, sizeof line, "%x=%x\r\n", b, 1 + (b * 7 + 3) % 255);
    tables += line;
  }
  tables += "&&&\r\n###\r\n";
  dir.write("TKXLATE.TBL", tables);
  // The random part varies how full the last record is, though the seed fixes it from run to run.
  std::string data((3 << 20) + 1000 + rng() % 128, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  dir.write("rnd.bin", data);
  for (tkx::Rule rule : tkx::kMenuRules) {
    // Starts at zero for each rule, so no entries carry over, and a rule that uses no table gets
    // an empty one.
    tkx::TranslationTable t{};
    if (tkx::table_use(rule) != tkx::TableUse::kNone) {
      tkx::testing::MemorySource file(tables);
      tkx::TableReader reader(file);
      // Must come before build_table, which takes the list of tables found and reads through the
      // same reader.
      std::vector<tkx::TableInfo> found = tkx::scan_tables(reader);
      // The direction follows the rule: the same table text is built reversed for the rules that
      // convert the other way.
      tkx::build_table(reader, found, 1, tkx::table_use(rule) == tkx::TableUse::kReversed, t);
    }
    tkx::testing::MemorySource src(data);
    tkx::testing::MemorySink expected;
    // The expected bytes come from the plain byte loops; the run of the program below is held
    // against them.
    ASSERT_EQ(tkx::convert(rule, t, src, expected, tkx::kBlockSize, tkx::Loops::kBytes), tkx::ConvertStatus::kOk);
    // Relies on the rules being numbered from 0 in the order of the menu letters, so that rule 0
    // is option a.
    std::string letter(1, static_cast<char>('a' + static_cast<int>(rule)));
    std::string out = "out_" + letter;
    // The table number is passed for each option; those that need no table ignore it.
    ASSERT_EQ(run({"rnd.bin", out, letter, "1"}).out, kDone) << letter;
    EXPECT_TRUE(dir.read(out) == expected.data) << "option " << letter;
  }
}

}  // namespace

namespace {

TEST_F(Cli, LargeFileComesThroughWhole) {
  // 20 MiB: many buffer fills and flushes, and write-behind steps.
  std::string data(20 << 20, '\0');
  std::mt19937 rng(5);
  // Values from 20h to 7Eh, so no end mark or other control byte falls into the text by chance.
  for (char& c : data) c = static_cast<char>(0x20 + rng() % 0x5F);
  // The length is a multiple of 128, so the last record starts 128 bytes before the end and the
  // mark is its byte 28.
  data[data.size() - 100] = '\x1a';  // ends the text in the last record
  dir.write("big.txt", data);
  ASSERT_EQ(run({"big.txt", "copy.txt", "b"}).out, kDone);
  std::string copy = dir.read("copy.txt");
  // The mark lies in the last record, so the copy has as many records as the input.
  ASSERT_EQ(copy.size(), data.size());
  // Compares up to and including the mark, which is size - 99 bytes. What follows it is fill in
  // the copy and need not match.
  EXPECT_TRUE(copy.compare(0, data.size() - 99, data, 0, data.size() - 99) == 0);
}

}  // namespace
