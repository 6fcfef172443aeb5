// The manual pages render without a warning, as man -l shows them, and
// each program's page names every option that its --help names.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::read_file;
using testsupport::run_program;

const std::string kManDir = QV_MAN_DIR;

std::vector<std::string> pages() {
  std::vector<std::string> out;
  for (const char* section : {"man1", "man5"}) {
    const std::string dir = kManDir + "/" + section;
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return out;
}

std::string groff() {
  for (const char* path : {"/usr/bin/groff", "/usr/local/bin/groff", "/bin/groff"})
    if (access(path, X_OK) == 0) return path;
  return "";
}

// The page's text with the troff escapes for a hyphen undone.
std::string page_text(const std::string& path) {
  std::string text = read_file(path), out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\\-") == 0) continue;
    out += text[i];
  }
  return out;
}

TEST(ManPages, RenderWithoutWarnings) {
  const std::string exe = groff();
  if (exe.empty()) GTEST_SKIP() << "groff is not installed";
  const std::vector<std::string> all = pages();
  ASSERT_GE(all.size(), 7u);
  for (const std::string& page : all) {
    SCOPED_TRACE(page);
    RunResult r = run_program(exe, RunOptions{.args = {"-man", "-ww", "-z", page}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
  }
}

TEST(ManPages, NameEveryOptionOfTheProgramsHelp) {
  for (const char* program : {"qvinstall", "tkxlate", "insdis", "insasm", "inscheck"}) {
    SCOPED_TRACE(program);
    const std::string exe = testsupport::bin_path(program);
    if (access(exe.c_str(), X_OK) != 0) continue;  // the checker is built only where the tools define it
    RunResult help = run_program(exe, RunOptions{.args = {"--help"}});
    ASSERT_EQ(help.exit_code, 0) << help.out << help.err;
    const std::string page = page_text(kManDir + "/man1/" + program + ".1");
    ASSERT_FALSE(page.empty());
    for (const char* section : {".SH SYNOPSIS", ".SH OPTIONS", ".SH EXIT STATUS", ".SH EXAMPLES"})
      EXPECT_NE(page.find(section), std::string::npos) << section;
    // Every word of the help that begins with a hyphen and a letter, also
    // inside brackets ("[-debug|-DEBUG]"); not a hyphen inside a word or a
    // path.
    std::istringstream words(help.out);
    std::string word;
    while (words >> word) {
      const std::size_t b = word.find_first_not_of("[(|");
      if (b == std::string::npos || word[b] != '-' || b + 1 >= word.size()) continue;
      word = word.substr(b);
      const std::size_t e = word.find_first_not_of("-abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", 1);
      if (e != std::string::npos) word.resize(e);
      const std::size_t letters = word.find_first_not_of('-');
      if (letters == std::string::npos || letters > 2 || word.back() == '-') continue;
      EXPECT_NE(page.find(word), std::string::npos) << word << " is in --help but not in the manual page";
    }
  }
}

}  // namespace
