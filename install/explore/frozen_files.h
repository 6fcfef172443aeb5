// The files below as they were when the exploration first looked at them.
// Every answer of the file system below (a directory's entries, what a path
// names, an open and the bytes of the file it opened) is asked once and kept,
// so that the many runs of an exploration read the disk once between them,
// and each sees the same files whatever the others did. Nothing is ever
// changed below: the runs' changes live in each run's own overlay, and the
// calls that would change something here fail with EROFS.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/files.h"

namespace qv {

class FrozenFileSystem final : public FileSystem {
 public:
  explicit FrozenFileSystem(FileSystem& below) : below_(below) {}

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
  FileError sync_dir(const std::string&) override { return {}; }
  FileError read_link(const std::string& path, std::string& target) override;
  FileError make_link(const std::string& target, const std::string& path) override;
  unsigned new_file_mode() override;
  std::uint32_t user() override;

  // The bytes of the regular file at PATH as they were; nullopt when there
  // was no file or it could not be read whole.
  std::optional<std::vector<std::uint8_t>> bytes_of(const std::string& path);

  // Every file below that was looked at or opened, by device and inode,
  // with the path it was asked by.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> seen() const;

  // Files larger than this are not kept in memory: their reads go to the
  // file below, opened once.
  static constexpr std::uint64_t kKeepLimit = std::uint64_t{16} << 20;

  // What an open file gives: its bytes (up to the first read that failed),
  // or the file below for a large one.
  struct Contents {
    FileInfo info;
    std::vector<std::uint8_t> bytes;
    std::unique_ptr<HostFile> below;
    FileError error;  // reading it whole stopped there
  };

 private:
  template <class T>
  struct Answer {
    FileError error;
    T value;
  };
  struct Opened {
    FileError error;
    std::shared_ptr<Contents> contents;
  };
  Opened& opened(const std::string& path, OpenFor how);

  FileSystem& below_;
  std::array<std::optional<std::string>, 16> drives_;
  std::map<std::string, Answer<std::vector<std::string>>> lists_;
  std::map<std::string, Answer<FileInfo>> stats_, lstats_;
  std::map<std::string, Answer<std::string>> resolved_, links_;
  std::map<std::pair<std::string, OpenFor>, Opened> opens_;
  std::optional<unsigned> new_mode_;
  std::optional<std::uint32_t> user_;
};

}  // namespace qv
