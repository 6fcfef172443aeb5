// The statement lists of the INS text form's documentation, docs/ins-format.md
// and instext(5), held to the opcode table: every token that the installer
// runs is there, each of its statement forms with its operands as the table
// gives them, and nothing else; so a new token cannot be left out of either.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "format/opcodes.h"

namespace {

using Statements = std::map<std::string, std::set<std::string>>;  // mnemonic: its statements

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void add(Statements& out, const std::string& statement) {
  out[statement.substr(0, statement.find(' '))].insert(statement);
}

// The statements of the token table in docs/ins-format.md: the code spans of
// the first cell of every row that names a token.
Statements markdown_statements(const std::string& text) {
  Statements out;
  std::istringstream lines(text);
  const std::regex row(R"(^\| (`[^|]*`) \| [0-9][0-9, -]* \|)");
  const std::regex code("`([^`]*)`");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    const std::string cell = m[1];
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), code); it != std::sregex_iterator(); ++it)
      add(out, (*it)[1]);
  }
  return out;
}

// The statements of instext(5): the bold words of every tag line that names
// its token, troff's escapes undone.
Statements man_statements(const std::string& text) {
  Statements out;
  std::istringstream lines(text);
  const std::regex bold(R"(\\fB(.*?)\\fP)");
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\\(em token") == std::string::npos) continue;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), bold); it != std::sregex_iterator(); ++it) {
      std::string s = (*it)[1];
      for (std::size_t p; (p = s.find("\\(dq")) != std::string::npos;) s.replace(p, 4, "\"");
      add(out, s);
    }
  }
  return out;
}

// What the table says: every form of every token that xcute runs.
Statements table_statements() {
  Statements out;
  for (const qv::Opcode& op : qv::kOpcodes) {
    if (op.action == qv::Action::kInvalid) continue;
    const std::string forms = op.form;
    std::size_t from = 0;
    for (;;) {
      const std::size_t bar = forms.find(" | ", from);
      const std::string form = forms.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
      add(out, std::string(op.mnemonic) + (form.empty() ? "" : " " + form));
      if (bar == std::string::npos) break;
      from = bar + 3;
    }
  }
  return out;
}

// The token values that the installer does not run, as the documentation
// names them: "0, 1, 11 and 54 to 255" (a run of three or more as a range).
std::string invalid_tokens() {
  std::vector<std::string> runs;
  for (int t = 0; t < 256;) {
    if (qv::opcode(static_cast<std::uint8_t>(t)).action != qv::Action::kInvalid) {
      ++t;
      continue;
    }
    int end = t;
    while (end + 1 < 256 && qv::opcode(static_cast<std::uint8_t>(end + 1)).action == qv::Action::kInvalid) ++end;
    if (end - t >= 2) {
      runs.push_back(std::to_string(t) + " to " + std::to_string(end));
    } else {
      for (int v = t; v <= end; ++v) runs.push_back(std::to_string(v));
    }
    t = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < runs.size(); ++i)
    out += (i == 0 ? "" : i + 1 == runs.size() ? " and " : ", ") + runs[i];
  return out;
}

TEST(StatementDocs, ListEveryTokenWithTheOperandsOfTheTable) {
  const Statements want = table_statements();
  const struct {
    const char* file;
    Statements (*parse)(const std::string&);
  } docs[] = {
      {"docs/ins-format.md", markdown_statements},
      {"man/man5/instext.5", man_statements},
  };
  for (const auto& doc : docs) {
    SCOPED_TRACE(doc.file);
    const std::string text = read(std::string(QV_SOURCE_DIR) + "/" + doc.file);
    ASSERT_FALSE(text.empty());
    const Statements got = doc.parse(text);
    for (const auto& [mnemonic, statements] : want)
      EXPECT_EQ(got.count(mnemonic) ? got.at(mnemonic) : std::set<std::string>{}, statements) << mnemonic;
    for (const auto& [mnemonic, statements] : got) EXPECT_TRUE(want.count(mnemonic)) << "no token " << mnemonic;
    const std::string values = "The token values " + invalid_tokens() + " are not tokens the installer runs";
    EXPECT_NE(text.find(values), std::string::npos) << values;
  }
}

}  // namespace
