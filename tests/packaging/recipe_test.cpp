// The converter's two-command recipe (a TK document to UTF-8 and back), as
// the README, docs/tkxlate.md, tkxlate(1) and tkxlate --help print it, runs
// as written from a script, in order, and gives the document back.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::read_file;
using testsupport::run_program;

// The arguments of the first command of TEXT that begins with START: from
// "tkxlate" to the line's end or a shell comment, split at blanks; troff's
// "\-" read as "-".
std::vector<std::string> command(std::string text, const std::string& start) {
  for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
  const size_t at = text.find(start);
  if (at == std::string::npos) return {};
  std::istringstream words(text.substr(at + std::string("tkxlate").size(),
                                       text.find_first_of("#\n", at) - at - std::string("tkxlate").size()));
  std::vector<std::string> args;
  for (std::string w; words >> w;) args.push_back(w);
  return args;
}

TEST(Recipe, ToUtf8AndBackRunsAsWrittenAndGivesTheDocumentBack) {
  // "Dear Ann, / Café £5, ░" as option A writes it: CR LF line ends, the
  // escapes of the bytes 80h-FFh, the 1Ah end and its record.
  std::string doc = "Dear Ann,\r\nCaf\x1b\x82\x1c \x1b\x9c\x1c" "5, \x1b\xb0\x1c\r\n\x1a";
  doc.resize(128, '\x1a');
  const std::string text = "Dear Ann,\nCaf\xC3\xA9 \xC2\xA3" "5, \xE2\x96\x91\n";
  const std::string tkxlate = testsupport::bin_path("tkxlate");
  const std::vector<std::pair<std::string, std::string>> sources = {
      {"README.md", read_file(QV_SOURCE_DIR "/README.md")},
      {"docs/tkxlate.md", read_file(QV_SOURCE_DIR "/docs/tkxlate.md")},
      {"tkxlate(1)", read_file(QV_MAN_DIR "/man1/tkxlate.1")},
      {"tkxlate --help", run_program(tkxlate, RunOptions{.args = {"--help"}}).out},
  };
  for (const auto& [where, source] : sources) {
    const std::vector<std::string> there = command(source, "tkxlate --from tk --to utf8");
    const std::vector<std::string> back = command(source, "tkxlate --from utf8 --to tk");
    ASSERT_FALSE(there.empty() || back.empty()) << where;
    ScratchDir dir;
    dir.write(there.back(), doc);
    // From a script: standard input is no terminal.
    for (const std::vector<std::string>& args : {there, back}) {
      RunResult r = run_program(tkxlate, RunOptions{.args = args, .dir = dir.path()});
      EXPECT_EQ(r.exit_code, 0) << where << ": " << r.err;
    }
    EXPECT_EQ(dir.read(back.back()), text) << where;
    EXPECT_EQ(dir.read(there.back()), doc) << where;
  }
}

}  // namespace
