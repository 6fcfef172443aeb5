// The statement lists of the INS text form's documentation, docs/ins-format.md
// and instext(5), held to the opcode table: every token that the installer
// runs is there, each of its statement forms with its operands as the table
// gives them and its token value, and nothing else; so a new token cannot be
// left out of either.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "format/opcodes.h"
#include "support/process.h"

namespace {

using testsupport::read_file;

using Statements = std::map<std::string, std::set<std::string>>;  // mnemonic: its statements

// What a statement list says: the statements, and the token values it gives
// each mnemonic.
struct Listed {
  Statements statements;
  std::map<std::string, std::set<int>> tokens;
};

std::string mnemonic_of(const std::string& statement) { return statement.substr(0, statement.find(' ')); }

void add(Statements& out, const std::string& statement) { out[mnemonic_of(statement)].insert(statement); }

// The statements of one entry of a list and the token values it names for
// them ("2", "16-19", "37, 40"): the Nth mnemonic of the entry is the Nth
// value. An entry whose values do not pair with its mnemonics gives each of
// them all its values.
void add_entry(Listed& out, const std::vector<std::string>& statements, std::string values) {
  std::vector<std::string> mnemonics;
  for (const std::string& s : statements) {
    add(out.statements, s);
    if (std::find(mnemonics.begin(), mnemonics.end(), mnemonic_of(s)) == mnemonics.end())
      mnemonics.push_back(mnemonic_of(s));
  }
  std::vector<int> tokens;
  const std::regex value(R"(([0-9]+)(?:-([0-9]+))?)");
  for (auto it = std::sregex_iterator(values.begin(), values.end(), value); it != std::sregex_iterator(); ++it) {
    const int first = std::stoi((*it)[1]);
    const int last = (*it)[2].matched ? std::stoi((*it)[2]) : first;
    for (int t = first; t <= last; ++t) tokens.push_back(t);
  }
  for (std::size_t i = 0; i < mnemonics.size(); ++i) {
    if (tokens.size() == mnemonics.size())
      out.tokens[mnemonics[i]].insert(tokens[i]);
    else
      out.tokens[mnemonics[i]].insert(tokens.begin(), tokens.end());
  }
}

// The statements of the token table in docs/ins-format.md: the code spans of
// the first cell of every row that names a token.
Listed markdown_statements(const std::string& text) {
  Listed out;
  std::istringstream lines(text);
  const std::regex row(R"(^\| (`[^|]*`) \| ([0-9][0-9, -]*) \|)");
  const std::regex code("`([^`]*)`");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    const std::string cell = m[1];
    std::vector<std::string> statements;
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), code); it != std::sregex_iterator(); ++it)
      statements.push_back((*it)[1]);
    add_entry(out, statements, m[2]);
  }
  return out;
}

// The statements of instext(5): the bold words of every tag line that names
// its token, troff's escapes undone.
Listed man_statements(const std::string& text) {
  Listed out;
  std::istringstream lines(text);
  const std::regex bold(R"(\\fB(.*?)\\fP)");
  for (std::string line; std::getline(lines, line);) {
    const std::size_t tokens = line.find("\\(em token");
    if (tokens == std::string::npos) continue;
    std::vector<std::string> statements;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), bold); it != std::sregex_iterator(); ++it) {
      std::string s = (*it)[1];
      for (std::size_t p; (p = s.find("\\(dq")) != std::string::npos;) s.replace(p, 4, "\"");
      statements.push_back(s);
    }
    std::string values = line.substr(tokens);
    for (std::size_t p; (p = values.find("\\(en")) != std::string::npos;) values.replace(p, 4, "-");
    add_entry(out, statements, values);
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
    Listed (*parse)(const std::string&);
  } docs[] = {
      {"docs/ins-format.md", markdown_statements},
      {"man/man5/instext.5", man_statements},
  };
  for (const auto& doc : docs) {
    SCOPED_TRACE(doc.file);
    const std::string text = read_file(std::string(QV_SOURCE_DIR) + "/" + doc.file);
    ASSERT_FALSE(text.empty());
    const Listed got = doc.parse(text);
    for (const auto& [mnemonic, statements] : want) {
      EXPECT_EQ(got.statements.count(mnemonic) ? got.statements.at(mnemonic) : std::set<std::string>{}, statements)
          << mnemonic;
      const std::set<int> token{*qv::token_of(mnemonic)};
      EXPECT_EQ(got.tokens.count(mnemonic) ? got.tokens.at(mnemonic) : std::set<int>{}, token) << mnemonic;
    }
    for (const auto& [mnemonic, statements] : got.statements)
      EXPECT_TRUE(want.count(mnemonic)) << "no token " << mnemonic;
    const std::string values = "The token values " + invalid_tokens() + " are not tokens the installer runs";
    EXPECT_NE(text.find(values), std::string::npos) << values;
  }
}

}  // namespace
