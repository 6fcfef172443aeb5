// The option form end to end: filters, batches with a bad input among good
// ones, existing outputs, suffixes and directories, usage errors, the table
// list, and the same bytes as the old options where a form is one of them.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace {

using testsupport::bin_path;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchDir;

// "Café £5, ½ ░" and a second line, in PC bytes with CR LF, as option B
// writes it, and as UTF-8.
const std::string kPcText = "Caf\x82 \x9c" "5, \xab \xb0\r\nline two\r\n\x1a";
const std::string kPc = kPcText + std::string(128 - kPcText.size(), '\x1a');
const std::string kUtf8 = "Caf\xC3\xA9 \xC2\xA3" "5, \xC2\xBD \xE2\x96\x91\nline two\n";

const std::string kTables =
    "###\r\n"
    "***Seven bits\r\n41=8E\r\n&&&\r\n"
    "***Empty\r\n&&&\r\n"
    "***High\r\n81=75\r\n82=65\r\n&&&\r\n"
    "###\r\n";

class Forms : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("letter.pc", kPc);
    dir.write("letter.txt", kUtf8);
    dir.write("TKXLATE.TBL", kTables);
  }
  RunResult run(std::vector<std::string> args, std::string input = "") {
    RunOptions o;
    o.args = std::move(args);
    o.input = std::move(input);
    o.dir = dir.path();
    o.timeout_ms = 10000;
    RunResult r = run_program(bin_path("tkxlate"), o);
    EXPECT_FALSE(r.timed_out);
    return r;
  }
  ScratchDir dir;
};

TEST_F(Forms, AFilterWritesOnlyTheTextToStandardOutput) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--from", "pc", "--to", "utf8"}, {"-f", "pc", "-t", "utf8", "-"},
        {"--from=pc", "--to=utf8", "-o", "-", "-"}}) {
    RunResult r = run(args, kPc);
    EXPECT_EQ(r.out, kUtf8);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
  }
  RunResult back = run({"-f", "utf8", "-t", "pc"}, kUtf8);
  EXPECT_EQ(back.out, kPc);
  EXPECT_EQ(back.exit_code, 0);
  // A text that does not fit gives nothing on standard output.
  RunResult bad = run({"-f", "utf8", "-t", "tk"}, "fine\nthen \xE2\x82\xAC\n");
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "tkxlate: -:2:6: U+20AC (\xE2\x82\xAC) is not in the PC character set\n");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"TKXLATE.TBL", "letter.pc", "letter.txt"}));
}

TEST_F(Forms, TheFormsThatAreOldOptionsGiveTheirBytes) {
  // Each against the old command line with the same option, on a whole
  // record of mixed bytes (a file that ends inside a record: below).
  const std::string mixed = std::string("Mixed \x82\x1b\xC1\x9b\x41\x1c\x00\r\n", 15) + "tail";
  dir.write("in.bin", mixed + std::string(128 - mixed.size(), '.'));
  struct Case {
    std::vector<std::string> form;
    std::vector<std::string> old;
  };
  const std::vector<Case> cases = {
      {{"--from", "pc", "--to", "tk"}, {"a"}},
      {{"--from", "tk", "--to", "pc"}, {"b"}},
      {{"--table", "1", "--from", "other", "--to", "tk"}, {"c", "1"}},
      {{"--table", "1", "--from", "tk", "--to", "other"}, {"d", "1"}},
      {{"--table", "3"}, {"e", "3"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.form;
    args.insert(args.end(), {"-q", "-o", "new.out", "in.bin"});
    RunResult r = run(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> old = {"in.bin", "old.out"};
    old.insert(old.end(), c.old.begin(), c.old.end());
    ASSERT_EQ(run(old).exit_code, 0);
    EXPECT_EQ(dir.read("new.out"), dir.read("old.out")) << c.old[0];
    unlink(dir.file("new.out").c_str());
    unlink(dir.file("old.out").c_str());
  }
}

TEST_F(Forms, AFileEndingInsideARecordEndsItsTextThere) {
  // Texts as Linux programs write them: no records, no 1Ah. The old options
  // complete the last record with zero bytes, which then are text (escaped
  // 00h in TK format, 00h bytes in a PC text); the option form ends the text
  // where the file ends, as if a 1Ah stood there.
  const std::string pc = "Caf\x82\r\nAnd";
  const std::string tk = "Caf\x1b\x82\x1c\r\nAnd";
  dir.write("short.pc", pc);
  dir.write("short.tk", tk);
  dir.write("marked.pc", pc + "\x1a");
  dir.write("marked.tk", tk + "\x1a");
  struct Case {
    std::vector<std::string> form;
    std::vector<std::string> old;
    const char* in;
  };
  const std::vector<Case> cases = {
      {{"--from", "pc", "--to", "tk"}, {"a"}, "pc"},
      {{"--from", "tk", "--to", "pc"}, {"b"}, "tk"},
      {{"--table", "1", "--from", "other", "--to", "tk"}, {"c", "1"}, "pc"},
      {{"--table", "1", "--from", "tk", "--to", "other"}, {"d", "1"}, "tk"},
      {{"--table", "3"}, {"e", "3"}, "pc"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.form;
    args.insert(args.end(), {"-q", "-o", "new.out", std::string("short.") + c.in});
    ASSERT_EQ(run(args).exit_code, 0) << c.old[0];
    std::vector<std::string> old = {std::string("marked.") + c.in, "old.out"};
    old.insert(old.end(), c.old.begin(), c.old.end());
    ASSERT_EQ(run(old).exit_code, 0);
    EXPECT_EQ(dir.read("new.out"), dir.read("old.out")) << c.old[0];
    EXPECT_EQ(dir.read("new.out").find('\0'), std::string::npos) << c.old[0];
    unlink(dir.file("new.out").c_str());
    unlink(dir.file("old.out").c_str());
  }
  // So each way to UTF-8 gives the text and no U+2400 for padding.
  const std::string text = "Caf\xC3\xA9\nAnd";
  EXPECT_EQ(run({"-f", "pc", "-t", "utf8", "short.pc"}).out, text);
  EXPECT_EQ(run({"-f", "tk", "-t", "utf8"}, run({"-f", "pc", "-t", "tk", "short.pc"}).out).out, text);
  EXPECT_EQ(run({"-f", "pc", "-t", "utf8"}, run({"-f", "tk", "-t", "pc", "short.tk"}).out).out, text);
}

TEST_F(Forms, ABatchGoesOnPastABadInput) {
  dir.write("a.tk", "first\x1a");
  dir.write("bad.txt", "ok\n\xff\n");
  dir.write("c d.txt", "last\n");  // a name with a blank
  ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
  RunResult r = run({"-f", "utf8", "-t", "pc", "-o", "out", "letter.txt", "missing.txt", "bad.txt", "c d.txt"});
  EXPECT_EQ(r.out, "letter.txt -> out/letter.txt\nc d.txt -> out/c d.txt\n");
  EXPECT_EQ(r.err,
            "tkxlate: missing.txt: No such file or directory\n"
            "tkxlate: bad.txt:2:1: not UTF-8 (byte FFh)\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(dir.read("out/letter.txt"), kPc);
  EXPECT_EQ(dir.read("out/c d.txt"), "last\r\n\x1a" + std::string(121, '\x1a'));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"TKXLATE.TBL", "a.tk", "bad.txt", "c d.txt", "letter.pc", "letter.txt", "out"}));
  EXPECT_FALSE(dir.exists("out/bad.txt"));
  EXPECT_FALSE(dir.exists("out/bad.$$$"));  // the temporary file went with the error

  // To standard output, the bad one gives nothing and the others their text.
  RunResult joined = run({"-f", "utf8", "-t", "pc", "c d.txt", "bad.txt", "c d.txt"});
  const std::string last = "last\r\n\x1a" + std::string(121, '\x1a');
  EXPECT_EQ(joined.out, last + last);
  EXPECT_EQ(joined.exit_code, 1);
}

TEST_F(Forms, AnExistingOutputIsReplacedOnlyWithYes) {
  dir.write("letter.tk", "old");
  chmod(dir.file("letter.tk").c_str(), 0640);
  RunResult refused = run({"-f", "pc", "-t", "tk", "-o", "letter.tk", "letter.pc"}, "y\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "tkxlate: letter.tk: exists (--yes replaces it)\n");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(dir.read("letter.tk"), "old");

  RunResult yes = run({"-f", "pc", "-t", "tk", "--yes", "-o", "letter.tk", "letter.pc"});
  EXPECT_EQ(yes.out, "letter.pc -> letter.tk\n");
  EXPECT_EQ(yes.exit_code, 0);
  EXPECT_TRUE(dir.read("letter.tk").starts_with("Caf\x1b\x82\x1c"));
  struct stat st;
  ASSERT_EQ(stat(dir.file("letter.tk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // --in-place replaces each input; -q drops the progress lines.
  RunResult in_place = run({"-f", "tk", "-t", "utf8", "--in-place", "letter.tk"});
  EXPECT_EQ(in_place.out, "letter.tk: converted in place\n");
  EXPECT_EQ(dir.read("letter.tk"), kUtf8);
  EXPECT_EQ(run({"-q", "-f", "utf8", "-t", "pc", "--in-place", "letter.tk"}).out, "");
  EXPECT_EQ(dir.read("letter.tk"), kPc);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"TKXLATE.TBL", "letter.pc", "letter.tk", "letter.txt"}));
}

TEST_F(Forms, AResultOfTheRunIsNeitherConvertedAgainNorReplaced) {
  // One file named twice is converted once; so is the result of one input
  // that is named as another.
  RunResult twice = run({"-f", "pc", "-t", "utf8", "--in-place", "letter.pc", "./letter.pc"});
  EXPECT_EQ(twice.err, "tkxlate: ./letter.pc: the result of letter.pc in this run, not converted again\n");
  EXPECT_EQ(twice.exit_code, 1);
  EXPECT_EQ(dir.read("letter.pc"), kUtf8);
  // Two inputs of one name into a directory: the first result stays, even
  // with --yes.
  ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
  dir.write("a/letter.txt", "other\n");
  RunResult same = run({"-f", "utf8", "-t", "pc", "--yes", "-o", "out", "letter.txt", "a/letter.txt"});
  EXPECT_EQ(same.out, "letter.txt -> out/letter.txt\n");
  EXPECT_EQ(same.err, "tkxlate: out/letter.txt: the result of letter.txt in this run, not replaced by that of "
                      "a/letter.txt\n");
  EXPECT_EQ(same.exit_code, 1);
  EXPECT_EQ(dir.read("out/letter.txt"), kPc);
}

TEST_F(Forms, OnATerminalAnExistingOutputIsAskedAbout) {
  dir.write("letter.tk", "old");
  // Ctrl-D ends the input at the question: status 3, the question's line
  // ended.
  for (const char* answer : {"n\n", "\x04", "yes\n"}) {
    RunOptions o;
    o.args = {"-f", "pc", "-t", "tk", "-o", "letter.tk", "letter.pc"};
    o.dir = dir.path();
    testsupport::PtySession s(bin_path("tkxlate"), o);
    ASSERT_TRUE(s.wait_for("tkxlate: replace letter.tk? (y/n) "));
    s.send(answer);
    RunResult r = s.wait();
    EXPECT_EQ(r.exit_code, answer[0] == '\x04' ? 3 : 0) << answer;
    EXPECT_EQ(dir.read("letter.tk").substr(0, 3), answer[0] == 'y' ? "Caf" : "old") << answer;
    EXPECT_TRUE(r.out.ends_with("\n")) << r.out;
  }
}

TEST_F(Forms, SuffixNamesEachResultAfterItsInput) {
  dir.write("a.tk", "one\x1a");
  dir.write("b", "two\x1a");
  RunResult r = run({"-f", "tk", "-t", "utf8", "--suffix", ".txt", "a.tk", "b"});
  EXPECT_EQ(r.out, "a.tk -> a.txt\nb -> b.txt\n");
  EXPECT_EQ(dir.read("a.txt"), "one");
  EXPECT_EQ(dir.read("b.txt"), "two");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  EXPECT_EQ(run({"-f", "tk", "-t", "utf8", "--suffix=.u8", "-o", "sub/", "a.tk"}).out, "a.tk -> sub/a.u8\n");
  EXPECT_EQ(dir.read("sub/a.u8"), "one");
}

TEST_F(Forms, WrongCommandLinesAreTold) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--from", "pc"}, "say which forms with --from and --to (or use --table, or --list)"},
      {{"--from", "latin1", "--to", "tk"}, "'latin1' is no form (tk, pc, utf8, or other with --table)"},
      {{"--from", "pc", "--to", "pc"}, "--from and --to name the same form: nothing to convert"},
      {{"--table", "2", "--from", "pc", "--to", "tk"},
       "--table N goes alone (every byte through the table: option E), with --from other --to tk (option C) or "
       "with --from tk --to other (option D)"},
      {{"--table", "x1"}, "'x1' is no table number"},
      {{"--from", "pc", "--to", "tk", "--colour"}, "unknown option '--colour'"},
      {{"-f", "pc", "-t", "tk", "-x"}, "unknown option '-x'"},
      {{"-f", "pc", "-t"}, "-t needs a value"},
      {{"-f", "pc", "-t", "tk", "--yes=1"}, "--yes takes no value"},
      {{"-f", "pc", "-t", "tk", "-o", "one", "letter.pc", "letter.txt"},
       "one: not a directory, and -o names a file only for one input"},
      {{"-f", "pc", "-t", "tk", "--in-place", "-o", "x", "letter.pc"}, "--in-place takes neither -o nor --suffix"},
      {{"-f", "pc", "-t", "tk", "--in-place"}, "--in-place replaces files: standard input is none"},
      {{"--list", "letter.pc"}, "--list takes no other option and no file"},
  };
  for (const auto& [args, message] : cases) {
    RunResult r = run(args);
    EXPECT_EQ(r.err, "tkxlate: " + message + "\nTry 'tkxlate --help'.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_code, 2) << message;
  }
  // An option after "--" is a file's name.
  RunResult dashes = run({"-f", "pc", "-t", "utf8", "--", "--yes"});
  EXPECT_EQ(dashes.err, "tkxlate: --yes: No such file or directory\n");
  EXPECT_EQ(dashes.exit_code, 1);
}

TEST_F(Forms, TheListNamesItsFileTheOptionsAndWhatIsUnmapped) {
  RunResult r = run({"--list"});
  EXPECT_EQ(r.out,
            "Tables of TKXLATE.TBL:\n"
            "No.  Options  Unmapped 00h-7Fh  80h-FFh  Title\n"
            "01   C D E                 127      128  Seven bits\n"
            "02   -                       -        -  Empty  (table 2 has no entry lines)\n"
            "03   E                     128      126  High\n");
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
