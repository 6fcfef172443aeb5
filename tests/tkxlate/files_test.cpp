// Names as typed, the command tail, key folding, the temporary file's name
// and its commit.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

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
  struct Case {
    std::string output;
    std::string first;
  };
  const std::vector<Case> cases = {
      {"out.txt", "out.$$$"},   {"out", "out.$$$"},         {"a.b.c", "a.b.$$$"},
      {".profile", ".profile.$$$"}, {"x.d/out", "x.d/out.$$$"}, {"/tmp/o.t", "/tmp/o.$$$"},
      {"x.$$$", "x.$$1"},  // never the output's own name
  };
  for (const Case& c : cases) {
    std::vector<std::string> names = temp_names_for(c.output);
    ASSERT_FALSE(names.empty()) << c.output;
    EXPECT_EQ(names.front(), c.first) << c.output;
    EXPECT_EQ(names.back(), c.first.substr(0, c.first.size() - 4) + ".$$9") << c.output;
  }
  EXPECT_EQ(temp_names_for("out.txt").size(), 10u);
  EXPECT_EQ(temp_names_for("x.$$3").size(), 9u);
}

TEST(TempFile, AnExistingNameIsLeftAloneAndTheNextFreeOneTaken) {
  ScratchDir dir;
  const std::string d = dir.path() + "/";
  dir.write("victim", "keep");
  dir.write("out.$$$", "not ours");
  ASSERT_EQ(symlink((d + "victim").c_str(), (d + "out.$$1").c_str()), 0);
  ASSERT_EQ(symlink((d + "nowhere").c_str(), (d + "out.$$2").c_str()), 0);  // dangling
  ASSERT_EQ(mkdir((d + "out.$$3").c_str(), 0755), 0);
  TempFile t;
  t.create_for(d + "out.txt");
  ASSERT_TRUE(t.exists());
  EXPECT_EQ(t.path(), d + "out.$$4");
  ASSERT_EQ(write(t.fd(), "new", 3), 3);
  t.discard();
  EXPECT_EQ(dir.read("out.$$$"), "not ours");
  EXPECT_EQ(dir.read("victim"), "keep");
  EXPECT_FALSE(dir.exists("nowhere"));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"out.$$$", "out.$$1", "out.$$2", "out.$$3", "victim"}));

  // All ten taken: no file is made, and writing then fails.
  for (char n = '4'; n <= '9'; ++n) dir.write(std::string("out.$$") + n, "");
  TempFile none;
  none.create_for(d + "out.txt");
  EXPECT_FALSE(none.exists());
  EXPECT_LT(none.fd(), 0);
  std::optional<FileError> e = none.commit(d + "out.txt");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, d + "out.$$$");
  EXPECT_EQ(e->reason(), "taken, and so are the names with $$1 to $$9 for it");
  EXPECT_EQ(dir.read("out.$$$"), "not ours");
}

TEST(TempFile, CommitReplacesTheOutputAndKeepsItsMode) {
  ScratchDir dir;
  dir.write("out.txt", "old");
  chmod(dir.file("out.txt").c_str(), 0640);
  TempFile t;
  t.create_for(dir.file("out.txt"));
  ASSERT_GE(t.fd(), 0);
  ASSERT_EQ(write(t.fd(), "new", 3), 3);
  ASSERT_FALSE(t.commit(dir.file("out.txt")));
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
  t.create_for(dir.file("out.txt"));
  ASSERT_TRUE(t.exists());
  std::optional<FileError> e = t.commit(dir.file("out"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, dir.file("out"));
  EXPECT_EQ(e->err, EISDIR);
  EXPECT_TRUE(dir.exists("out.$$$"));
  t.discard();
  EXPECT_FALSE(dir.exists("out.$$$"));
  EXPECT_EQ(dir.read("out/keep"), "old");

  // A temporary file that could not be made fails at the commit.
  TempFile none;
  none.create_for(dir.file("no/such/dir.txt"));
  EXPECT_FALSE(none.exists());
  e = none.commit(dir.file("x"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, dir.file("no/such/dir.$$$"));
  EXPECT_EQ(e->err, ENOENT);
}

// Flushes that fail: the file's own, before the rename, and its
// directory's, after it.
int failing_file_sync(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return fsync(fd);
  errno = EIO;
  return -1;
}
int failing_directory_sync(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) return fsync(fd);
  errno = EIO;
  return -1;
}

TEST(TempFile, AFailedFlushIsTold) {
  ScratchDir dir;
  dir.write("out.txt", "old");
  TempFile before(failing_file_sync);
  before.create_for(dir.file("out.txt"));
  ASSERT_EQ(write(before.fd(), "new", 3), 3);
  std::optional<FileError> e = before.commit(dir.file("out.txt"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, dir.file("out.$$$"));
  EXPECT_EQ(e->err, EIO);
  before.discard();
  EXPECT_EQ(dir.read("out.txt"), "old");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"out.txt"});

  // After the rename the new output is in place, and the failure is told
  // all the same: the rename may not outlast a crash.
  TempFile after(failing_directory_sync);
  after.create_for(dir.file("out.txt"));
  ASSERT_EQ(write(after.fd(), "new", 3), 3);
  e = after.commit(dir.file("out.txt"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, dir.path());
  EXPECT_EQ(e->reason(), "cannot flush the directory after the rename: Input/output error");
  after.discard();
  EXPECT_EQ(dir.read("out.txt"), "new");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"out.txt"});
}

TEST(FdSink, WriteBehindKeepsEveryByte) {
  // Steps and lag of a few KiB, so that blocks are handed to the disk and
  // dropped from the page cache many times over, in pieces that straddle
  // the steps; in the scratch directory (TMPDIR, on disk) and, where there
  // is one, in memory (/dev/shm), where there is no write-behind.
  std::mt19937 rng(3);
  std::string data(3 << 20, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  ScratchDir dir;
  std::string in_memory = "/dev/shm/tkxsink.XXXXXX";
  std::vector<std::string> paths = {dir.file("out")};
  if (int fd = mkstemp(in_memory.data()); fd >= 0) {
    close(fd);
    paths.push_back(in_memory);
  }
  for (const std::string& path : paths) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    FdSink sink(fd, WriteBehind{.step = 4096 * 3, .lag = 4096 * 7});
    for (size_t at = 0; at < data.size();) {
      size_t n = std::min<size_t>(data.size() - at, 1 + rng() % 50000);
      ASSERT_TRUE(sink.write(reinterpret_cast<const std::uint8_t*>(data.data() + at), n));
      at += n;
    }
    ASSERT_EQ(close(fd), 0);
    std::string back;
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[65536];
    for (size_t k; (k = fread(buf, 1, sizeof buf, f)) > 0;) back.append(buf, k);
    fclose(f);
    unlink(path.c_str());
    EXPECT_TRUE(back == data) << path;
  }
}

TEST(FdSource, OnlyARegularFileIsOne) {
  ScratchDir dir;
  const std::string path = dir.file("in");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(FdSource(fd).regular_file());
  close(fd);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_FALSE(FdSource(ends[0]).regular_file());
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
}  // namespace tkx
