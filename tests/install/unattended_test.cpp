// Runs nobody watches: the dry run's layer in memory over the files, the
// record of what a run changed and its backups, and
// the long options of the command line. On files in memory and a console in
// memory; the real program is tried in unattended_run_test.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/change_log.h"
#include "host/keys.h"
#include "host/memory_files.h"
#include "host/overlay_files.h"
#include "ins_machine.h"
#include "shell/options.h"
#include "support/ins_builder.h"
#include "support/process.h"

using qv::ChangeLog;
using qv::FileChange;
using qv::MemoryFileSystem;
using qv::OverlayFileSystem;
using testsupport::Ins;
using testsupport::pattern;
using testsupport::InsMachine;
using testsupport::set_text;

namespace {

const std::string kProduct = pattern(9000, 3);

// Texts: 1 PROD.COM, 2 DST.DAT, 3 SRC.DAT, 4 A.DAT, 5 B.DAT, 6 OLD.DAT.
void name_texts(InsMachine& im) {
  set_text(im, 1, "PROD.COM");
  set_text(im, 2, "DST.DAT");
  set_text(im, 3, "SRC.DAT");
  set_text(im, 4, "A.DAT");
  set_text(im, 5, "B.DAT");
  set_text(im, 6, "OLD.DAT");
}

void put_files(MemoryFileSystem& fs) {
  fs.put("PROD.COM", kProduct);
  fs.put("SRC.DAT", pattern(5000, 9));
  fs.put("A.DAT", "file a");
  fs.put("OLD.DAT", "old");
}

// Every kind of change: two patches and a close, the product opened again
// and read where it was patched and patched once more, a copy, a rename, a
// delete.
std::string every_change() {
  Ins f;
  f.header().op("open", {1});
  f.literal_patch(0x10, "P");
  f.literal_patch(0x2000, "QQ");
  f.op("close").op("open", {1}).op("fetch", {2, 0, 7}).word(0x2000).byte(0);
  f.literal_patch(0x11, "R");
  f.op("close").op("copy", {2, 3}).op("rename", {4, 5}).op("delete", {6}).op("exit");
  return f.build();
}

std::string patched_product() {
  std::string s = kProduct;
  s.replace(0x10, 2, "PR");
  s.replace(0x2000, 2, "QQ");
  return s;
}

// What a dry run holds: the disk (here a memory file system) is never
// changed, the program's own reads see every change, and the record tells
// each one, with the runs of bytes the real run then writes.
TEST(DryRun, ChangesStayInMemoryAndTheRunSeesThem) {
  MemoryFileSystem disk;
  put_files(disk);
  OverlayFileSystem overlay(disk);
  ChangeLog log(overlay, false);
  InsMachine im(every_change(), "", &log);
  name_texts(im);
  im.run();
  EXPECT_EQ(im.end(), 0) << im.out();
  EXPECT_EQ(im.m->num[7], 'Q' | 'Q' << 8) << "the reopened product reads its first patches";

  // Nothing below changed: no write, create, rename or remove reached it.
  EXPECT_EQ(disk.names(), (std::vector<std::string>{"A.DAT", "OLD.DAT", "PROD.COM", "SRC.DAT"}));
  EXPECT_EQ(disk.get("PROD.COM"), kProduct);
  for (auto op : {qv::FileOp::kCreate, qv::FileOp::kWrite, qv::FileOp::kRename,
                  qv::FileOp::kRemove, qv::FileOp::kSetMode})
    EXPECT_EQ(disk.calls(op), 0) << qv::file_op_name(op);

  // Above it, the files as the run left them.
  qv::Files seen(log);
  std::vector<std::uint8_t> bytes;
  ASSERT_FALSE(seen.read_ins("PROD.COM", bytes, 1 << 20));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), patched_product());
  ASSERT_FALSE(seen.read_ins("DST.DAT", bytes, 1 << 20));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), pattern(5000, 9));
  std::vector<std::string> names;
  EXPECT_FALSE(overlay.list(".", names));
  EXPECT_EQ(names, (std::vector<std::string>{"B.DAT", "DST.DAT", "PROD.COM", "SRC.DAT"}));

  // The same run for real, on a copy of the files: the record of the dry
  // run tells exactly what it does.
  MemoryFileSystem real;
  put_files(real);
  InsMachine again(every_change(), "", &real);
  name_texts(again);
  again.run();
  ASSERT_EQ(again.end(), 0);
  const std::vector<FileChange> changes = log.changes();
  ASSERT_EQ(changes.size(), 5u);
  EXPECT_EQ(changes[0].name, "A.DAT");
  EXPECT_EQ(changes[0].kind, FileChange::kDeleted);
  EXPECT_EQ(changes[0].renamed_to, "B.DAT");
  EXPECT_EQ(changes[1].name, "B.DAT");
  EXPECT_EQ(changes[1].kind, FileChange::kCreated);
  EXPECT_EQ(changes[1].renamed_from, "A.DAT");
  EXPECT_EQ(changes[2].name, "DST.DAT");
  EXPECT_EQ(changes[2].kind, FileChange::kCreated);
  EXPECT_EQ(changes[2].copied_from, "SRC.DAT");
  EXPECT_EQ(changes[3].name, "OLD.DAT");
  EXPECT_EQ(changes[3].kind, FileChange::kDeleted);
  EXPECT_TRUE(changes[3].renamed_to.empty());
  EXPECT_EQ(changes[4].name, "PROD.COM");
  EXPECT_EQ(changes[4].kind, FileChange::kChanged);
  for (const FileChange& c : changes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.new_size, real.get(c.name).value_or("").size());
  }
  const std::vector<qv::ByteRun>& runs = changes[4].runs;
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].offset, 0x10u);
  EXPECT_EQ(std::string(runs[0].new_bytes.begin(), runs[0].new_bytes.end()), "PR");
  EXPECT_EQ(runs[1].offset, 0x2000u);
}

TEST(DryRun, ByteRunsSplitAtEqualBytesAndTellAChangedSize) {
  using V = std::vector<std::uint8_t>;
  struct Case {
    const char* what;
    V a, b;
    std::vector<std::pair<std::uint64_t, std::pair<V, V>>> runs;
  } cases[] = {
      {"equal", {1, 2, 3}, {1, 2, 3}, {}},
      {"two runs", {1, 2, 3, 4, 5}, {9, 9, 3, 4, 8}, {{0, {{1, 2}, {9, 9}}}, {4, {{5}, {8}}}}},
      {"grown", {1, 2}, {1, 2, 0, 7}, {{2, {{}, {0, 7}}}}},
      {"cut", {1, 2, 3}, {5}, {{0, {{1}, {5}}}, {1, {{2, 3}, {}}}}},
      {"from nothing", {}, {4}, {{0, {{}, {4}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto runs = qv::byte_runs(c.a, c.b);
    ASSERT_EQ(runs.size(), c.runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].offset, c.runs[i].first);
      EXPECT_EQ(runs[i].old_bytes, c.runs[i].second.first);
      EXPECT_EQ(runs[i].new_bytes, c.runs[i].second.second);
    }
  }
}

// Runs are listed while their bytes stay within the bound; the run that
// would go past it and every one after it are only counted, with where the
// first and the last of them begin. A run that goes on over the edge of a
// block of the comparison is one run.
TEST(DryRun, RunsPastTheBoundAreCounted) {
  using V = std::vector<std::uint8_t>;
  const V a = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    V b;
    std::vector<std::uint64_t> listed;  // offsets
    qv::RunSummary more;
  } cases[] = {
      {"all within", {1, 1, 0, 2, 2, 0, 0, 0, 0, 0}, {0, 3}, {}},
      {"the next one past it", {1, 1, 0, 2, 2, 0, 3, 0, 0, 0}, {0, 3}, {1, 6, 6}},
      {"one across it, a small one after", {1, 0, 2, 2, 2, 2, 0, 3, 0, 0}, {0}, {2, 2, 7}},
      {"a longer file's bytes", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 5, 5, 5}, {0}, {1, 10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qv::RunSummary more;
    const auto runs = qv::byte_runs(a, c.b, 4, &more);
    std::vector<std::uint64_t> offsets;
    for (const auto& r : runs) offsets.push_back(r.offset);
    EXPECT_EQ(offsets, c.listed);
    EXPECT_EQ(more.count, c.more.count);
    EXPECT_EQ(more.first, c.more.first);
    EXPECT_EQ(more.last, c.more.last);
  }
  V big(200000, 7), other = big;
  for (std::size_t i = 65530; i < 65550; ++i) other[i] = 8;
  const auto runs = qv::byte_runs(big, other);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].offset, 65530u);
  EXPECT_EQ(runs[0].new_bytes, V(20, 8));
}

// The console's report keeps a long run to a few lines and counts the
// rest; the JSON one holds every byte, and names as escaped bytes.
TEST(DryRun, ReportsAsTextAndJson) {
  FileChange c;
  c.name = "P\"\x82.COM";
  c.kind = FileChange::kChanged;
  c.old_size = c.new_size = 200;
  c.runs = {qv::ByteRun{0x10, std::vector<std::uint8_t>(100, 0x20), std::vector<std::uint8_t>(100, 0x41)}};
  c.old_mode = c.new_mode = 0644;
  FileChange gone;
  gone.name = "OLD.DAT";
  gone.kind = FileChange::kDeleted;
  gone.old_size = 2;
  gone.old_mode = 0600;
  const std::string text = qv::report_text({c, gone});
  EXPECT_NE(text.find("\n\nDry run: no file was changed. The run would have made these changes:\n"), std::string::npos);
  EXPECT_NE(text.find("  00000010  old 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20  |                |\n"
                      "            new 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41  |AAAAAAAAAAAAAAAA|\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  00000040  old"), std::string::npos);
  EXPECT_EQ(text.find("  00000050  old"), std::string::npos) << "four lines a run";
  EXPECT_NE(text.find("  ... and 36 bytes more in this run\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nOLD.DAT: would be deleted\n"), std::string::npos);
  EXPECT_EQ(qv::report_text({}), "\n\nDry run: no file was changed. The run would have changed no file.\n");

  // Beside the bytes their characters: the PC's own as they stand (a UTF-8
  // terminal shows 82h as its shape, an e acute), a dot for a control byte.
  FileChange owner;
  owner.name = "OWNER.DAT";
  owner.kind = FileChange::kChanged;
  const std::string was = "Owner: Joe Bloggs", now = "Owner: Jos\x82\x1b Bl";
  owner.old_size = was.size();
  owner.new_size = now.size();
  owner.runs = qv::byte_runs(std::vector<std::uint8_t>(was.begin(), was.end()), std::vector<std::uint8_t>(now.begin(), now.end()));
  owner.old_mode = owner.new_mode = 0644;
  EXPECT_NE(qv::report_text({owner}).find("  size 17 bytes -> 15 bytes\n"
                                          "  00000009  old 65 20 42 6C 6F 67                                |e Blog|\n"
                                          "            new 73 82 1B 20 42 6C                                |s\x82. Bl|\n"),
            std::string::npos)
      << qv::report_text({owner});

  const std::string json = qv::report_json({c, gone}, true, 3);
  EXPECT_EQ(json.rfind("{\n  \"schema\": 2,\n  \"dry_run\": true,\n  \"exit_status\": 3,\n  \"directory\": \".\",\n"
                       "  \"directories\": [],\n  \"files\": [\n",
                       0),
            0u)
      << json;
  std::string old_hex, new_hex;
  for (int i = 0; i < 100; ++i) {
    old_hex += "20";
    new_hex += "41";
  }
  EXPECT_NE(json.find("{\"name\": \"P\\\"\\u0082.COM\", \"change\": \"changed\", \"old_size\": 200, "
                      "\"old_mode\": \"0644\", \"old_uid\": 0, \"old_gid\": 0, \"new_size\": 200, \"new_mode\": \"0644\", \"old_crc32\": \"00000000\", "
                      "\"new_crc32\": \"00000000\", \"undo\": \"no\", \"runs\": "
                      "[{\"offset\": \"00000010\", \"old\": \"" +
                      old_hex + "\", \"new\": \"" + new_hex + "\"}]},\n"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"name\": \"OLD.DAT\", \"change\": \"deleted\", \"old_size\": 2, \"old_mode\": \"0600\", "
                      "\"old_uid\": 0, \"old_gid\": 0, \"old_crc32\": \"00000000\", \"undo\": \"no\"}\n  ]\n}\n"),
            std::string::npos)
      << json;
  EXPECT_EQ(qv::report_json({}, false, 0, {"/run", {"/run", "/mnt/b"}}),
            "{\n  \"schema\": 2,\n  \"dry_run\": false,\n  \"exit_status\": 0,\n  \"directory\": \"/run\",\n"
            "  \"directories\": [\"/run\", \"/mnt/b\"],\n  \"files\": []\n}\n");

  // Many runs: the console's shows the first ones and counts the rest, the
  // JSON one lists what the record lists and sums up the runs past its bound.
  FileChange many;
  many.name = "BIG.DAT";
  many.old_size = many.new_size = 1000;
  for (std::uint64_t at = 0; at < 20 * 8; at += 8) many.runs.push_back(qv::ByteRun{at, {1}, {2}});
  many.more = {5, 0x200, 0x300};
  const std::string big_text = qv::report_text({many});
  EXPECT_NE(big_text.find("  00000078  old 01                                               |.|\n"), std::string::npos)
      << big_text;
  EXPECT_EQ(big_text.find("  00000080  old"), std::string::npos) << "16 runs shown";
  EXPECT_TRUE(big_text.ends_with("\n  ... and 9 more runs, from 00000080 to 00000300\n")) << big_text;
  EXPECT_NE(qv::report_json({many}, false, 0).find("{\"offset\": \"00000098\", \"old\": \"01\", \"new\": \"02\"}], "
                                                   "\"more_runs\": {\"count\": 5, \"first_offset\": \"00000200\", "
                                                   "\"last_offset\": \"00000300\"}}"),
            std::string::npos);
}

// Two changes to one file in one run: the backup is made before the first
// and holds the original; the second leaves it. A backup of an earlier
// run is kept, the next free number taken.
TEST(Backup, KeepsTheFirstOriginalOnceAndNeverOverwrites) {
  Ins f;
  f.header().op("open", {1});
  f.literal_patch(0x10, "P");
  f.op("close").op("open", {1});
  f.literal_patch(0x11, "R");
  f.op("close").op("delete", {6}).op("copy", {2, 3}).op("exit");
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "a backup of an earlier run there" : "no backup there");
    MemoryFileSystem fs;
    put_files(fs);
    if (earlier) fs.put("PROD.COM.orig", "earlier run");
    ChangeLog log(fs, true);
    InsMachine im(f.build(), "", &log);
    name_texts(im);
    im.run();
    EXPECT_EQ(im.end(), 0) << im.out();
    const std::string first = earlier ? "PROD.COM.orig.1" : "PROD.COM.orig";
    EXPECT_EQ(fs.get(first), kProduct);
    EXPECT_EQ(fs.mode_of(first), 0644u);
    if (earlier) {
      EXPECT_EQ(fs.get("PROD.COM.orig"), "earlier run");
    }
    EXPECT_FALSE(fs.exists(earlier ? "PROD.COM.orig.2" : "PROD.COM.orig.1"));
    EXPECT_EQ(fs.get("PROD.COM").value_or("").substr(0x10, 2), "PR");
    // A deleted file is kept too; a new file has no original.
    EXPECT_EQ(fs.get("OLD.DAT.orig"), "old");
    EXPECT_FALSE(fs.exists("DST.DAT.orig"));
    const auto changes = log.changes();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[2].backup, first);
  }
}

// A backup that cannot be made stops the change: the file stays as it was,
// and the failure is told as a write's.
TEST(Backup, ABackupThatFailsLeavesTheFileAsItWas) {
  Ins f;
  f.header().op("open", {1});
  f.literal_patch(0x10, "P");
  f.op("close").op("exit");
  MemoryFileSystem fs;
  put_files(fs);
  ChangeLog log(fs, true);
  fs.full_after(kProduct.size() + 10);  // room for the new copy, not for the backup as well
  InsMachine im(f.build(), "", &log);
  name_texts(im);
  im.run();
  EXPECT_EQ(im.end(), 1);
  EXPECT_NE(im.out().find("Cannot write PROD.COM.orig: No space left on device\n"), std::string::npos) << im.out();
  EXPECT_EQ(fs.get("PROD.COM"), kProduct);
  EXPECT_EQ(fs.names(), (std::vector<std::string>{"A.DAT", "OLD.DAT", "PROD.COM", "SRC.DAT"}));
}

// A changed file that cannot be read at the end is told so, with no sizes
// and no runs made up.
TEST(DryRun, AFileThatCannotBeReadIsToldNotCompared) {
  Ins f;
  f.header().op("open", {1});
  f.literal_patch(0x10, "P");
  f.op("close").op("exit");
  MemoryFileSystem fs;
  put_files(fs);
  ChangeLog log(fs, false);
  InsMachine im(f.build(), "", &log);
  name_texts(im);
  im.run();
  ASSERT_EQ(im.end(), 0);
  fs.fail(qv::FileOp::kRead, 1);
  const auto changes = log.changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_FALSE(changes[0].bytes_known);
  EXPECT_NE(qv::report_text(changes).find("\nPROD.COM: would be changed\n  its bytes cannot be read\n"), std::string::npos);
  EXPECT_NE(qv::report_json(changes, false, 0).find("{\"name\": \"PROD.COM\", \"change\": \"changed\", \"undo\": \"no\"}"),
            std::string::npos);
}

TEST(CommandLine, LongOptionsAreTakenOutWhereverTheyStand) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> words;
    bool dry_run, backup, help, version;
    std::string report, record, error;
  } cases[] = {
      {"none", {"qvdemo", "-trace"}, {"qvdemo", "-trace"}, false, false, false, false, "", "", ""},
      {"first", {"--dry-run", "qvdemo", "-patch"}, {"qvdemo", "-patch"}, true, false, false, false, "", "", ""},
      {"between the old options", {"qvdemo", "-debug", "--backup", "-trace", "--report", "r.json"},
       {"qvdemo", "-debug", "-trace"}, false, true, false, false, "r.json", "", ""},
      {"FILE joined, FILE with a blank", {"--record=keys file", "--report", "a b", "b:x"}, {"b:x"}, false, false,
       false, false, "a b", "keys file", ""},
      {"a FILE that looks like an option", {"--record", "--dry-run", "x"}, {"x"}, false, false, false, false, "",
       "--dry-run", ""},
      {"words split at blanks as before", {"abc -trace\t-debug", "--dry-run"}, {"abc", "-trace", "-debug"}, true,
       false, false, false, "", "", ""},
      {"--help anywhere", {"qvdemo", "--help"}, {"qvdemo"}, false, false, true, false, "", "", ""},
      {"--version anywhere", {"--version", "-debug"}, {"-debug"}, false, false, false, true, "", "", ""},
      {"--help as the only word of one argument", {" --help"}, {}, false, false, true, false, "", "", ""},
      {"options among the words of one argument", {"qvdemo --report r.json -trace --dry-run"}, {"qvdemo", "-trace"},
       true, false, false, false, "r.json", "", ""},
      {"-- ends the long options", {"--dry-run", "--", "--x", "a --backup"}, {"--x", "a", "--backup"}, true, false,
       false, false, "", "", ""},
      {"-- among words", {"a -- --backup", "b"}, {"a", "--backup", "b"}, false, false, false, false, "", "", ""},
      {"no product name", {"--dry-run"}, {}, true, false, false, false, "", "", ""},
      {"an unknown option", {"qvdemo", "--dryrun"}, {}, false, false, false, false, "", "", "unknown option --dryrun"},
      {"an option with a value it takes none", {"--backup=yes"}, {}, false, false, false, false, "", "",
       "unknown option --backup=yes"},
      {"FILE missing", {"qvdemo", "--report"}, {}, false, false, false, false, "", "", "option --report needs a FILE"},
      {"FILE empty", {"--record="}, {}, false, false, false, false, "", "", "option --record needs a FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qv::CommandLine cl = qv::parse_command_line(c.args);
    EXPECT_EQ(cl.error, c.error);
    if (!c.error.empty()) continue;
    EXPECT_EQ(cl.words, c.words);
    EXPECT_EQ(cl.dry_run, c.dry_run);
    EXPECT_EQ(cl.backup, c.backup);
    EXPECT_EQ(cl.help, c.help);
    EXPECT_EQ(cl.version, c.version);
    EXPECT_EQ(cl.report, c.report);
    EXPECT_EQ(cl.record, c.record);
  }
}

// --answers takes a FILE as --record does; --force stands alone.
TEST(CommandLine, AnswersTakeAFileAndForceStandsAlone) {
  qv::CommandLine cl = qv::parse_command_line({"--answers=my answers", "qvdemo --force"});
  EXPECT_EQ(cl.error, "");
  EXPECT_EQ(cl.answers, "my answers");
  EXPECT_TRUE(cl.force);
  EXPECT_EQ(cl.words, std::vector<std::string>{"qvdemo"});
  EXPECT_EQ(qv::parse_command_line({"qvdemo", "--answers"}).error, "option --answers needs a FILE");
  EXPECT_EQ(qv::parse_command_line({"--undo=r.json", "--dry-run"}).undo, "r.json");
}

// -C DIR and --directory=DIR are taken out like the long options; a
// product named by a path leaves its directory to be entered and its name
// to the old rules.
TEST(CommandLine, DirectoriesAndAProductsPath) {
  qv::CommandLine cl = qv::parse_command_line({"-C", "a b", "x/y/Q.INS", "--directory", "c", "-debug junk -C d"});
  EXPECT_EQ(cl.error, "");
  EXPECT_EQ(cl.directories, (std::vector<std::string>{"a b", "c", "d"}));
  EXPECT_EQ(cl.product_dir, "x/y");
  EXPECT_EQ(cl.words, (std::vector<std::string>{"Q.INS", "-debug", "junk"}));
  EXPECT_EQ(qv::parse_command_line({"/Q"}).product_dir, "/");
  cl = qv::parse_command_line({"dir/"});
  EXPECT_EQ(cl.product_dir, "dir");
  EXPECT_EQ(cl.words, std::vector<std::string>{""});
  EXPECT_EQ(qv::parse_command_line({"--directory="}).error, "option --directory needs a DIR");
}

}  // namespace
