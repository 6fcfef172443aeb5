// The file system of the host: POSIX calls on the real disk. Drive letters
// map to $QV_DRIVE_<LETTER> (the current directory when that is not set or
// empty).
#pragma once

#include "host/files.h"

namespace qv {

class DiskFileSystem final : public FileSystem {
 public:
  std::string drive_dir(char letter) override;
  std::vector<std::string> list(const std::string& dir) override;
  int stat(const std::string& path, FileInfo& info) override;
  int lstat(const std::string& path, FileInfo& info) override;
  int resolve(const std::string& path, std::string& real) override;
  int open(const std::string& path, bool writable, std::unique_ptr<HostFile>& file) override;
  int create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) override;
  int rename(const std::string& from, const std::string& to) override;
  int remove(const std::string& path) override;
  int sync_dir(const std::string& dir) override;
  unsigned new_file_mode() override;
};

}  // namespace qv
