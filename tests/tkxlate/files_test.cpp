// Names as typed, the command tail, key folding, the temporary file's name
// and its commit.
#include "files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shell.h"
#include "support/process.h"

namespace tkx {
namespace {

using testsupport::ScratchDir;

TEST(Names, FirstWordAndNamePart) {
  struct Case {
    std::string line;
    std::string word;
    bool empty;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"   \t ", "", true},
      {"b:", "b:", true},
      {"  in.txt rest", "in.txt", false},
      {"\x01in.txt\x02", "in.txt", false},
      {"b:in.txt", "b:in.txt", false},  // a host name as it stands
      {"dir/", "dir/", true},
      {"/", "/", true},
      {"dir/..", "dir/..", true},
      {".", ".", true},
      {"dir/x", "dir/x", false},
      {".profile", ".profile", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_word(c.line), c.word) << c.line;
    EXPECT_EQ(name_part_empty(first_word(c.line)), c.empty) << c.line;
  }
}

TEST(CommandTail, SplitsAtBytesUpTo20h) {
  const char* argv[] = {"tkxlate", "in.txt", "out.txt\tc", "", "5", "extra"};
  std::string tail = command_tail(6, argv);
  EXPECT_EQ(tail, "in.txt out.txt\tc  5 extra");
  EXPECT_EQ(split_tail(tail), (std::vector<std::string>{"in.txt", "out.txt", "c", "5"}));
  EXPECT_TRUE(split_tail(" \x01 \x7f").size() == 1);  // 7Fh is above 20h
  EXPECT_TRUE(split_tail("  ").empty());
}

TEST(Keys, Folding) {
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(fold_key('A' + i), 1 + i);
    EXPECT_EQ(fold_key('a' + i), 1 + i);
  }
  EXPECT_EQ(fold_key('Y'), kYes);
  EXPECT_EQ(fold_key('y'), kYes);
  EXPECT_EQ(fold_key('n'), 0x0E);
  EXPECT_EQ(fold_key(0x03), 3);  // control codes fold too
  EXPECT_EQ(fold_key('g'), 7);
  EXPECT_EQ(fold_key('8'), 0x38);
}

TEST(TempName, ExtensionOfTheLastComponentIsReplaced) {
  ScratchDir dir;
  const std::string d = dir.path() + "/";
  EXPECT_EQ(temp_path_for(d + "out.txt", std::nullopt), d + "out.$$$");
  EXPECT_EQ(temp_path_for(d + "out", std::nullopt), d + "out.$$$");
  EXPECT_EQ(temp_path_for(d + "a.b.c", std::nullopt), d + "a.b.$$$");
  EXPECT_EQ(temp_path_for(d + ".profile", std::nullopt), d + ".profile.$$$");
  EXPECT_EQ(temp_path_for(d + "x.d/out", std::nullopt), d + "x.d/out.$$$");
  EXPECT_EQ(temp_path_for("out.txt", std::nullopt), "out.$$$");
}

TEST(TempName, NeverTheInputOrTheOutput) {
  ScratchDir dir;
  const std::string d = dir.path() + "/";
  // The output has the extension $$$ itself (existing or not).
  EXPECT_EQ(temp_path_for(d + "x.$$$", std::nullopt), d + "x.$$1");
  // The input is the name the temporary file would have.
  dir.write("out.$$$", "input");
  EXPECT_EQ(temp_path_for(d + "out.txt", file_id(d + "out.$$$")), d + "out.$$1");
  // Then the first extension that no file has.
  dir.write("out.$$1", "");
  dir.write("out.$$2", "");
  EXPECT_EQ(temp_path_for(d + "out.txt", file_id(d + "out.$$$")), d + "out.$$3");
  // A $$$ file that is neither is simply replaced.
  EXPECT_EQ(temp_path_for(d + "out.txt", std::nullopt), d + "out.$$$");
  // A link to the input under the temporary name is the input too.
  dir.write("in", "input");
  ASSERT_EQ(symlink((d + "in").c_str(), (d + "in2.$$$").c_str()), 0);
  EXPECT_EQ(temp_path_for(d + "in2.txt", file_id(d + "in")), d + "in2.$$1");
  for (char n = '1'; n <= '9'; ++n) dir.write(std::string("all.$$") + n, "");
  dir.write("all.$$$", "");
  EXPECT_EQ(temp_path_for(d + "all.txt", file_id(d + "all.$$$")), "");
}

TEST(TempFile, CommitReplacesTheOutputAndKeepsItsMode) {
  ScratchDir dir;
  dir.write("out.txt", "old");
  chmod(dir.file("out.txt").c_str(), 0640);
  TempFile t;
  t.create(dir.file("out.$$$"));
  ASSERT_GE(t.fd(), 0);
  ASSERT_EQ(write(t.fd(), "new", 3), 3);
  ASSERT_TRUE(t.commit(dir.file("out.txt")));
  EXPECT_EQ(dir.read("out.txt"), "new");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"out.txt"});
  struct stat st;
  ASSERT_EQ(stat(dir.file("out.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(TempFile, FailedCommitLeavesTheOutputAndDiscardDeletes) {
  ScratchDir dir;
  // rename() cannot put a file over a non-empty directory.
  ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
  dir.write("out/keep", "old");
  TempFile t;
  t.create(dir.file("out.$$$"));
  ASSERT_TRUE(t.exists());
  EXPECT_FALSE(t.commit(dir.file("out")));
  EXPECT_TRUE(dir.exists("out.$$$"));
  t.discard();
  EXPECT_FALSE(dir.exists("out.$$$"));
  EXPECT_EQ(dir.read("out/keep"), "old");

  // A temporary file that could not be made fails at the commit.
  TempFile none;
  none.create(dir.file("no/such/dir.$$$"));
  EXPECT_FALSE(none.exists());
  EXPECT_FALSE(none.commit(dir.file("x")));
}

}  // namespace
}  // namespace tkx
