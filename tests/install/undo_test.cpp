// --undo on files in memory: a run's report read back and every file put
// back as it was before the run, byte for byte and mode for mode; refused,
// with nothing changed, when a file changed since or the report is not
// sound; all or nothing whatever operation fails. The real program is tried
// in unattended_run_test.cpp.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/change_log.h"
#include "host/forwarding_files.h"
#include "host/memory_files.h"
#include "ins_machine.h"
#include "support/ins_builder.h"
#include "undo/report.h"
#include "undo/undo.h"

using qv::ChangeLog;
using qv::MemoryFileSystem;
using testsupport::Ins;
using testsupport::InsMachine;
using testsupport::set_text;

namespace {

// Every file, its bytes and mode, as a map.
using Files = std::map<std::string, std::pair<std::string, unsigned>>;

Files files_of(const MemoryFileSystem& fs) {
  Files out;
  for (const std::string& n : fs.names()) out[n] = {*fs.get(n), fs.mode_of(n)};
  return out;
}

Files without_backups(Files f) {
  std::erase_if(f, [](const auto& e) { return e.first.find(".orig") != std::string::npos; });
  return f;
}

// A run that patches the product file, copies over a file and to a new
// one, deletes one and renames one over another: its files before and
// after, and its report.
struct RunDone {
  Files before, after;
  std::string report;
};

// SETID: set-id bits every file has before the run.
RunDone run(bool backups, const std::string& product = std::string(300, '.'), unsigned setid = 0) {
  MemoryFileSystem fs;
  fs.put("PROD.COM", product, 0640 | setid);
  fs.put("SRC.DAT", "source bytes", 0644 | setid);
  fs.put("DST.DAT", "old destination", 0600 | setid);
  fs.put("OLD.DAT", "old", 0644 | setid);
  fs.put("A.DAT", "a's bytes", 0644 | setid);
  fs.put("B.DAT", "b, renamed over", 0644 | setid);
  RunDone r;
  r.before = files_of(fs);
  Ins f;
  f.header().op("open", {1});
  for (int at = 0x10; at < 0x10 + 40; at += 8) f.op("patch", {0}).word(static_cast<std::uint16_t>(at)).bytes({2, 1, 2, 'P', 'Q'});
  f.op("close").op("copy", {2, 3}).op("copy", {6, 3}).op("delete", {4}).op("rename", {5, 7}).op("exit");
  ChangeLog log(fs, backups);
  InsMachine im(f.build(), "", &log);
  for (auto [v, name] : {std::pair{1, "PROD.COM"}, {2, "DST.DAT"}, {3, "SRC.DAT"}, {4, "OLD.DAT"}, {5, "A.DAT"},
                         {6, "NEW.DAT"}, {7, "B.DAT"}})
    set_text(im, v, name);
  im.run();
  EXPECT_EQ(im.end(), 0) << im.out();
  r.after = files_of(fs);
  r.report = qv::report_json(log.changes(), false, 0, qv::run_places(fs));
  return r;
}

void put(MemoryFileSystem& fs, const Files& files) {
  for (const auto& [name, f] : files) fs.put(name, f.first, f.second);
}

struct Undone {
  int status = -1;
  std::vector<std::string> said;
};

Undone undo(qv::FileSystem& fs, const std::string& report, qv::UndoOptions options = {}) {
  qv::RunReport parsed;
  std::string error;
  Undone u;
  if (!qv::parse_report(report, parsed, error)) {
    u.said.push_back("refused: " + error);
    return u;
  }
  u.status = qv::undo_run(fs, parsed, options, [&](const std::string& line) { u.said.push_back(line); });
  return u;
}

// With backups, every file comes back as it was: the changed ones (the
// product file, a copy's destination, a file renamed over) from the runs
// of the report, a new copy removed, the deleted file from its backup, the
// renamed one from where it went.
TEST(Undo, EveryFileComesBackAsItWasBeforeTheRun) {
  const RunDone r = run(true);
  ASSERT_NE(without_backups(r.after), r.before);
  MemoryFileSystem fs;
    put(fs, r.after);
  const Undone u = undo(fs, r.report);
  EXPECT_EQ(u.status, 0);
  EXPECT_EQ(without_backups(files_of(fs)), r.before);
  EXPECT_EQ(u.said, (std::vector<std::string>{
                        "A.DAT: put back from B.DAT (the run had renamed it)",
                        "B.DAT: put back as it was before the run",
                        "DST.DAT: put back as it was before the run",
                        "NEW.DAT: removed (the run had made it)",
                        "OLD.DAT: put back from OLD.DAT.orig",
                        "PROD.COM: put back as it was before the run",
                    }));
  // Once undone, the report no longer fits the files.
  EXPECT_EQ(undo(fs, r.report).status, 1);
  EXPECT_EQ(without_backups(files_of(fs)), r.before);
}

// Without backups a deleted file cannot come back: nothing is changed, the
// refusal named; --force undoes the rest; a dry run tells and changes
// nothing.
TEST(Undo, WhatCannotBeUndoneStopsItAllUnlessForced) {
  const RunDone r = run(false);
  MemoryFileSystem fs;
    put(fs, r.after);
  const std::string refused = "OLD.DAT: cannot be undone: the run kept no backup of it (--backup keeps one)";
  Undone u = undo(fs, r.report, {.dry_run = true});
  EXPECT_EQ(u.status, 1);
  EXPECT_EQ(u.said.size(), 6u);
  EXPECT_EQ(u.said[0], "A.DAT: would be put back from B.DAT (the run renamed it)");
  EXPECT_EQ(files_of(fs), r.after);
  u = undo(fs, r.report);
  EXPECT_EQ(u.status, 1);
  EXPECT_EQ(u.said, (std::vector<std::string>{refused, "Nothing was changed."}));
  EXPECT_EQ(files_of(fs), r.after);
  u = undo(fs, r.report, {.force = true});
  EXPECT_EQ(u.status, 1);
  Files expected = r.before;
  expected.erase("OLD.DAT");
  EXPECT_EQ(files_of(fs), expected);
  EXPECT_EQ(u.said.back(), refused);
}

// A file changed since the run, or a backup changed, stops the undo before
// anything changes.
TEST(Undo, AFileChangedSinceTheRunChangesNothing) {
  const RunDone r = run(true);
  for (const char* changed : {"PROD.COM", "NEW.DAT", "OLD.DAT.orig"}) {
    SCOPED_TRACE(changed);
    Files now = r.after;
    now[changed].first += "x";
    MemoryFileSystem fs;
    put(fs, now);
    const Undone u = undo(fs, r.report);
    EXPECT_EQ(u.status, 1);
    EXPECT_EQ(files_of(fs), now);
    EXPECT_EQ(u.said.back(), "Nothing was changed.");
  }
  Files back = r.after;
  back["OLD.DAT"] = {"made again", 0644};
  MemoryFileSystem fs;
    put(fs, back);
  EXPECT_EQ(undo(fs, r.report).said.front(), "OLD.DAT: cannot be undone: there is a file of that name again");
}

// Every call of every operation the undo makes failing in turn: the files
// are all as the run left them or all as before it; of the undo's own
// files only a copy it could not remove at the very end is left, and told.
TEST(Undo, AFailureAnywhereLeavesAllOrNothing) {
  const RunDone r = run(true);
  int calls[qv::kFileOps] = {};
  {
    MemoryFileSystem fs;
    put(fs, r.after);
    ASSERT_EQ(undo(fs, r.report).status, 0);
    for (int op = 0; op < qv::kFileOps; ++op) calls[op] = fs.calls(static_cast<qv::FileOp>(op));
  }
  int failed = 0;
  for (int op = 0; op < qv::kFileOps; ++op) {
    for (int n = 1; n <= calls[op]; ++n) {
      SCOPED_TRACE(testing::Message() << qv::file_op_name(static_cast<qv::FileOp>(op)) << " call " << n);
      MemoryFileSystem fs;
    put(fs, r.after);
      fs.fail(static_cast<qv::FileOp>(op), n, EIO);
      const Undone u = undo(fs, r.report);
      Files now = files_of(fs);
      if (u.status == 0) {
        for (const std::string& line : u.said) {
          const std::size_t at = line.find("is left as ");
          if (at != std::string::npos) now.erase(line.substr(at + 11, line.find(':', at) - at - 11));
        }
        EXPECT_EQ(without_backups(now), r.before);
      } else {
        ++failed;
        EXPECT_EQ(now, r.after) << u.said.back();
      }
    }
  }
  EXPECT_GT(failed, 0);
}

// A change past the runs the report lists is undone only from a backup.
TEST(Undo, RunsThatAreOnlySummedUpNeedABackup) {
  std::string big(qv::kListedRunBytes * 3, '.');
  Ins f;
  f.header().op("settext", {1, 1}).line("BIG.DAT").op("settext", {2, 1}).line("SRC.DAT").op("copy", {1, 2}).op("exit");
  for (bool backups : {false, true}) {
    SCOPED_TRACE(backups ? "backup" : "no backup");
    MemoryFileSystem fs;
    fs.put("BIG.DAT", big);
    fs.put("SRC.DAT", std::string(big.size(), 'x'));
    const Files before = files_of(fs);
    ChangeLog log(fs, backups);
    InsMachine im(f.build(), "", &log);
    im.run();
    ASSERT_EQ(im.end(), 0);
    const auto changes = log.changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_GT(changes[0].more.count + changes[0].runs.size(), 0u);
    const std::string report = qv::report_json(changes, false, 0, qv::run_places(fs));
    const Undone u = undo(fs, report);
    EXPECT_EQ(u.status, backups ? 0 : 1);
    if (backups) {
      EXPECT_EQ(without_backups(files_of(fs)), before);
    } else {
      EXPECT_EQ(u.said.front(), "BIG.DAT: cannot be undone: the report sums up its runs and names no backup");
    }
  }
}

// Another program at work in the directory while the undo puts files in
// place: told of every rename just before it is made.
class RenameHook : public qv::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::function<void(const std::string& from, const std::string& to)> before;

  qv::FileError rename(const std::string& from, const std::string& to) override {
    if (before) before(from, to);
    return ForwardingFileSystem::rename(from, to);
  }
  qv::FileError rename_new(const std::string& from, const std::string& to) override {
    if (before) before(from, to);
    return ForwardingFileSystem::rename_new(from, to);
  }
};

bool hidden(const std::string& path) { return qv::base_of(path)[0] == '.'; }

// Each time, in turn, that the undo is about to give one of the run's
// names a file, another program makes a file of that name first; each
// time that it is about to put aside the run's file of a name, another
// program has just put another file there. Neither file is ever replaced
// or removed: the undo stops, puts back what it did and says why; a run's
// file that cannot take its name again (the other file has it) stays under
// its hidden name, told.
TEST(Undo, AFileMadeOrSwappedInMeanwhileIsNeverLost) {
  const RunDone r = run(true);
  for (const bool swap : {false, true}) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << (swap ? "swapped before put aside " : "made before a rename ") << nth);
      MemoryFileSystem mem;
      put(mem, r.after);
      RenameHook fs(mem);
      int seen = 0;
      std::string name;  // the name the other program used
      fs.before = [&](const std::string& from, const std::string& to) {
        if (swap ? hidden(from) || !hidden(to) : hidden(to)) return;
        if (++seen != nth) return;
        name = qv::base_of(swap ? from : to);
        if (swap || !mem.exists(name)) mem.put(name, "another program's");
      };
      const Undone u = undo(fs, r.report);
      if (seen < nth) break;
      ASSERT_FALSE(name.empty());
      EXPECT_EQ(u.status, 1);
      Files expected = r.after;
      if (!swap && expected.count(name)) expected["." + name + ".qvundo"] = expected[name];
      expected[name] = {"another program's", 0644};
      EXPECT_EQ(files_of(mem), expected);
      const std::string why = swap ? ": another file took its name during the undo: not undone"
                                   : ": a file of that name was made during the undo: not undone";
      EXPECT_NE(std::find(u.said.begin(), u.said.end(), name + why), u.said.end()) << u.said.back();
    }
  }
}

// Set-id bits come back on a file whose own bytes, or whose backup, belong
// with them; never from a report alone. Files and backups the undo copies
// from must be this user's or the recorded owner's.
TEST(Undo, SetIdBitsAndOwnersAreTakenFromTheFilesNotTheReport) {
  {
    SCOPED_TRACE("a run on set-id files");
    const RunDone r = run(true, std::string(300, '.'), 06000);
    MemoryFileSystem fs;
    put(fs, r.after);
    ASSERT_EQ(undo(fs, r.report).status, 0);
    EXPECT_EQ(without_backups(files_of(fs)), r.before);
  }
  {
    SCOPED_TRACE("a report that gives set-id bits no file had");
    const RunDone r = run(true);
    std::string forged = r.report;
    for (std::size_t at; (at = forged.find("\"old_mode\": \"0")) != std::string::npos;) forged[at + 13] = '6';
    MemoryFileSystem fs;
    put(fs, r.after);
    const Undone u = undo(fs, forged);
    EXPECT_EQ(u.status, 0);
    Files expected = r.before;
    // The deleted file comes back from its backup, which stands for it.
    expected["OLD.DAT"].second |= 06000;
    EXPECT_EQ(without_backups(files_of(fs)), expected);
    EXPECT_EQ(u.said[0], "A.DAT: put back from B.DAT (the run had renamed it) (without its set-id bits: only the report says it had them)");
    EXPECT_EQ(u.said[4], "OLD.DAT: put back from OLD.DAT.orig");
  }
  // Whose the files are that the old bytes come from, acting as root
  // (user 0, who owned every file before the run) or as user 1000.
  const RunDone r = run(true, std::string(300, '.'), 06000);
  const struct {
    std::uint32_t user;
    const char* file;
    std::uint32_t owner;
    const char* refused;  // nullptr: undone
    unsigned old_dat_mode;
  } cases[] = {
      {0, "OLD.DAT.orig", 7, "OLD.DAT: cannot be undone: its backup OLD.DAT.orig belongs to another user", 0},
      {0, "B.DAT", 7, "A.DAT: cannot be undone: B.DAT, which the run renamed it to, belongs to another user", 0},
      {1000, "OLD.DAT.orig", 1000, nullptr, 06644},
      // The recorded owner's backup, given back as this user's file: not
      // as a set-id program of another user's bytes.
      {1000, "OLD.DAT.orig", 0, nullptr, 0644},
      {1000, "OLD.DAT.orig", 7, "OLD.DAT: cannot be undone: its backup OLD.DAT.orig belongs to another user", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "user " << c.user << ", " << c.file << " of " << c.owner);
    MemoryFileSystem fs;
    fs.act_as(c.user, c.user);
    put(fs, r.after);
    fs.give(c.file, c.owner, c.owner);
    const Files now = files_of(fs);
    const Undone u = undo(fs, r.report);
    if (c.refused) {
      EXPECT_EQ(u.status, 1);
      EXPECT_EQ(u.said, (std::vector<std::string>{c.refused, "Nothing was changed."}));
      EXPECT_EQ(files_of(fs), now);
    } else {
      EXPECT_EQ(u.status, 0) << u.said.back();
      EXPECT_EQ(*fs.get("OLD.DAT"), "old");
      EXPECT_EQ(fs.mode_of("OLD.DAT"), c.old_dat_mode);
    }
  }
}

// Only a report that this user or root wrote, and that no other user may
// write, is read.
TEST(UndoReport, OnlyAReportOfThisUserOrRootIsRead) {
  const struct {
    std::uint32_t user, owner;
    unsigned mode;
    const char* refused;  // "": read
  } cases[] = {
      {1000, 1000, 0644, ""},
      {1000, 1000, 0664, ""},
      {1000, 0, 0644, ""},
      {0, 1000, 0644, "a report of another user (1000), which only that user may undo"},
      {1000, 2000, 0644, "a report of another user (2000), which only that user may undo"},
      {1000, 1000, 0646, "a report that any user may write, which is not undone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "user " << c.user << ", report of " << c.owner << " mode " << std::oct << c.mode);
    MemoryFileSystem fs;
    fs.act_as(c.user, c.user);
    fs.put("r.json", "{}", c.mode);
    fs.give("r.json", c.owner, c.owner);
    std::string text, refused;
    EXPECT_FALSE(qv::read_report(fs, "./r.json", text, refused));
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(text, refused.empty() ? "{}" : "");
  }
}

// A report that is not valid JSON, not of the known schema, or not a sound
// record of a run is refused with the reason before anything is looked at.
TEST(UndoReport, AnUnsoundReportIsRefusedWithItsReason) {
  const std::string good = run(true).report;
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const std::size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  const struct {
    std::string report;
    std::string error;
  } cases[] = {
      {"", "not valid JSON at byte 0: the text ends"},
      {good.substr(0, good.size() / 2), ""},
      {"{\"files\": []}", "a report without a schema version, which no program that undoes reads"},
      {with("\"schema\": 2", "\"schema\": 1"), "schema 1 is not one this program reads (it reads 2)"},
      {with("\"name\": \"OLD.DAT\"", "\"name\": \"../OLD.DAT\""), "\"../OLD.DAT\" is no name the run could give"},
      {with("\"name\": \"OLD.DAT\"", "\"name\": \"/etc/passwd\""), "/etc/passwd lies outside the directories of the run"},
      {with("\"backup\": \"OLD.DAT.orig\"", "\"backup\": \"/tmp/x\""), "/tmp/x lies outside the directories of the run"},
      {with("\"backup\": \"OLD.DAT.orig\"", "\"backup\": \"SRC.DAT\""), "OLD.DAT: its backup SRC.DAT is not named as one of its backups"},
      {with("\"offset\": \"00000010\"", "\"offset\": \"FFFFFFFF\""), "PROD.COM: a run that does not fit the file"},
      {with("\"undo\": \"runs\"", "\"undo\": \"magic\""), "undo \"magic\" is no way to undo"},
      {with("\"change\": \"changed\"", "\"change\": \"moved\""), "change \"moved\" is no change"},
      {with("\"old_uid\": 0", "\"old_uid\": 4294967295"), "owner 4294967295 is no user or group"},
      {with("\"name\": \"OLD.DAT\"", "\"name\": \"OLD\\u0100\""), "not valid JSON"},
      {std::string(100, '[') + std::string(100, ']'), "not valid JSON at byte 17: nested too deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report.substr(0, 60));
    qv::RunReport r;
    std::string error;
    EXPECT_FALSE(qv::parse_report(c.report, r, error));
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
  }
  qv::RunReport r;
  std::string error;
  EXPECT_TRUE(qv::parse_report(good, r, error)) << error;
  EXPECT_EQ(r.files.size(), 6u);
}

}  // namespace
