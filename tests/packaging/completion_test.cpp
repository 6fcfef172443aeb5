// The shell completion as installed, run by bash with bash-completion: the
// options each program's --help names, INS files for qvinstall, the option
// letters and the table numbers of TKXLATE.TBL for tkxlate's old form, an
// option's argument by what the help calls it (and the words it lists for
// it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/process.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::run_program;

const char kBashCompletion[] = "/usr/share/bash-completion/bash_completion";

TEST(Completion, CompletesOptionsFilesLettersAndTables) {
  if (access(kBashCompletion, R_OK) != 0 || access("/bin/bash", X_OK) != 0)
    GTEST_SKIP() << "bash-completion is not installed";
  ScratchDir prefix;
  RunResult install = run_program(QV_CMAKE_COMMAND, RunOptions{.args = {"--install", QV_BUILD_DIR, "--prefix",
                                                                        prefix.path()},
                                                               .timeout_ms = 60000});
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;

  ScratchDir dir;
  for (const char* name : {"QVDEMO.INS", "setup.Ins", "notes.txt"}) dir.write(name, "x");
  dir.write("tkxlate.tbl", "###\r\n*** first\r\n41=42\r\n&&&\r\n  *** second\r\n&&&\r\n###\r\n*** after\r\n");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);

  // Each line: what is typed before the tab, then " => " and the words
  // offered, sorted.
  const struct {
    const char* line;
    const char* offered;
  } cases[] = {
      {"qvinstall --re", "--record --report"},
      {"qvinstall ", "QVDEMO.INS setup.Ins sub"},
      {"qvinstall --report ", "QVDEMO.INS notes.txt setup.Ins sub tkxlate.tbl"},
      {"qvinstall qvdemo -d", "-debug"},
      {"tkxlate --h", "--help"},
      {"tkxlate notes.txt out.txt ", "A B C D E F"},
      {"tkxlate notes.txt out.txt e ", "01 02"},
      {"tkxlate --from ", "other pc tk utf8"},
      {"tkxlate -f tk -t u", "utf8"},
      {"tkxlate --table ", "01 02"},
      {"tkxlate --suffix ", ""},
      {"tkxlate --from tk --to utf8 notes.txt ", "QVDEMO.INS notes.txt setup.Ins sub tkxlate.tbl"},
      {"insasm -", "--help --output --version -h -o"},
      {"insasm notes.txt -o ", "QVDEMO.INS setup.Ins sub"},
      {"insdis ", "QVDEMO.INS setup.Ins sub"},
      {"inscheck --w", "--werror"},
  };
  std::string script = std::string(". ") + kBashCompletion + "\n" +
                       // Loading through another program's name loads all five.
                       ". " + prefix.file("share/bash-completion/completions/tkxlate") + "\n" +
                       "PATH=" + prefix.file("bin") + ":$PATH\n" +
                       "offer() {\n"
                       "  COMP_LINE=$1 COMP_POINT=${#1}\n"
                       "  read -ra COMP_WORDS <<<\"$1\"\n"
                       "  [[ $1 == *' ' ]] && COMP_WORDS+=('')\n"
                       "  COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMPREPLY=()\n"
                       "  _qvkit\n"
                       "  printf '%s => %s\\n' \"$1\" \"$(printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort | paste -sd ' ' -)\"\n"
                       "}\n";
  std::string want;
  for (const auto& c : cases) {
    script += std::string("offer '") + c.line + "'\n";
    want += std::string(c.line) + " => " + c.offered + "\n";
  }
  RunResult r = run_program("/bin/bash", RunOptions{.args = {"-c", script}, .dir = dir.path()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, want) << r.err;
}

}  // namespace
