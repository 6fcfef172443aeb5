// The file system of the host: POSIX calls on the real disk. Drive letters
// map to $QV_DRIVE_<LETTER> (the current directory when that is not set or
// empty).
#pragma once

#include "host/files.h"

namespace qv {

class DiskFileSystem final : public FileSystem {
 public:
  // KEEP_TIMES: files and directories are read without moving their access
  // times, where the system allows it (the file is the user's own, or the
  // process may act on any file).
  explicit DiskFileSystem(bool keep_times = false) : keep_times_(keep_times) {}

  std::string drive_dir(char letter) override;
  FileError list(const std::string& dir, std::vector<std::string>& names) override;
  FileError stat(const std::string& path, FileInfo& info) override;
  FileError lstat(const std::string& path, FileInfo& info) override;
  FileError resolve(const std::string& path, std::string& real) override;
  FileError open(const std::string& path, OpenFor how, std::unique_ptr<HostFile>& file) override;
  FileError create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) override;
  FileError rename(const std::string& from, const std::string& to) override;
  FileError rename_new(const std::string& from, const std::string& to) override;
  FileError remove(const std::string& path) override;
  FileError sync_dir(const std::string& dir) override;
  FileError read_link(const std::string& path, std::string& target) override;
  FileError make_link(const std::string& target, const std::string& path) override;
  unsigned new_file_mode() override;
  std::uint32_t user() override;

 private:
  // open(2) with FLAGS, and without moving the access time when asked.
  int open_path(const std::string& path, int flags) const;

  bool keep_times_;
};

}  // namespace qv
