// A record of what a run changes in its files, over another file system:
// before the first change to each file (a new file renamed over it, its
// removal, a rename) the file as it is then is kept open (a small one read
// whole), and at the end the files as they are then are compared with
// those, block by block. A name that is a symbolic link is taken as the
// link: its target is what is kept, backed up and reported, never the
// bytes of the file it names; bytes, mode and owner of a file come from the
// one entry opened, without following a link. With backups asked for, the original of every
// file that is about to be replaced or deleted is first copied beside it,
// under a hidden name, synced and only then given the name NAME.orig
// (NAME.orig.1, .2, ... when that name is taken) without replacing any
// entry, once per file and run: a backup is whole or not there at all. A
// backup that cannot be made stops the change, which then fails with the
// backup's name.
//
// Files change only by whole-file steps here (ProductFile and replace_file
// write a new file and rename it over the old one), so the bytes a file has
// when it is first touched are its bytes from before the run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/forwarding_files.h"

namespace qv {

// A run of differing bytes: the old and new bytes from OFFSET on. Past the
// end of the shorter file the run holds the longer one's bytes alone (a run
// of its own, even where the bytes before it differ too).
struct ByteRun {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> old_bytes, new_bytes;
  std::uint64_t size() const { return std::max(old_bytes.size(), new_bytes.size()); }
};

// A file's runs are listed in full while their bytes come to at most this
// many (a run counts the longer of its two sides); the run that would go
// past it and every run after it are only counted.
constexpr std::uint64_t kListedRunBytes = 65536;

// The runs past the bound: how many, and where the first and the last begin.
struct RunSummary {
  std::uint64_t count = 0;
  std::uint64_t first = 0, last = 0;
};

// One file the run changed.
struct FileChange {
  enum Kind { kCreated, kChanged, kDeleted };
  std::string name;  // host path, relative to the current directory when it lies there
  Kind kind = kChanged;
  bool bytes_known = true;  // its old and new bytes could be read
  std::uint64_t old_size = 0, new_size = 0;
  unsigned old_mode = 0, new_mode = 0;
  // Whose the file was before the run (known with its old size and mode).
  std::uint32_t old_uid = 0, old_gid = 0;
  std::vector<ByteRun> runs;  // (changed) the runs listed in full, by offset
  RunSummary more;            // the runs after them
  // A side that is a symbolic link: its target (its bytes, those of the
  // file it names, are never read; it has no size or mode here).
  std::string old_link, new_link;
  std::string copied_from;   // its bytes were copied from this file
  std::string renamed_from;  // it is this file, renamed
  std::string renamed_to;    // (deleted) it was renamed to this one
  std::string backup;        // where its original was kept
  // The CRC-32 of the whole file before the run and at its end (known with
  // its bytes), so that an undo can tell that a file is still as the run
  // left it and that its original has come back.
  std::uint32_t old_crc = 0, new_crc = 0;
  // How the file can be put back as it was before the run.
  enum Undo { kCannot, kFromRuns, kFromBackup, kFromRenamed, kRemove };
  Undo undo = kCannot;
};

// The runs of differing bytes of two files, as FileChange holds them.
class RunList {
 public:
  explicit RunList(std::uint64_t listed = kListedRunBytes) : room_(listed) {}
  // N bytes from OFFSET that differ: OLD_BYTES and NEW_BYTES (either may be
  // null, past the end of its file). They go on the run before them when
  // they follow it directly.
  void add(std::uint64_t offset, const std::uint8_t* old_bytes, const std::uint8_t* new_bytes, std::size_t n);
  // Ends the run under way, so that the next bytes start one of their own.
  void cut();
  // Whether a run of N bytes that starts now would be listed.
  bool lists(std::uint64_t n) const { return !counting_ && n <= room_; }
  // Ends the last run; the lists.
  void finish(std::vector<ByteRun>& runs, RunSummary& more);

 private:
  void count(std::uint64_t offset);

  std::vector<ByteRun> runs_;
  RunSummary more_;
  std::uint64_t room_;       // bytes that may still be listed
  bool counting_ = false;    // the bound is reached: runs are only counted
  bool open_ = false;        // a run is under way
  bool counted_ = false;     // ... and is one of the counted ones
  std::uint64_t start_ = 0, end_ = 0;
};
// The runs of A against B, as a RunList lists them (LISTED bytes of them at
// most; MORE, when given, learns of the rest).
std::vector<ByteRun> byte_runs(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                               std::uint64_t listed = ~std::uint64_t{0}, RunSummary* more = nullptr);

class ChangeLog final : public ForwardingFileSystem {
 public:
  ChangeLog(FileSystem& inner, bool backups) : ForwardingFileSystem(inner), backups_(backups) {}

  FileError create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) override;
  FileError rename(const std::string& from, const std::string& to) override;
  FileError remove(const std::string& path) override;
  void copied(const std::string& from, const std::string& to) override;

  // The files changed so far, by name.
  std::vector<FileChange> changes();

 private:
  // A file as it was when first touched: its bytes in memory when it is
  // small, otherwise the file itself kept open (its bytes stay readable
  // when a new file takes its name, or it is deleted).
  struct Snapshot {
    std::vector<std::uint8_t> bytes;
    std::unique_ptr<HostFile> file;
    FileError read_at(std::uint64_t at, std::uint8_t* buf, std::size_t n, std::size_t& got);
  };
  struct Original {
    std::string path;  // as first seen
    bool existed = false;
    FileError read_error;  // reading its bytes failed
    FileInfo info;         // of the one entry opened (a link: the link's)
    Snapshot bytes;
    std::string link;    // a symbolic link: its target
    std::string backup;  // host path of its backup, once made
  };
  // Where a file's bytes came from in this run.
  struct Origin {
    enum How { kNew, kCopy, kRename } how = kNew;
    std::string from;  // key
  };

  // One name for every path of a file: its directory resolved.
  std::string key_of(const std::string& path);
  std::string shown(const std::string& key);
  // The original of PATH, noted before its first change; fails when what
  // is there cannot be told (a stat that fails otherwise than for a name
  // that is not there).
  FileError touch(const std::string& path, Original*& original);
  FileError keep_backup(Original& original);
  // Fills C's sizes, modes, runs and checksums from O and the file at O's
  // path now.
  void compare(Original& o, FileChange& c);
  // How C can be undone, among ALL the changes.
  static FileChange::Undo undo_of(const FileChange& c, const std::vector<FileChange>& all);

  const bool backups_;
  std::map<std::string, Original> originals_;  // by key
  std::map<std::string, Origin> origins_;      // by key
  std::map<std::string, std::string> dirs_;    // resolved directories
};

// The report of a dry run for the console: per file what would happen to
// it, and for a changed file its runs of differing bytes (at most kTextRuns
// of them, each in at most kRunLines lines of 16 bytes, and a count of the
// rest).
constexpr int kRunLines = 4;
constexpr int kTextRuns = 16;
std::string report_text(const std::vector<FileChange>& changes);

// Where the names of a report lie: the run's current directory (where a
// name without a directory is) and every directory a drive of the run
// maps to, resolved.
struct RunPlaces {
  std::string directory = ".";
  std::vector<std::string> directories;
};
// The places of a run on FS: its current directory and the directories of
// drives A-P.
RunPlaces run_places(FileSystem& fs);

// The word the JSON report gives for U: "runs", "backup", "renamed",
// "remove", "no".
const char* undo_word(FileChange::Undo u);
// The word the JSON report gives for K: "created", "changed", "deleted".
const char* kind_word(FileChange::Kind k);

// S appended to OUT as a JSON string, between its quotes: each byte outside
// printable ASCII as the code point of the same number.
void json_string(std::string& out, const std::string& s);

// The version of the JSON report's form; an undo reads no other.
constexpr int kReportSchema = 2;

// The same as JSON (see docs/qvinstall.md, "Dry runs and reports"): the
// runs a FileChange lists, every byte of them, and the summary of the rest,
// each file's checksums and how it can be undone, and the run's PLACES.
std::string report_json(const std::vector<FileChange>& changes, bool dry_run, int status,
                        const RunPlaces& places = {});

}  // namespace qv
