// A file system that keeps every change in memory over another one: reads
// fall through to the file system below, and every file created, renamed
// or deleted here lives (or is gone) only in memory, so the program's own
// later reads see the changed contents while nothing below is touched.
// The dry run puts one of these over the disk.
//
// A file in memory holds the bytes written to it, and the bytes it has from
// another file (a copy, a rename, a backup, the unchanged part of a product
// file) as a reference to where they lie: a file below stays open while a
// file in memory refers to it, and its bytes are read when asked for, so
// that a dry run of a copy of a big file holds no more than a small one.
// A file reached through a symbolic link counts as the file the link names,
// under the link's own name (the link is never followed to another place).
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
  explicit OverlayFileSystem(FileSystem& below) : ForwardingFileSystem(below), below_(below) {}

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

  struct Node;

 private:
  enum class Where { kMemory, kGone, kBelow };
  Where where(const std::string& path) const;
  // Whether PATH names an entry below that is not gone.
  bool below_has(const std::string& path);
  // Opens the file PATH below, to be shared by the files in memory that
  // come to hold its bytes.
  FileError open_below(const std::string& path, OpenFor how, std::unique_ptr<HostFile>& file);

  FileSystem& below_;
  std::map<std::string, std::shared_ptr<Node>> nodes_;  // files as they are in memory
  std::set<std::string> gone_;                          // entries below deleted or renamed away
  std::uint64_t next_ino_ = 1;
};

}  // namespace qv
