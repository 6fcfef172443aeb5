// A file system in memory, for tests and the fuzzer: regular files only,
// named by their host paths ("./NAME" for the current directory), and any
// chosen operation made to fail. A run on one of these touches no disk, so
// a test or a fuzz input alone decides what it finds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/files.h"

namespace qv {

class MemoryFileSystem final : public FileSystem {
 public:
  // Files: a name without '/' is one of the current directory ("./NAME");
  // they belong to the user the process acts as.
  void put(const std::string& name, const std::string& bytes, unsigned mode = 0644);
  std::optional<std::string> get(const std::string& name) const;
  bool exists(const std::string& name) const { return get(name).has_value(); }
  unsigned mode_of(const std::string& name) const;
  // Gives the file NAME to UID and GID (its mode stays as it is), as a test
  // makes another user's file.
  void give(const std::string& name, std::uint32_t uid, std::uint32_t gid);
  // The user and group the process acts as (0, 0 at first): user(), the
  // owner of every file it creates. Only user 0 may give a file away.
  void act_as(std::uint32_t uid, std::uint32_t gid) {
    uid_ = uid;
    gid_ = gid;
  }
  // Every path held, sorted.
  std::vector<std::string> paths() const;
  // The names in the current directory, sorted.
  std::vector<std::string> names() const { return list_sorted("."); }
  std::vector<std::string> list_sorted(const std::string& dir) const;

  // Drive LETTER's directory (otherwise ".").
  void map_drive(char letter, const std::string& dir) { drives_[letter] = dir; }

  // Faults: the Nth call of OP from now on (1 the next) fails with CODE;
  // 0 takes the fault away. kStat counts stat and lstat, and a file's own.
  void fail(FileOp op, int nth, int code = 5 /* EIO */);
  // Writes fail with ENOSPC once BYTES more have been written (the write
  // that crosses it puts in what fits).
  void full_after(std::uint64_t bytes) { room_ = bytes; }
  // Calls of OP so far, failed ones included.
  int calls(FileOp op) const { return calls_[static_cast<int>(op)]; }
  // Told of every call, once it is counted, before it acts: a test's way to
  // do something between two steps of a run.
  std::function<void(FileOp op, int nth)> on_call;

  std::string drive_dir(char letter) override;
  FileError list(const std::string& dir, std::vector<std::string>& names) override;
  FileError stat(const std::string& path, FileInfo& info) override;
  FileError lstat(const std::string& path, FileInfo& info) override { return stat(path, info); }
  FileError resolve(const std::string& path, std::string& real) override;
  FileError open(const std::string& path, OpenFor how, std::unique_ptr<HostFile>& file) override;
  FileError create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) override;
  FileError rename(const std::string& from, const std::string& to) override;
  FileError rename_new(const std::string& from, const std::string& to) override;
  FileError remove(const std::string& path) override;
  FileError sync_dir(const std::string& dir) override;
  // No symbolic links here: every name is a file or nothing.
  FileError read_link(const std::string& path, std::string&) override { return FileError{FileOp::kStat, path, EINVAL}; }
  FileError make_link(const std::string&, const std::string& path) override {
    return FileError{FileOp::kLink, path, ENOTSUP};
  }
  unsigned new_file_mode() override { return 0644; }
  std::uint32_t user() override { return uid_; }

  struct Node {
    std::vector<std::uint8_t> bytes;
    unsigned mode = 0644;
    std::uint32_t uid = 0, gid = 0;
    std::uint64_t ino = 0;
    const void* locked_by = nullptr;  // the open file that holds its lock
  };
  // 0 or the injected failure of this call of OP.
  int call(FileOp op);
  // How many of N bytes fit before the disk is full.
  std::size_t room(std::size_t n);

 private:
  static std::string path_of(const std::string& name);
  std::map<std::string, std::shared_ptr<Node>> files_;
  std::map<char, std::string> drives_;
  int calls_[kFileOps] = {};
  int fail_at_[kFileOps] = {};
  int fail_code_[kFileOps] = {};
  std::optional<std::uint64_t> room_;
  std::uint64_t next_ino_ = 1;
  std::uint32_t uid_ = 0, gid_ = 0;
};

}  // namespace qv
