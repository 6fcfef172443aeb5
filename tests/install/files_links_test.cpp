// Symbolic links on the disk, as a run meets them in a directory that
// others may write to: a name that is a link is kept, backed up and reported
// as the link; a link another user planted is not followed; a link swapped
// while the product file is open sends no bytes elsewhere; and a dry run
// leaves the access times of what it reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "host/disk_files.h"
#include "host/forwarding_files.h"
#include "ins_machine.h"
#include "support/ins_builder.h"
#include "support/process.h"

using testsupport::Ins;
using testsupport::InsMachine;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::set_text;

namespace {

RunResult qvinstall(const ScratchDir& dir, std::vector<std::string> args) {
  return testsupport::run_program(testsupport::bin_path("qvinstall"),
                                  RunOptions{.args = std::move(args), .input = "x", .dir = dir.path()});
}

std::string link_target(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "<not a link>" : std::string(buf, static_cast<std::size_t>(n));
}

// Texts 1-3 name DST.DAT, SRC.DAT and NEW.DAT.
Ins& name_texts(Ins& f) {
  return f.op("settext", {1, 1}).line("DST.DAT").op("settext", {2, 1}).line("SRC.DAT").op("settext", {3, 1}).line(
      "NEW.DAT");
}

// A copy over a link, a delete of one and a rename over one, with --backup:
// each backup is a link to the same target, the file the link names is
// never read into a backup or a report, and the report says what the name
// was and is.
TEST(LinkIsALink, BackedUpAndReportedAsTheLink) {
  struct Case {
    const char* what;
    std::string op;        // the token's statement over DST.DAT
    std::string report;    // DST.DAT's entry
  } cases[] = {
      {"copy over it", "copy",
       "{\"name\": \"DST.DAT\", \"change\": \"changed\", \"new_size\": 6, \"new_mode\": \"0644\", \"old_link\": "
       "\"secret\", \"copied_from\": \"SRC.DAT\", \"backup\": \"DST.DAT.orig\", \"new_crc32\": \"5F8A7F73\", \"undo\": \"no\"}"},
      {"delete it", "delete",
       "{\"name\": \"DST.DAT\", \"change\": \"deleted\", \"old_link\": \"secret\", \"backup\": \"DST.DAT.orig\", "
       "\"undo\": \"no\"}"},
      {"rename over it", "rename",
       "{\"name\": \"DST.DAT\", \"change\": \"changed\", \"new_size\": 3, \"new_mode\": \"0644\", \"old_link\": "
       "\"secret\", \"renamed_from\": \"NEW.DAT\", \"backup\": \"DST.DAT.orig\", \"new_crc32\": \"6BE34445\", \"undo\": \"no\"}"},
  };
  for (const Case& c : cases) {
    for (bool dry : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (dry ? ", dry run" : ""));
      ScratchDir dir;
      dir.write("secret", "the bytes of another file");
      dir.write("SRC.DAT", "source");
      dir.write("NEW.DAT", "new");
      ASSERT_EQ(symlink("secret", dir.file("DST.DAT").c_str()), 0);
      Ins f;
      name_texts(f.header());
      if (c.op == "copy") f.op("copy", {1, 2});
      if (c.op == "delete") f.op("delete", {1});
      if (c.op == "rename") f.op("rename", {3, 1});
      f.print("|end").op("exit");
      dir.write("T.INS", f.build());
      std::vector<std::string> args = {"t", "--backup", "--report", dir.file("r.json")};
      if (dry) args.push_back("--dry-run");
      const RunResult r = qvinstall(dir, args);
      EXPECT_EQ(r.exit_code, 0) << r.out;
      const std::string json = dir.read("r.json");
      EXPECT_NE(json.find(c.report), std::string::npos) << json;
      EXPECT_EQ(json.find("7468"), std::string::npos) << "no byte of the file the link names";
      EXPECT_EQ(r.out.find("74 68 65"), std::string::npos) << r.out;
      EXPECT_EQ(dir.read("secret"), "the bytes of another file");
      if (dry) {
        EXPECT_NE(r.out.find("\nDST.DAT: "), std::string::npos);
        EXPECT_NE(r.out.find("\n  its original would be kept as DST.DAT.orig\n  old: a symbolic link to secret\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(link_target(dir.file("DST.DAT")), "secret");
        EXPECT_FALSE(dir.exists("DST.DAT.orig"));
      } else {
        EXPECT_EQ(link_target(dir.file("DST.DAT.orig")), "secret");
      }
    }
  }
}

// Opens of a link that belongs to another user than the process's and the
// directory's owner: the product file, a copy's source and a nested INS
// file are refused as files that cannot be read (the reason on standard
// error), status 1, and nothing is written where the link points. A link of
// the directory's owner is followed.
TEST(LinkIsALink, ALinkAnotherUserPlantedIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's link takes root";
  constexpr uid_t kOther = 4321;
  for (bool dirs_owner : {false, true}) {
    SCOPED_TRACE(dirs_owner ? "the link of the directory's owner" : "another user's link");
    ScratchDir dir;
    if (dirs_owner) {
      ASSERT_EQ(chown(dir.path().c_str(), kOther, kOther), 0);
    }
    const std::string product(64, 'p');
    dir.write("victim", product);
    dir.write("NEST", std::string(Ins().header().print("[nested]").op("exit").build()));
    for (const char* name : {"PROD.COM", "SRC.DAT", "N.INS"}) {
      ASSERT_EQ(symlink(std::string(name) == "N.INS" ? "NEST" : "victim", dir.file(name).c_str()), 0);
      ASSERT_EQ(lchown(dir.file(name).c_str(), kOther, kOther), 0);
    }
    Ins f;
    f.header()
        .op("settext", {1, 1}).line("PROD.COM").op("open", {1})
        .literal_patch(4, "XY").op("close")
        .op("settext", {2, 1}).line("DST.DAT").op("settext", {3, 1}).line("SRC.DAT").op("copy", {2, 3})
        .op("settext", {4, 1}).line("N.INS").op("dofile", {4})
        .print("|end").op("exit");
    dir.write("T.INS", f.build());
    const RunResult r = qvinstall(dir, {"t"});
    if (dirs_owner) {
      EXPECT_EQ(r.exit_code, 0) << r.out;
      EXPECT_TRUE(r.out.ends_with("[nested]|end")) << r.out;
      EXPECT_EQ(dir.read("victim").substr(4, 2), "XY");
      EXPECT_EQ(dir.read("DST.DAT").substr(0, 4), "pppp");
      continue;
    }
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "qvinstall: PROD.COM: link owned by another user\n"
              "qvinstall: SRC.DAT: link owned by another user\n"
              "qvinstall: N.INS: link owned by another user\n");
    EXPECT_NE(r.out.find("dofile: file not found: N.INS\n"), std::string::npos) << r.out;
    EXPECT_EQ(dir.read("victim"), product);
    EXPECT_FALSE(dir.exists("DST.DAT"));
  }
}

// The report and the record are not written through a link another user
// planted where the user named them: the run does not start, and the file
// the link names is left alone.
TEST(LinkIsALink, TheRunsOwnFilesAreNotWrittenThroughAPlantedLink) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's link takes root";
  for (const char* option : {"--report", "--record"}) {
    SCOPED_TRACE(option);
    ScratchDir dir;
    dir.write("precious", "not to be written over");
    ASSERT_EQ(symlink("precious", dir.file("out").c_str()), 0);
    ASSERT_EQ(lchown(dir.file("out").c_str(), 4321, 4321), 0);
    dir.write("T.INS", Ins().header().op("exit").build());
    const RunResult r = qvinstall(dir, {"t", option, dir.file("out")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "qvinstall: Cannot write " + dir.file("out") + ": link owned by another user\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read("precious"), "not to be written over");
  }
}

// A file system that does something once, at the Nth call of one of its
// operations: a test's way into the middle of a run.
class HookFileSystem : public qv::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::function<void()> at_resolve;
  qv::FileError resolve(const std::string& path, std::string& real) override {
    if (at_resolve) std::exchange(at_resolve, nullptr)();
    return ForwardingFileSystem::resolve(path, real);
  }
};

// The product file opened through a link, the link pointed at another
// file while the run patches it: the close finds the file it opened gone
// from where the link leads, writes neither file, and says so.
TEST(LinkIsALink, ALinkSwappedWhileTheProductIsOpenSendsNoBytesElsewhere) {
  testsupport::ScratchCwd cwd;
  ScratchDir& dir = cwd.dir;
  const std::string product(100, 'p'), other(100, 'o');
  dir.write("PROD.COM", product);
  dir.write("OTHER.COM", other);
  ASSERT_EQ(symlink("PROD.COM", dir.file("LINK.COM").c_str()), 0);
  qv::DiskFileSystem disk;
  HookFileSystem hook(disk);
  hook.at_resolve = [&] {
    ASSERT_EQ(unlink(dir.file("LINK.COM").c_str()), 0);
    ASSERT_EQ(symlink("OTHER.COM", dir.file("LINK.COM").c_str()), 0);
  };
  Ins f;
  f.header().op("open", {1}).literal_patch(4, "XY").op("close");
  f.print("|end").op("exit");
  InsMachine im(f.build(), "", &hook);
  set_text(im, 1, "LINK.COM");
  im.run();
  EXPECT_EQ(im.end(), 1);
  EXPECT_EQ(im.out(), "\nCannot write LINK.COM: Stale file handle\n|end");
  EXPECT_EQ(im.m->num[qv::kWriteError], 1);
  EXPECT_EQ(dir.read("PROD.COM"), product);
  EXPECT_EQ(dir.read("OTHER.COM"), other);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"LINK.COM", "OTHER.COM", "PROD.COM"}));
}

// A dry run reads its files without moving their access times (the run's
// user owns them); the real run reads them as any program does.
TEST(DryRunTimes, ADryRunLeavesTheAccessTimes) {
  ScratchDir dir;
  dir.write("PROD.COM", std::string(64, 'p'));
  dir.write("SRC.DAT", "source");
  Ins f;
  f.header()
      .op("settext", {1, 1}).line("PROD.COM").op("open", {1})
      .literal_patch(4, "XY").op("close")
      .op("settext", {2, 1}).line("DST.DAT").op("settext", {3, 1}).line("SRC.DAT").op("copy", {2, 3})
      .op("exit");
  dir.write("T.INS", f.build());
  // Long ago, so that a read moves them whatever the mount's rule.
  const timespec old[2] = {{1000000, 0}, {1000000, 0}};
  for (const char* name : {"PROD.COM", "SRC.DAT", "T.INS"})
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file(name).c_str(), old, 0), 0);
  const RunResult r = qvinstall(dir, {"t", "--dry-run", "--report", dir.file("r.json")});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  for (const char* name : {"PROD.COM", "SRC.DAT", "T.INS"}) {
    struct stat st;
    ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000) << name;
  }
}

}  // namespace
