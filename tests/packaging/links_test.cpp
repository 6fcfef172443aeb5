// Every link of the documentation leads somewhere, in the source tree and in
// the documentation as cmake --install lays it out: each relative link of
// README.md, docs/*.md and bench/README.md names a file or directory that
// exists there, and each #anchor a heading of its page; each installed path
// that a manual page names exists below the installation's prefix, and its
// counterpart in the source tree.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::read_file;
using testsupport::run_program;

// The lines of a Markdown page outside its fenced code blocks.
std::vector<std::string> prose_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  bool fenced = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    if (!fenced) lines.push_back(line);
  }
  return lines;
}

// A heading's anchor as the usual Markdown renderers make it: lower case,
// punctuation dropped, blanks as hyphens; a repeated one gets -1, -2, ...
std::set<std::string> anchors(const std::string& text) {
  std::set<std::string> found;
  for (const std::string& line : prose_lines(text)) {
    std::size_t level = 0;
    while (level < line.size() && line[level] == '#') ++level;
    if (level == 0 || level >= line.size() || line[level] != ' ') continue;
    std::string slug;
    for (std::size_t i = level + 1; i < line.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if (std::isalnum(c) || c == '-' || c == '_' || c >= 0x80)
        slug += static_cast<char>(std::tolower(c));
      else if (c == ' ')
        slug += '-';
    }
    std::string unique = slug;
    for (int n = 1; found.count(unique); ++n) unique = slug + "-" + std::to_string(n);
    found.insert(unique);
  }
  return found;
}

// The targets of the inline links and images of a page: [text](target).
std::vector<std::string> link_targets(const std::string& text) {
  std::vector<std::string> targets;
  for (const std::string& line : prose_lines(text)) {
    for (std::size_t at = line.find("]("); at != std::string::npos; at = line.find("](", at + 2)) {
      const std::size_t end = line.find(')', at + 2);
      if (end == std::string::npos) break;
      std::string target = line.substr(at + 2, end - at - 2);
      if (const std::size_t blank = target.find(' '); blank != std::string::npos) target.resize(blank);
      targets.push_back(target);
    }
  }
  return targets;
}

// The broken links of the Markdown pages below ROOT, one line each.
std::vector<std::string> broken_links(const fs::path& root) {
  std::vector<fs::path> pages = {root / "README.md", root / "bench/README.md"};
  for (const auto& entry : fs::directory_iterator(root / "docs"))
    if (entry.path().extension() == ".md") pages.push_back(entry.path());

  std::vector<std::string> broken;
  for (const fs::path& page : pages) {
    EXPECT_TRUE(fs::exists(page)) << page;
    const std::string text = read_file(page);
    for (const std::string& target : link_targets(text)) {
      if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
      const std::size_t hash = target.find('#');
      const std::string file = target.substr(0, hash);
      const fs::path to = file.empty() ? page : page.parent_path() / file;
      const std::string where = fs::relative(page, root).string() + ": " + target;
      if (file.rfind('/', 0) == 0 || !fs::exists(to)) {
        broken.push_back(where + " (no such file)");
      } else if (hash != std::string::npos && !anchors(read_file(to)).count(target.substr(hash + 1))) {
        broken.push_back(where + " (no such heading)");
      }
    }
  }
  return broken;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// Whether PATH names something below ROOT; a * in its last component
// (QVDEMO.* in an example) stands for any ending.
bool exists_below(const fs::path& root, const std::string& path) {
  const std::size_t star = path.find('*');
  if (star == std::string::npos) return fs::exists(root / path);
  const std::string head = path.substr(0, star);
  const std::size_t slash = head.rfind('/');
  const std::string start = head.substr(slash + 1);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root / head.substr(0, slash + 1), ec))
    if (entry.path().filename().string().rfind(start, 0) == 0) return true;
  return false;
}

TEST(Links, AnchorsAreMadeAsTheRenderersMakeThem) {
  EXPECT_EQ(anchors("# Checking an INS file: inscheck\n## Nested INS files (token 51)\n"
                    "```\n# not a heading\n```\n## `--dry-run` and reports\n## Usage\n## Usage\n"),
            (std::set<std::string>{"checking-an-ins-file-inscheck", "nested-ins-files-token-51", "--dry-run-and-reports",
                                   "usage", "usage-1"}));
  EXPECT_EQ(link_targets("see [a](docs/a.md#x) and ![g](g.svg \"title\")\n```\n[no](link)\n```\n"),
            (std::vector<std::string>{"docs/a.md#x", "g.svg"}));
}

// The installed paths that the manual pages name, as a package puts them
// below /usr: "PAGE names PATH", PATH below /usr/.
std::vector<std::pair<std::string, std::string>> paths_in_manual_pages() {
  std::vector<std::pair<std::string, std::string>> named;
  for (const auto& entry : fs::recursive_directory_iterator(QV_MAN_DIR)) {
    if (!entry.is_regular_file() || entry.path().filename() == "CMakeLists.txt") continue;
    const std::string text = read_file(entry.path());
    for (std::size_t at = text.find("/usr/share/"); at != std::string::npos; at = text.find("/usr/share/", at + 1)) {
      std::size_t end = at;
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '\\') ++end;
      std::string path = text.substr(at + 5, end - at - 5);
      while (!path.empty() && (path.back() == '.' || path.back() == ',' || path.back() == ')')) path.pop_back();
      named.emplace_back(entry.path().filename().string(), path);
    }
  }
  return named;
}

// In the source tree the documentation that a manual page names is the
// tree's own, and the data folder is the build's.
TEST(Links, ResolveInTheSourceTree) {
  const std::vector<std::string> broken = broken_links(QV_SOURCE_DIR);
  EXPECT_TRUE(broken.empty()) << joined(broken);
  for (const auto& [page, path] : paths_in_manual_pages()) {
    for (const auto& [installed, here] : {std::pair<std::string, std::string>{"share/doc/qvkit/", QV_SOURCE_DIR},
                                          {"share/qvkit/", QV_DATA_BUILD_DIR}}) {
      if (path.rfind(installed, 0) == 0) {
        EXPECT_TRUE(exists_below(here, path.substr(installed.size()))) << page << " names /usr/" << path;
      }
    }
  }
}

TEST(Links, ResolveInTheInstalledDocumentationAndManualPages) {
  ScratchDir prefix;
  const RunResult r = run_program(QV_CMAKE_COMMAND, RunOptions{.args = {"--install", QV_BUILD_DIR, "--prefix", prefix.path()},
                                                               .timeout_ms = 60000});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<std::string> broken = broken_links(prefix.file("share/doc/qvkit"));
  EXPECT_TRUE(broken.empty()) << joined(broken);
  for (const auto& [page, path] : paths_in_manual_pages())
    EXPECT_TRUE(exists_below(prefix.path(), path)) << page << " names /usr/" << path;
}

}  // namespace
