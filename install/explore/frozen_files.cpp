/*
 * Answers questions about files from memory: a path is asked of below_ once, and its answer, a
 * failure as much as a success, goes into a map that later calls copy from. Opens run through
 * opened(), which reads a file of up to kKeepLimit bytes whole and shares them as Contents with
 * the FrozenFile handles; a larger file stays open below and its reads pass through. bytes_of()
 * and seen() work from the same maps, and calls that would change a file return EROFS without
 * reaching below_.
 */
#include "explore/frozen_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv {

namespace {

// An open file of the frozen view: read only.
class FrozenFile final : public HostFile {
 public:
  FrozenFile(std::string path, std::shared_ptr<FrozenFileSystem::Contents> c)
      : HostFile(std::move(path)), c_(std::move(c)) {}
  FileError read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n, std::size_t& got) override {
    got = 0;
    // A large file has no bytes here. Handles share the one file below, which works because
    // read_at carries its own offset.
    if (c_->below) return c_->below->read_at(offset, buf, n, got);
    const auto& b = c_->bytes;
    // Comparing first keeps the subtraction from wrapping. With 100 bytes kept, a read of 20 at
    // offset 90 gets 10, and one at offset 100 gets 0, the end of the file.
    if (offset < b.size()) {
      got = std::min<std::size_t>(n, b.size() - static_cast<std::size_t>(offset));
      std::memcpy(buf, b.data() + offset, got);
    }
    // Where reading it whole failed, a read that comes so far fails too.
    if (c_->error && got < n) return c_->error;
    return {};
  }
  FileError write(const std::uint8_t*, std::size_t) override { return failed(FileOp::kWrite, EBADF); }
  FileError stat(FileInfo& info) override {
    info = c_->info;
    return {};
  }
  FileError set_mode(unsigned) override { return failed(FileOp::kSetMode, EROFS); }
  FileError set_owner(std::uint32_t, std::uint32_t) override { return failed(FileOp::kSetMode, EROFS); }
  FileError sync() override { return {}; }
  // The contents may serve other handles and later opens, so closing one handle must leave them
  // alone.
  FileError close() override { return {}; }
  FileError lock() override { return {}; }

 private:
  std::shared_ptr<FrozenFileSystem::Contents> c_;
};

// The answer kept in CACHE for KEY, asked of the file system below by ASK
// the first time.
template <class Map, class Key, class Ask>
auto& kept(Map& cache, const Key& key, Ask&& ask) {
  auto it = cache.find(key);
  if (it == cache.end()) {
    typename Map::mapped_type a;
    // The error is kept beside the value, so a path that was missing at first stays missing for
    // every later run, even if it appears on the disk meanwhile.
    a.error = ask(a.value);
    it = cache.emplace(key, std::move(a)).first;
  }
  return it->second;
}

}  // namespace

std::string FrozenFileSystem::drive_dir(char letter) {
  // A letter below 'A' turns into a huge index, so one comparison catches both sides: 'A' to 'P'
  // give 0 to 15 and are kept, while 'Q' gives 16 and is asked below each time.
  const auto i = static_cast<std::size_t>(letter - 'A');
  if (i >= drives_.size()) return below_.drive_dir(letter);
  if (!drives_[i]) drives_[i] = below_.drive_dir(letter);
  return *drives_[i];
}

FileError FrozenFileSystem::list(const std::string& dir, std::vector<std::string>& names) {
  const auto& a = kept(lists_, dir, [&](auto& v) { return below_.list(dir, v); });
  names = a.value;
  return a.error;
}

FileError FrozenFileSystem::stat(const std::string& path, FileInfo& info) {
  const auto& a = kept(stats_, path, [&](auto& v) { return below_.stat(path, v); });
  info = a.value;
  return a.error;
}

FileError FrozenFileSystem::lstat(const std::string& path, FileInfo& info) {
  const auto& a = kept(lstats_, path, [&](auto& v) { return below_.lstat(path, v); });
  info = a.value;
  return a.error;
}

FileError FrozenFileSystem::resolve(const std::string& path, std::string& real) {
  const auto& a = kept(resolved_, path, [&](auto& v) { return below_.resolve(path, v); });
  real = a.value;
  return a.error;
}

FrozenFileSystem::Opened& FrozenFileSystem::opened(const std::string& path, OpenFor how) {
  // The purpose is part of the key because a file may open for reading and yet be refused for
  // writing.
  const auto key = std::make_pair(path, how);
  auto it = opens_.find(key);
  if (it != opens_.end()) return it->second;
  Opened o;
  std::unique_ptr<HostFile> f;
  o.error = below_.open(path, how, f);
  if (!o.error) {
    // A file opened both ways is one file: its bytes are read once.
    const auto other = opens_.find(std::make_pair(path, how == OpenFor::kReading ? OpenFor::kWriting : OpenFor::kReading));
    if (other != opens_.end() && other->second.contents) {
      o.contents = other->second.contents;
      f->close();
    } else {
      o.contents = std::make_shared<Contents>();
      Contents& c = *o.contents;
      f->stat(c.info);
      if (c.info.size > kKeepLimit) {
        c.below = std::move(f);
      } else {
        std::uint8_t buf[65536];
        for (;;) {
          std::size_t got = 0;
          // The count of bytes so far is the next offset. A file of 100000 bytes may come as
          // 65536, then 34464, then 0, which ends the loop. On an error the bytes already read
          // stay, and the open itself still succeeds.
          c.error = f->read_at(c.bytes.size(), buf, sizeof buf, got);
          c.bytes.insert(c.bytes.end(), buf, buf + got);
          if (c.error || got == 0) break;
        }
        f->close();
      }
    }
  }
  // Later insertions do not move a std::map's elements, so the reference handed out stays good.
  return opens_.emplace(key, std::move(o)).first->second;
}

FileError FrozenFileSystem::open(const std::string& path, OpenFor how, std::unique_ptr<HostFile>& file) {
  Opened& o = opened(path, how);
  if (!o.error) file = std::make_unique<FrozenFile>(path, o.contents);
  return o.error;
}

FileError FrozenFileSystem::create_new(const std::string& path, unsigned, std::unique_ptr<HostFile>&) {
  return {FileOp::kCreate, path, EROFS};
}
FileError FrozenFileSystem::rename(const std::string& from, const std::string&) { return {FileOp::kRename, from, EROFS}; }
FileError FrozenFileSystem::rename_new(const std::string& from, const std::string&) {
  return {FileOp::kRename, from, EROFS};
}
FileError FrozenFileSystem::remove(const std::string& path) { return {FileOp::kRemove, path, EROFS}; }

FileError FrozenFileSystem::read_link(const std::string& path, std::string& target) {
  const auto& a = kept(links_, path, [&](auto& v) { return below_.read_link(path, v); });
  target = a.value;
  return a.error;
}

FileError FrozenFileSystem::make_link(const std::string&, const std::string& path) {
  return {FileOp::kLink, path, EROFS};
}

std::uint32_t FrozenFileSystem::user() {
  if (!user_) user_ = below_.user();
  return *user_;
}

unsigned FrozenFileSystem::new_file_mode() {
  if (!new_mode_) new_mode_ = below_.new_file_mode();
  return *new_mode_;
}

std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> FrozenFileSystem::seen() const {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> files;
  // try_emplace keeps the first path met for a device and inode: stat answers come before lstat
  // answers, and those before opens.
  for (const auto* answers : {&stats_, &lstats_})
    for (const auto& [path, a] : *answers)
      if (!a.error) files.try_emplace({a.value.dev, a.value.ino}, path);
  for (const auto& [key, o] : opens_)
    if (!o.error) files.try_emplace({o.contents->info.dev, o.contents->info.ino}, key.first);
  return files;
}

std::optional<std::vector<std::uint8_t>> FrozenFileSystem::bytes_of(const std::string& path) {
  FileInfo info;
  // This test comes before the open, so that nothing but a regular file is opened for its bytes.
  if (stat(path, info) || !info.regular) return std::nullopt;
  Opened& o = opened(path, OpenFor::kReading);
  if (o.error || o.contents->error) return std::nullopt;
  if (!o.contents->below) return o.contents->bytes;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.size));
  std::size_t got = 0;
  if (read_full(*o.contents->below, 0, bytes.data(), bytes.size(), got)) return std::nullopt;
  // A file that ends before the size stat gave yields just the bytes that were read.
  bytes.resize(got);
  return bytes;
}

}  // namespace qv
