// A record of what a run changes in its files, over another file system:
// before the first change to each file (a new file renamed over it, its
// removal, a rename) its original bytes are kept, and at the end the files
// as they are then are compared with them. With backups asked for, the
// original of every file that is about to be replaced or deleted is first
// written beside it as NAME.orig (NAME.orig.1, .2, ... when that name is
// taken), once per file and run; a backup that cannot be made stops the
// change, which then fails as a write does.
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

// One file the run changed.
struct FileChange {
  enum Kind { kCreated, kChanged, kDeleted };
  std::string name;  // host path, relative to the current directory when it lies there
  Kind kind = kChanged;
  bool bytes_known = true;  // its old and new bytes could be read
  std::vector<std::uint8_t> old_bytes, new_bytes;
  unsigned old_mode = 0, new_mode = 0;
  std::string copied_from;   // its bytes were copied from this file
  std::string renamed_from;  // it is this file, renamed
  std::string renamed_to;    // (deleted) it was renamed to this one
  std::string backup;        // where its original was kept
};

// A run of differing bytes: the old and new bytes from OFFSET on. Past the
// end of the shorter file the run holds the longer one's bytes alone.
struct ByteRun {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> old_bytes, new_bytes;
};
std::vector<ByteRun> byte_runs(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

class ChangeLog final : public ForwardingFileSystem {
 public:
  ChangeLog(FileSystem& inner, bool backups) : ForwardingFileSystem(inner), inner_(inner), backups_(backups) {}

  FileError create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) override;
  FileError rename(const std::string& from, const std::string& to) override;
  FileError remove(const std::string& path) override;
  void copied(const std::string& from, const std::string& to) override;

  // The files changed so far, by name.
  std::vector<FileChange> changes();

 private:
  struct Original {
    std::string path;  // as first seen
    bool existed = false;
    FileError read_error;  // reading its bytes failed
    std::vector<std::uint8_t> bytes;
    unsigned mode = 0;
    std::uint32_t uid = 0, gid = 0;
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

  FileSystem& inner_;
  const bool backups_;
  std::map<std::string, Original> originals_;  // by key
  std::map<std::string, Origin> origins_;      // by key
  std::map<std::string, std::string> dirs_;    // resolved directories
};

// The report of a dry run for the console: per file what would happen to
// it, and for a changed file its runs of differing bytes, at most
// kRunLines lines of 16 bytes each per run and a count of the rest.
constexpr int kRunLines = 4;
std::string report_text(const std::vector<FileChange>& changes);

// The same as JSON (see docs/qvinstall.md, "Dry runs and reports"): every byte of every run.
std::string report_json(const std::vector<FileChange>& changes, bool dry_run, int status);

}  // namespace qv
