// A file system that hands every call to another one: the base of the
// file systems that stand over another and change only some of its calls
// (the dry run's overlay, the record of a run's changes, a test's hook).
// Each overrides what it changes and forwards the rest through here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/files.h"

namespace qv {

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& target) : target_(target) {}

  std::string drive_dir(char letter) override { return target_.drive_dir(letter); }
  FileError list(const std::string& dir, std::vector<std::string>& names) override { return target_.list(dir, names); }
  FileError stat(const std::string& path, FileInfo& info) override { return target_.stat(path, info); }
  FileError lstat(const std::string& path, FileInfo& info) override { return target_.lstat(path, info); }
  FileError resolve(const std::string& path, std::string& real) override { return target_.resolve(path, real); }
  FileError open(const std::string& path, OpenFor how, std::unique_ptr<HostFile>& file) override {
    return target_.open(path, how, file);
  }
  FileError create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) override {
    return target_.create_new(path, mode, file);
  }
  FileError rename(const std::string& from, const std::string& to) override { return target_.rename(from, to); }
  FileError rename_new(const std::string& from, const std::string& to) override {
    return target_.rename_new(from, to);
  }
  FileError remove(const std::string& path) override { return target_.remove(path); }
  FileError sync_dir(const std::string& dir) override { return target_.sync_dir(dir); }
  FileError read_link(const std::string& path, std::string& target) override { return target_.read_link(path, target); }
  FileError make_link(const std::string& target, const std::string& path) override {
    return target_.make_link(target, path);
  }
  unsigned new_file_mode() override { return target_.new_file_mode(); }
  std::uint32_t user() override { return target_.user(); }
  void copied(const std::string& from, const std::string& to) override { target_.copied(from, to); }

 protected:
  FileSystem& target_;  // the file system below, which the calls reach
};

}  // namespace qv
