// Every program of the kit answers --version in one form: its name and the
// kit's version, then the copyright of the LICENSE file and the licence.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::run_program;

// Gives the text from the first match of START, which need not begin a line, up to but not
// including the newline. Without a newline after it, the count stays huge and substr stops at the
// end of TEXT; no match gives "".
std::string line_of(const std::string& text, const std::string& start) {
  const std::size_t at = text.find(start);
  return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

TEST(Version, OneFormForEveryProgram) {
  const std::string licence = testsupport::read_file(QV_SOURCE_DIR "/LICENSE");
  ASSERT_NE(licence.find("MIT License"), std::string::npos);
  const std::string copyright = line_of(licence, "Copyright (c) ");
  // Also stops the test when line_of found nothing, since an empty string fails this search.
  ASSERT_NE(copyright.find(" the QV set-up kit authors"), std::string::npos) << copyright;

  // QV_KIT_VERSION has to be a string literal, because it is joined to its neighbours at compile
  // time.
  const struct {
    const char* program;
    const char* first_line;
  } cases[] = {
      {"qvinstall", "qvinstall (QV set-up kit) " QV_KIT_VERSION ", QV INSTALL Release 4.00"},
      {"tkxlate", "tkxlate (QV set-up kit) " QV_KIT_VERSION ", TKXLATE V1.1"},
      {"insdis", "insdis (QV set-up kit) " QV_KIT_VERSION},
      {"insasm", "insasm (QV set-up kit) " QV_KIT_VERSION},
      {"inscheck", "inscheck (QV set-up kit) " QV_KIT_VERSION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const RunResult r = run_program(testsupport::bin_path(c.program), RunOptions{.args = {"--version"}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // The whole output is compared, so an extra line fails too; line_of dropped the newline, hence
    // the one that starts the next literal.
    EXPECT_EQ(r.out, std::string(c.first_line) + "\n" + copyright +
                         "\nLicence: MIT (see the LICENSE file of the kit); there is NO WARRANTY.\n");
  }
}

}  // namespace
