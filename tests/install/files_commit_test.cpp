// Product files and copies change all at once, and a failure to write them
// is told: on files in memory, every operation of the file system failing
// in turn; on the real disk, a file size limit, symbolic links, modes and a
// signal between two patches.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/change_log.h"
#include "host/memory_files.h"
#include "ins_machine.h"
#include "support/ins_builder.h"
#include "support/process.h"
#include "support/qvinstall_run.h"

using qv::ChangeLog;
using qv::MemoryFileSystem;
using testsupport::Ins;
using testsupport::qvinstall;
using testsupport::pattern;
using testsupport::InsMachine;
using testsupport::RunOptions;
using testsupport::ScratchDir;
using testsupport::set_text;

namespace {

// Several blocks, so that a commit and a copy each take several reads and
// writes.
const std::string kProduct = pattern(10000, 1);

std::string patched() {
  std::string s = kProduct;
  s.replace(0x10, 1, "P");
  s.replace(0x2000, 2, "QQ");
  return s;
}

// Open PROD.COM, two patches, then CLOSE (token 32) or just the end of the
// program, which closes it all the same.
std::string product_program(bool close) {
  Ins f;
  f.header().op("open", {1});
  f.literal_patch(0x10, "P");
  f.literal_patch(0x2000, "QQ");
  if (close) f.op("close");
  f.print("|end").op("exit");
  return f.build();
}

struct Outcome {
  std::string file;        // PROD.COM (or DST.DAT) afterwards
  std::vector<std::string> names;  // the directory afterwards
  std::string out;
  std::string err;  // the lines for standard error
  int status = -1;
  std::int16_t write_error = 0;
  std::int16_t not_opened = 0;  // the INS program's sign of a file it could not open
  std::int16_t failure = 0;
};

// Runs PROGRAM on a fresh directory holding FILES, with FAULT applied to the
// file system once the files are in place; the end of the run as the main
// routine takes it. Texts 1-5 name PROD.COM, DST.DAT, SRC.DAT, OLD.DAT and
// A.DAT. With BACKUPS the run keeps them as --backup does, and a backup of
// RESULT_FILE that is left must hold its bytes from before the run. CALLS,
// when given, learns how often each operation was called.
Outcome run_on(const std::string& program, const std::vector<std::pair<std::string, std::string>>& files,
               const std::string& result_file, const std::function<void(MemoryFileSystem&)>& fault,
               bool backups = false, int* calls = nullptr) {
  MemoryFileSystem fs;
  for (const auto& [name, bytes] : files) fs.put(name, bytes);
  const std::optional<std::string> before = fs.get(result_file);
  ChangeLog log(fs, true);
  fault(fs);
  InsMachine im(program, "", backups ? static_cast<qv::FileSystem*>(&log) : &fs);
  set_text(im, 1, "PROD.COM");
  set_text(im, 2, "DST.DAT");
  set_text(im, 3, "SRC.DAT");
  set_text(im, 4, "OLD.DAT");
  set_text(im, 5, "A.DAT");
  im.run();
  Outcome o;
  o.status = im.end();
  o.file = fs.get(result_file).value_or("<gone>");
  o.names = fs.names();
  o.out = im.out();
  o.err = im.con.err;
  o.write_error = im.m->num[qv::kWriteError];
  o.not_opened = im.m->num[qv::kNotOpened];
  o.failure = im.m->num[qv::kFailure];
  if (calls)
    for (int op = 0; op < qv::kFileOps; ++op) calls[op] = fs.calls(static_cast<qv::FileOp>(op));
  if (backups && fs.exists(result_file + ".orig")) {
    EXPECT_EQ(fs.get(result_file + ".orig"), before) << "a backup is whole";
  }
  return o;
}

// Every call of every operation failing in turn while the product file is
// patched and put in place, at token 32 and at the program's end: the file
// is as it was opened or holds every patch, never anything between; no new
// file is left beside it; a failure that touched the result is told in one
// line, and the run ends with status 1.
TEST(ProductCommit, EveryOperationFailingInTurnLeavesTheFileWholeAndIsTold) {
  for (bool close : {true, false}) {
    const std::string program = product_program(close);
    const std::vector<std::pair<std::string, std::string>> files = {{"PROD.COM", kProduct}};
    int clean_calls[qv::kFileOps] = {};
    {
      Outcome o = run_on(program, files, "PROD.COM", [](MemoryFileSystem&) {});
      ASSERT_EQ(o.file, patched());
      ASSERT_EQ(o.status, 0);
      ASSERT_EQ(o.out, "|end");
    }
    // The calls of a clean run, counted on one of its own.
    {
      MemoryFileSystem fs;
      fs.put("PROD.COM", kProduct);
      InsMachine im(program, "", &fs);
      set_text(im, 1, "PROD.COM");
      im.run();
      im.end();
      for (int op = 0; op < qv::kFileOps; ++op) clean_calls[op] = fs.calls(static_cast<qv::FileOp>(op));
    }
    for (int op = 0; op < qv::kFileOps; ++op) {
      int told = 0;
      for (int n = 1; n <= clean_calls[op]; ++n) {
        SCOPED_TRACE(testing::Message() << (close ? "close, " : "end, ") << qv::file_op_name(static_cast<qv::FileOp>(op)) << " call " << n);
        Outcome o = run_on(program, files, "PROD.COM", [&](MemoryFileSystem& fs) {
          fs.fail(static_cast<qv::FileOp>(op), n, EIO);
        });
        EXPECT_TRUE(o.file == kProduct || o.file == patched());
        EXPECT_EQ(o.names, std::vector<std::string>{"PROD.COM"});
        // The open that fails is told on standard error (the INS program
        // learns of it from its flags), the rest on the screen.
        const bool is_told = o.out.find("Cannot write PROD.COM: Input/output error\n") != std::string::npos ||
                             o.out.find("Cannot read PROD.COM: Input/output error\n") != std::string::npos ||
                             (o.not_opened && o.err == "qvinstall: PROD.COM: Input/output error\n");
        EXPECT_EQ(is_told, o.status == 1) << o.out;
        // A file left as it was is never passed over in silence.
        EXPECT_TRUE(is_told || o.file == patched()) << o.out;
        if (close) {
          EXPECT_EQ(o.write_error, is_told && !o.not_opened ? 1 : 0);
        }
        told += is_told;
      }
      if (clean_calls[op] > 0) {
        EXPECT_GT(told, 0) << qv::file_op_name(static_cast<qv::FileOp>(op));
      }
    }
    // A disk that fills up anywhere in the new file.
    for (std::uint64_t room : {0, 1, 4095, 4096, 9999}) {
      SCOPED_TRACE(testing::Message() << "disk full after " << room);
      Outcome o = run_on(program, files, "PROD.COM", [&](MemoryFileSystem& fs) { fs.full_after(room); });
      EXPECT_EQ(o.file, kProduct);
      EXPECT_EQ(o.names, std::vector<std::string>{"PROD.COM"});
      EXPECT_EQ(o.status, 1);
      EXPECT_NE(o.out.find("\nCannot write PROD.COM: No space left on device\n"), std::string::npos) << o.out;
    }
  }
}

// The same for token 2: the destination is the old one or a whole copy,
// the flags those of a failed copy, the copy's own new file gone.
TEST(CopyCommit, EveryOperationFailingInTurnLeavesTheDestinationWholeAndIsTold) {
  Ins f;
  f.header().op("copy", {2, 3}).print("|end").op("exit");
  const std::string program = f.build();
  const std::string src = pattern(5000, 2);
  const std::vector<std::pair<std::string, std::string>> files = {{"DST.DAT", "old destination"}, {"SRC.DAT", src}};
  int clean_calls[qv::kFileOps] = {};
  {
    MemoryFileSystem fs;
    for (const auto& [name, bytes] : files) fs.put(name, bytes);
    InsMachine im(program, "", &fs);
    set_text(im, 2, "DST.DAT");
    set_text(im, 3, "SRC.DAT");
    im.run();
    ASSERT_EQ(im.end(), 0);
    ASSERT_EQ(fs.get("DST.DAT"), src);
    for (int op = 0; op < qv::kFileOps; ++op) clean_calls[op] = fs.calls(static_cast<qv::FileOp>(op));
  }
  for (int op = 0; op < qv::kFileOps; ++op) {
    for (int n = 1; n <= clean_calls[op]; ++n) {
      SCOPED_TRACE(testing::Message() << qv::file_op_name(static_cast<qv::FileOp>(op)) << " call " << n);
      Outcome o = run_on(program, files, "DST.DAT", [&](MemoryFileSystem& fs) {
        fs.fail(static_cast<qv::FileOp>(op), n, EIO);
      });
      EXPECT_TRUE(o.file == "old destination" || o.file == src);
      EXPECT_EQ(o.names, (std::vector<std::string>{"DST.DAT", "SRC.DAT"}));
      // A source that cannot be opened is told on standard error.
      const bool is_told = o.out.find("Cannot write DST.DAT: Input/output error\n") != std::string::npos ||
                           o.out.find("Cannot read SRC.DAT: Input/output error\n") != std::string::npos ||
                           (o.not_opened && o.err == "qvinstall: SRC.DAT: Input/output error\n");
      EXPECT_EQ(is_told, o.status == 1) << o.out;
      EXPECT_TRUE(is_told || o.file == src) << o.out;
    }
  }
  Outcome o = run_on(program, files, "DST.DAT", [](MemoryFileSystem& fs) { fs.full_after(3000); });
  EXPECT_EQ(o.file, "old destination");
  EXPECT_EQ(o.names, (std::vector<std::string>{"DST.DAT", "SRC.DAT"}));
  EXPECT_EQ(o.write_error, 1);
  EXPECT_EQ(o.out, "\nCannot write DST.DAT: No space left on device\n|end");
  EXPECT_EQ(o.status, 1);
}

// Every change a run makes to a file that is there, with --backup and
// without, while each operation the change and its backup use fails in
// turn: the file holds its old bytes or its new ones, nothing between; a
// backup that is there holds the old bytes whole; no new file of the run's
// own is left; a failure that left the file as it was sets the token's
// failure flag and is told on a line of its own, ending the run with status
// 1 (a file that could not be opened at all is the INS program's to tell,
// from its flag 52).
TEST(BackupFaults, EachChangeIsWholeOrToldWhateverFails) {
  struct Change {
    const char* what;
    std::string program;
    std::string file;                // the file the change is to
    std::string old_bytes, new_bytes;  // "<gone>": no such file
  };
  Ins product, copy, del, ren;
  product.header().op("open", {1});
  product.literal_patch(0x10, "P");
  product.literal_patch(0x2000, "QQ");
  product.op("close").print("|end").op("exit");
  copy.header().op("copy", {2, 3}).print("|end").op("exit");
  del.header().op("delete", {4}).print("|end").op("exit");
  ren.header().op("rename", {5, 2}).print("|end").op("exit");
  const std::string src = pattern(5000, 2);
  const Change changes[] = {
      {"product file", product.build(), "PROD.COM", kProduct, patched()},
      {"copy", copy.build(), "DST.DAT", "old destination", src},
      {"delete", del.build(), "OLD.DAT", "old", "<gone>"},
      {"rename over", ren.build(), "DST.DAT", "old destination", "renamed"},
  };
  const std::vector<std::pair<std::string, std::string>> files = {
      {"PROD.COM", kProduct}, {"DST.DAT", "old destination"}, {"SRC.DAT", src}, {"OLD.DAT", "old"}, {"A.DAT", "renamed"}};
  for (bool backups : {false, true}) {
    for (const Change& c : changes) {
      int clean[qv::kFileOps] = {};
      const Outcome done = run_on(c.program, files, c.file, [](MemoryFileSystem&) {}, backups, clean);
      ASSERT_EQ(done.file, c.new_bytes) << c.what;
      ASSERT_EQ(done.status, 0) << done.out;
      std::vector<std::string> before;
      for (const auto& f : files) before.push_back(f.first);
      std::sort(before.begin(), before.end());
      for (int op = 0; op < qv::kFileOps; ++op) {
        for (int n = 1; n <= clean[op]; ++n) {
          SCOPED_TRACE(testing::Message() << c.what << (backups ? ", backups, " : ", ") << qv::file_op_name(static_cast<qv::FileOp>(op)) << " call " << n);
          const Outcome o = run_on(c.program, files, c.file, [&](MemoryFileSystem& fs) {
            fs.fail(static_cast<qv::FileOp>(op), n, EIO);
          }, backups);
          const bool told = o.out.find(": Input/output error\n|end") != std::string::npos ||
                            o.err.ends_with(": Input/output error\n");
          EXPECT_TRUE(o.file == c.old_bytes || o.file == c.new_bytes) << o.file.size();
          EXPECT_EQ(told, o.status == 1) << o.out;
          if (o.file == c.old_bytes) {
            EXPECT_TRUE(told) << o.out;
            EXPECT_EQ(o.failure, 1);
          }
          // No change without its backup: one that could not be made stops it.
          if (backups && o.file == c.new_bytes) {
            EXPECT_NE(std::find(o.names.begin(), o.names.end(), c.file + ".orig"), o.names.end()) << o.out;
          }
          std::vector<std::string> want = o.file == c.new_bytes ? done.names : before;
          std::vector<std::string> left = o.names;
          std::erase(left, c.file + ".orig");  // whole, or not there
          std::erase(want, c.file + ".orig");
          EXPECT_EQ(left, want);
        }
      }
    }
  }
}

// What a backup that cannot be made before a delete or a rename over a
// file says: the backup's name and the cause.
TEST(BackupFaults, ABackupThatCannotBeMadeIsToldByItsName) {
  Ins f;
  f.header().op("delete", {4}).op("rename", {5, 2}).print("|end").op("exit");
  MemoryFileSystem fs;
  fs.put("DST.DAT", "old destination");
  fs.put("OLD.DAT", "old");
  fs.put("A.DAT", "renamed");
  ChangeLog log(fs, true);
  fs.fail(qv::FileOp::kCreate, 1, EACCES);
  fs.fail(qv::FileOp::kSync, 1, ENOSPC);
  InsMachine im(f.build(), "", &log);
  set_text(im, 2, "DST.DAT");
  set_text(im, 4, "OLD.DAT");
  set_text(im, 5, "A.DAT");
  im.run();
  EXPECT_EQ(im.end(), 1);
  EXPECT_EQ(im.out(), "\nCannot write OLD.DAT.orig: Permission denied\n\nCannot write DST.DAT.orig: No space left on device\n|end");
  EXPECT_EQ(im.m->num[qv::kDeleteError], 1);
  EXPECT_EQ(im.m->num[qv::kRenameError], 1);
  EXPECT_EQ(fs.names(), (std::vector<std::string>{"A.DAT", "DST.DAT", "OLD.DAT"}));
}

volatile sig_atomic_t g_interrupted = 0;
void note_interrupt(int) { g_interrupted = 1; }

// A Ctrl-C typed during a long copy gives it up at the next block: the
// destination stays as it was, the copy's new file is gone, and the run ends
// as at a Ctrl-C read as a key. In radix 3 the copy goes on. A SIGINT that
// waits, held back while the copy runs, gives it up too, and reaches its
// handler once the new file is gone.
TEST(CopyCommit, CtrlCDuringTheCopyGivesItUp) {
  Ins f;
  f.header().op("copy", {2, 3}).print("|end").op("exit");
  const std::string program = f.build();
  const std::string src = pattern(50000, 4);
  struct Case {
    const char* what;
    int radix;
    bool signal;  // a SIGINT held back, not the console's flag
    bool stops;
  };
  const Case cases[] = {
      {"Ctrl-C", 10, false, true},
      {"Ctrl-C in radix 3", 3, false, false},
      {"SIGINT held back", 10, true, true},
  };
  struct sigaction mine {}, old {};
  mine.sa_handler = note_interrupt;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &mine, &old), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_interrupted = 0;
    MemoryFileSystem fs;
    fs.put("DST.DAT", "old destination");
    fs.put("SRC.DAT", src);
    InsMachine im(program, "", &fs);
    set_text(im, 2, "DST.DAT");
    set_text(im, 3, "SRC.DAT");
    im.m->radix = static_cast<std::int16_t>(c.radix);
    int writes_then = -1;
    fs.on_call = [&](qv::FileOp op, int nth) {
      if (op != qv::FileOp::kRead || nth != 10) return;
      writes_then = fs.calls(qv::FileOp::kWrite);
      if (c.signal)
        raise(SIGINT);
      else
        im.con.ctrl_c = true;
    };
    im.run();
    const int status = im.end();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fs.names(), (std::vector<std::string>{"DST.DAT", "SRC.DAT"}));
    EXPECT_EQ(g_interrupted, c.signal ? 1 : 0);
    if (c.stops) {
      EXPECT_EQ(fs.get("DST.DAT"), "old destination");
      // Given up at the block after the one being read, not at the end.
      EXPECT_EQ(fs.calls(qv::FileOp::kWrite), writes_then + 1);
      EXPECT_EQ(fs.calls(qv::FileOp::kRename), 0);
      EXPECT_EQ(im.m->num[qv::kFailure], 1);
      EXPECT_EQ(im.out(), c.signal ? "|end" : "\nReturning you to the system.\n");
    } else {
      EXPECT_TRUE(fs.get("DST.DAT") == src);
      EXPECT_EQ(im.out(), "|end");
    }
  }
  sigaction(SIGINT, &old, nullptr);
}

// The INS program reads the patched bytes of the open file (token 12) before
// the file itself has them; keys that run out end the run with status 3,
// and the file is put in place all the same.
TEST(ProductCommit, ReadsSeePatchesAndTheEndOfInputStillCommits) {
  Ins f;
  f.header().op("open", {1});
  f.literal_patch(0x2000, "QQ");
  f.op("fetch", {2, 0, 5}).word(0x2000).byte(0).op("pause").op("exit");
  MemoryFileSystem fs;
  fs.put("PROD.COM", kProduct);
  InsMachine im(f.build(), "", &fs);
  set_text(im, 1, "PROD.COM");
  EXPECT_EQ(im.run(), -1);
  EXPECT_EQ(im.m->num[5], 'Q' | 'Q' << 8);
  EXPECT_EQ(fs.get("PROD.COM"), kProduct);
  EXPECT_EQ(im.end(), 3);
  std::string want = kProduct;
  want.replace(0x2000, 2, "QQ");
  EXPECT_EQ(fs.get("PROD.COM"), want);

  // The same run on a full disk: status 1, not 3.
  MemoryFileSystem full;
  full.put("PROD.COM", kProduct);
  full.full_after(10);
  InsMachine im2(f.build(), "", &full);
  set_text(im2, 1, "PROD.COM");
  im2.run();
  EXPECT_EQ(im2.end(), 1);
  EXPECT_EQ(full.get("PROD.COM"), kProduct);
}

// The open product file as other tokens meet it: a copy of it holds the
// patches so far; one deleted, renamed or replaced while open is not
// brought back or overwritten at the close, and the run says so.
TEST(ProductCommit, CopiedDeletedOrReplacedWhileOpen) {
  struct Case {
    std::string what, op, want_prod, want_dst, told;
  };
  std::string one = kProduct;
  one.replace(0x10, 1, "P");
  const Case cases[] = {
      {"copied", "copy", patched(), one, ""},
      {"deleted", "delete", "<gone>", "<gone>", "\nCannot write PROD.COM: No such file or directory\n"},
      {"renamed", "rename", "<gone>", kProduct, "\nCannot write PROD.COM: No such file or directory\n"},
      {"replaced", "copyover", "other", "other", "\nCannot write PROD.COM: Stale file handle\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ins f;
    f.header().op("open", {1});
    f.literal_patch(0x10, "P");
    if (c.op == "copy") f.op("copy", {2, 1});
    if (c.op == "delete") f.op("delete", {1});
    if (c.op == "rename") f.op("rename", {1, 2});
    if (c.op == "copyover") f.op("copy", {1, 2});
    f.literal_patch(0x2000, "QQ");
    f.op("close").print("|end").op("exit");
    MemoryFileSystem fs;
    fs.put("PROD.COM", kProduct);
    if (c.op == "copyover") fs.put("DST.DAT", "other");
    InsMachine im(f.build(), "", &fs);
    set_text(im, 1, "PROD.COM");
    set_text(im, 2, "DST.DAT");
    im.run();
    EXPECT_EQ(im.end(), c.told.empty() ? 0 : 1);
    EXPECT_EQ(im.out(), c.told + "|end");
    EXPECT_EQ(fs.get("PROD.COM").value_or("<gone>"), c.want_prod);
    EXPECT_EQ(fs.get("DST.DAT").value_or("<gone>"), c.want_dst);
  }
}

// Patches in ascending order, as INS files list them, over a file larger
// than one read-ahead block: the working copy takes the file's bytes a
// block at a time, not one read for every patch, and holds them all.
TEST(ProductCommit, AscendingPatchesReadTheFileInBlocks) {
  const std::string big = pattern(70000, 3);
  Ins f;
  f.header().op("open", {1});
  std::string want = big;
  for (std::uint16_t label = 16; label < 0xFF00; label += 16) {
    const std::string bytes(1, static_cast<char>('A' + label / 16 % 26));
    f.literal_patch(label, bytes);
    want.replace(label, 1, bytes);
  }
  f.op("close").print("|end").op("exit");
  MemoryFileSystem fs;
  fs.put("PROD.COM", big);
  InsMachine im(f.build(), "", &fs);
  set_text(im, 1, "PROD.COM");
  im.run();
  EXPECT_EQ(im.end(), 0);
  EXPECT_EQ(im.out(), "|end");
  EXPECT_TRUE(fs.get("PROD.COM") == want);
  // One read-ahead block for the 4079 patches, and the rest of the file in
  // two reads at the commit (one each without the read-ahead).
  EXPECT_LE(fs.calls(qv::FileOp::kRead), 4);
}

// The new files of killed runs: every one of this user's that no open file
// holds is taken away by the next commit, however many there are; one that
// is held stays, and the commit takes another name.
TEST(ProductCommit, LeftoversOfKilledRunsGoUnlessHeld) {
  Ins f;
  f.header().op("open", {1});
  f.literal_patch(0x10, "P");
  f.op("close").print("|end").op("exit");
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "the first one held" : "none held");
    MemoryFileSystem fs;
    fs.put("PROD.COM", kProduct);
    for (int n = 0; n < 100; ++n) fs.put(".PROD.COM.qvnew" + (n ? std::to_string(n) : ""), "left");
    fs.put(".PROD.COM.qvnewer", "not one of them");
    std::unique_ptr<qv::HostFile> holder;
    if (held) {
      ASSERT_FALSE(fs.open("./.PROD.COM.qvnew", qv::OpenFor::kReading, holder));
      ASSERT_FALSE(holder->lock());
    }
    InsMachine im(f.build(), "", &fs);
    set_text(im, 1, "PROD.COM");
    im.run();
    EXPECT_EQ(im.end(), 0) << im.out();
    EXPECT_EQ(fs.get("PROD.COM").value_or("").substr(0x10, 1), "P");
    std::vector<std::string> want = {".PROD.COM.qvnewer", "PROD.COM"};
    if (held) want.insert(want.begin(), ".PROD.COM.qvnew");
    EXPECT_EQ(fs.names(), want);
  }
}

// A backup keeps the permission bits of its original but the set-user-ID
// and set-group-ID ones.
TEST(BackupFaults, ABackupIsNoProgramToRunAsAnother) {
  Ins f;
  f.header().op("delete", {4}).op("exit");
  MemoryFileSystem fs;
  fs.put("OLD.DAT", "old", 06755);
  ChangeLog log(fs, true);
  InsMachine im(f.build(), "", &log);
  set_text(im, 4, "OLD.DAT");
  im.run();
  EXPECT_EQ(im.end(), 0);
  EXPECT_EQ(fs.get("OLD.DAT.orig"), "old");
  EXPECT_EQ(fs.mode_of("OLD.DAT.orig"), 0755u);
}

// ---- the real disk ----

// No file may grow: every write to the disk fails, as on a full one. The
// signal of the limit keeps its default action, which would end the run.
void no_writes() {
  rlimit none{0, RLIM_INFINITY};
  setrlimit(RLIMIT_FSIZE, &none);
}

TEST(DiskCommit, DemoWithEveryWriteRefusedSaysSoAndExits1) {
  ScratchDir dir;
  ASSERT_EQ(testsupport::run_program(testsupport::bin_path("make_demo"), RunOptions{.args = {dir.path()}}).exit_code, 0);
  const std::string factory = dir.read("QVDEMO.EXE");
  auto r = testsupport::run_program(
      qvinstall(), RunOptions{.args = {"qvdemo"}, .input = "xabybcycJoe\nd66\n\r", .dir = dir.path(), .child_setup = no_writes});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("\nCannot write QVDEMO.EXE: File too large\n"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("QVDEMO.EXE"), factory);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"QVDEMO.EXE", "QVDEMO.INS"}));

  // Keys that run out before the program ends: status 3.
  auto cut = testsupport::run_program(qvinstall(), RunOptions{.args = {"qvdemo"}, .input = "xab", .dir = dir.path()});
  EXPECT_EQ(cut.exit_code, 3);
  EXPECT_TRUE(cut.out.ends_with("\nReturning you to the system.\n")) << cut.out;
}

std::vector<std::string> entries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Token 2 onto a disk that takes only 64 KB of a 200 KB copy: the old
// destination stays whole, the user is told, the INS program sees flag 54.
TEST(DiskCommit, CopyOntoAFullDiskLeavesTheOldDestination) {
  ScratchDir dir;
  const std::string src = pattern(200 * 1024, 3), old = pattern(200 * 1024, 4);
  dir.write("SRC.DAT", src);
  dir.write("DST.DAT", old);
  Ins f;
  f.header()
      .op("settext", {2, 1}).line("DST.DAT").op("settext", {3, 1}).line("SRC.DAT").op("copy", {2, 3})
      .op("jumpif", {1}).word(54).word(1).byte(1).ref("flagged").print("unflagged").op("exit")
      .at("flagged").print("flagged").op("exit");
  dir.write("T.INS", f.build());
  auto r = testsupport::run_program(qvinstall(), RunOptions{.args = {"t"}, .input = "x", .dir = dir.path(),
                                                            .child_setup = [] {
                                                              rlimit small{64 * 1024, RLIM_INFINITY};
                                                              setrlimit(RLIMIT_FSIZE, &small);
                                                            }});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.out.ends_with("\nCannot write DST.DAT: File too large\nflagged")) << r.out;
  EXPECT_EQ(dir.read("DST.DAT"), old);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"DST.DAT", "SRC.DAT", "T.INS"}));
}

// A product file reached through a symbolic link is replaced where it lies,
// with its permission bits and owner; the link stays. A copy or rename onto a link
// replaces the link and never writes where it points.
TEST(DiskCommit, LinksAndModes) {
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
  dir.write("real/PROD.COM", kProduct);
  ASSERT_EQ(chmod(dir.file("real/PROD.COM").c_str(), 0604), 0);
  // Only a privileged run can give a file away: its owner is kept too.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(dir.file("real/PROD.COM").c_str(), 1234, 1235), 0);
  }
  ASSERT_EQ(symlink("real/PROD.COM", dir.file("LINK.COM").c_str()), 0);
  ASSERT_EQ(symlink("real/NEW.DAT", dir.file("DST.DAT").c_str()), 0);  // dangling
  ASSERT_EQ(symlink("real/PROD.COM", dir.file("REN.DAT").c_str()), 0);
  dir.write("SRC.DAT", "source");
  dir.write("A.DAT", "renamed");
  Ins f;
  f.header()
      .op("settext", {1, 1}).line("link.com").op("open", {1});
  f.literal_patch(0x10, "P");
  f.literal_patch(0x2000, "QQ");
  f.op("close")
      .op("settext", {2, 1}).line("DST.DAT").op("settext", {3, 1}).line("SRC.DAT").op("copy", {2, 3})
      .op("settext", {4, 1}).line("A.DAT").op("settext", {5, 1}).line("REN.DAT").op("rename", {4, 5})
      .print("done").op("exit");
  dir.write("T.INS", f.build());
  auto r = testsupport::run_program(qvinstall(), RunOptions{.args = {"t"}, .input = "x", .dir = dir.path()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.ends_with("done")) << r.out;

  struct stat st;
  ASSERT_EQ(lstat(dir.file("LINK.COM").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(dir.read("real/PROD.COM"), patched());
  ASSERT_EQ(stat(dir.file("real/PROD.COM").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 1235u);
  }
  ASSERT_EQ(lstat(dir.file("DST.DAT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(dir.read("DST.DAT"), "source");
  ASSERT_EQ(lstat(dir.file("REN.DAT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(dir.read("REN.DAT"), "renamed");
  EXPECT_EQ(entries(dir.file("real")), std::vector<std::string>{"PROD.COM"});
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"DST.DAT", "LINK.COM", "REN.DAT", "SRC.DAT", "T.INS", "real"}));
}

// A signal from outside between two patches: the file stays as it was
// opened.
TEST(DiskCommit, SignalBetweenTwoPatchesLeavesTheFileAsOpened) {
  ScratchDir dir;
  dir.write("PROD.COM", kProduct);
  Ins f;
  f.header().op("settext", {1, 1}).line("PROD.COM").op("open", {1});
  f.literal_patch(0x10, "P");
  f.print("PATCHED").op("pause");
  f.literal_patch(0x2000, "QQ");
  f.op("close").op("exit");
  dir.write("T.INS", f.build());
  testsupport::PtySession s(qvinstall(), RunOptions{.args = {"t"}, .dir = dir.path()});
  ASSERT_TRUE(s.wait_for("Type any key to continue... ")) << s.output();
  s.send("k");
  ASSERT_TRUE(s.wait_for("PATCHED")) << s.output();
  s.signal(SIGTERM);
  auto r = s.wait();
  EXPECT_EQ(r.term_signal, SIGTERM);
  EXPECT_EQ(dir.read("PROD.COM"), kProduct);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"PROD.COM", "T.INS"}));
}

}  // namespace
