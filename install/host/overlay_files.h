// A file system that keeps every change in memory over another one: reads
// fall through to the file system below, and every file created, renamed
// or deleted here lives (or is gone) only in memory, so the program's own
// later reads see the changed contents while nothing below is touched.
// The dry run puts one of these over the disk.
//
// A file below is brought into memory whole when it is renamed; a file
// reached through a symbolic link counts as the file the link names, under
// the link's own name (the link is never followed to another place).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/files.h"

namespace qv {

class OverlayFileSystem final : public FileSystem {
 public:
  explicit OverlayFileSystem(FileSystem& below) : below_(below) {}

  std::string drive_dir(char letter) override { return below_.drive_dir(letter); }
  std::vector<std::string> list(const std::string& dir) override;
  int stat(const std::string& path, FileInfo& info) override;
  int lstat(const std::string& path, FileInfo& info) override;
  int resolve(const std::string& path, std::string& real) override;
  int open(const std::string& path, bool writable, std::unique_ptr<HostFile>& file) override;
  int create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) override;
  int rename(const std::string& from, const std::string& to) override;
  int remove(const std::string& path) override;
  int sync_dir(const std::string&) override { return 0; }
  unsigned new_file_mode() override { return below_.new_file_mode(); }

  struct Node {
    std::vector<std::uint8_t> bytes;
    unsigned mode = 0;
    std::uint64_t ino = 0;
  };

 private:
  enum class Where { kMemory, kGone, kBelow };
  Where where(const std::string& path) const;
  // Whether PATH names an entry below that is not gone.
  bool below_has(const std::string& path);
  void describe(const Node& node, FileInfo& info) const;

  FileSystem& below_;
  std::map<std::string, std::shared_ptr<Node>> nodes_;  // files as they are in memory
  std::set<std::string> gone_;                          // entries below deleted or renamed away
  std::uint64_t next_ino_ = 1;
};

}  // namespace qv
