// A file system that keeps every change in memory over another one: reads
// fall through to the file system below, and every file created, renamed
// or deleted here lives (or is gone) only in memory, so the program's own
// later reads see the changed contents while nothing below is touched.
// The dry run puts one of these over the disk.
//
// It answers as the one below would after the same changes: names are
// looked up in its own view (a symbolic link below that leads to a file the
// run deleted leads nowhere; a link another user planted is not followed,
// by the rule of may_follow), a directory is neither deleted nor renamed
// over, and a renamed file keeps its identity. A file in memory holds the
// bytes written to it, and the bytes it has from another file (a copy, a
// backup, the unchanged part of a product file, a file renamed) as a
// reference to where they lie: a file below is opened when its bytes are
// first needed and stays open while a file in memory refers to it, so that
// a dry run of a copy of a big file holds no more than a small one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/forwarding_files.h"

namespace qv {

class OverlayFileSystem final : public ForwardingFileSystem {
 public:
  explicit OverlayFileSystem(FileSystem& below) : ForwardingFileSystem(below) {}

  FileError list(const std::string& dir, std::vector<std::string>& names) override;
  FileError stat(const std::string& path, FileInfo& info) override;
  FileError lstat(const std::string& path, FileInfo& info) override;
  FileError resolve(const std::string& path, std::string& real) override;
  FileError open(const std::string& path, OpenFor how, std::unique_ptr<HostFile>& file) override;
  FileError create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) override;
  FileError rename(const std::string& from, const std::string& to) override;
  FileError rename_new(const std::string& from, const std::string& to) override;
  FileError remove(const std::string& path) override;
  FileError sync_dir(const std::string&) override { return {}; }
  FileError read_link(const std::string& path, std::string& target) override;
  FileError make_link(const std::string& target, const std::string& path) override;

  struct Node;

 private:
  // An entry as the run sees it, by its key: in memory, below, or none.
  struct Entry {
    std::string key;
    std::shared_ptr<Node> node;  // in memory
    bool below = false;          // below, as INFO tells
    FileInfo info;               // (lstat) of either
    explicit operator bool() const { return node || below; }
  };

  // One name for every path of an entry: its directory resolved below.
  std::string key_of(const std::string& path);
  // The entry PATH names, a symbolic link as itself; a failure other than
  // that of a name with nothing there (named PATH).
  FileError entry(const std::string& path, Entry& e);
  // The same, every symbolic link followed where may_follow allows it.
  FileError follow(const std::string& path, Entry& e);
  // Opens the file KEY below, to be shared by the files in memory that come
  // to hold its bytes.
  FileError open_below(const std::string& key, OpenFor how, std::unique_ptr<HostFile>& file);

  std::map<std::string, std::shared_ptr<Node>> nodes_;  // by key: entries as they are in memory
  std::set<std::string> gone_;                          // keys of entries below deleted or renamed away
  std::map<std::string, std::string> dirs_;             // directories resolved below
  std::uint64_t next_ino_ = 1;
};

}  // namespace qv
