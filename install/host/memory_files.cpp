/*
 * Keeps files as nodes in a map from path to shared node and gives out handles that read and
 * append to those nodes. A handle holds its node, so it goes on working after the path is renamed,
 * removed or put again. Operations that can be made to fail go through call(), which counts them
 * and returns an injected error before any lookup in the map. Names given to put(), get(),
 * mode_of() and give() pass through path_of(), while the FileSystem overrides look a path up as it
 * stands: "a" is not found there, "./a" is.
 */
#include "host/memory_files.h"

#include <cerrno>
#include <cstring>

namespace qv {

namespace {

void describe(const MemoryFileSystem::Node& node, FileInfo& info) {
  // Clears what an earlier call left, so that fields not set here read as their defaults.
  info = FileInfo{};
  info.regular = true;
  info.mode = node.mode;
  info.uid = node.uid;
  info.gid = node.gid;
  info.size = node.bytes.size();
  info.ino = node.ino;
}

// A handle has no position: reads name their offset, writes go at the end of the node's bytes. It
// must not outlive the file system, which it holds by reference.
class MemoryFile final : public HostFile {
 public:
  MemoryFile(std::string path, MemoryFileSystem& fs, std::shared_ptr<MemoryFileSystem::Node> node)
      : HostFile(std::move(path)), fs_(fs), node_(std::move(node)) {}
  FileError read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n, std::size_t& got) override {
    got = 0;
    if (int e = fs_.call(FileOp::kRead)) return failed(FileOp::kRead, e);
    const auto& b = node_->bytes;
    // At or past the end is no error, and this test keeps the subtraction below from wrapping. In
    // a file of 10 bytes, a read of 4 at offset 8 gives 2, one at offset 10 gives 0.
    if (offset >= b.size()) return {};
    got = std::min<std::size_t>(n, b.size() - offset);
    std::memcpy(buf, b.data() + offset, got);
    return {};
  }
  FileError write(const std::uint8_t* buf, std::size_t n) override {
    if (int e = fs_.call(FileOp::kWrite)) return failed(FileOp::kWrite, e);
    // A write that does not fit still leaves its first bytes: with room for 4, a write of 6
    // appends 4 and reports ENOSPC.
    std::size_t fits = fs_.room(n);
    node_->bytes.insert(node_->bytes.end(), buf, buf + fits);
    return failed(FileOp::kWrite, fits == n ? 0 : ENOSPC);
  }
  FileError stat(FileInfo& info) override {
    if (int e = fs_.call(FileOp::kStat)) return failed(FileOp::kStat, e);
    describe(*node_, info);
    return {};
  }
  FileError set_mode(unsigned mode) override {
    if (int e = fs_.call(FileOp::kSetMode)) return failed(FileOp::kSetMode, e);
    node_->mode = mode;
    return {};
  }
  // As on a disk: only user 0 gives a file away, and the file loses its
  // set-id bits to it.
  FileError set_owner(std::uint32_t uid, std::uint32_t gid) override {
    // Naming the present owner again succeeds for any user and leaves the set-id bits alone.
    if (uid == node_->uid && gid == node_->gid) return {};
    if (fs_.user() != 0) return failed(FileOp::kSetMode, EPERM);
    node_->uid = uid;
    node_->gid = gid;
    node_->mode &= ~06000u;
    return {};
  }
  FileError sync() override { return failed(FileOp::kSync, fs_.call(FileOp::kSync)); }
  FileError close() override {
    // The lock goes first, so that a close made to fail still lets another handle take it.
    unlock();
    return failed(FileOp::kClose, fs_.call(FileOp::kClose));
  }
  FileError lock() override {
    if (int e = fs_.call(FileOp::kLock)) return failed(FileOp::kLock, e);
    // The holder is known by its handle's address: the same handle may lock twice, another on the
    // same node is refused at once.
    if (node_->locked_by && node_->locked_by != this) return failed(FileOp::kLock, EWOULDBLOCK);
    node_->locked_by = this;
    return {};
  }
  // Without this a node still in the map would stay locked by a handle that is gone.
  ~MemoryFile() override { unlock(); }

 private:
  void unlock() {
    if (node_->locked_by == this) node_->locked_by = nullptr;
  }

  MemoryFileSystem& fs_;
  std::shared_ptr<MemoryFileSystem::Node> node_;
};

}  // namespace

std::string MemoryFileSystem::path_of(const std::string& name) {
  return name.find('/') == std::string::npos ? "./" + name : name;
}

// A name already held gets a new node and inode number; handles open on the old node keep the old
// bytes.
void MemoryFileSystem::put(const std::string& name, const std::string& bytes, unsigned mode) {
  auto node = std::make_shared<Node>();
  node->bytes.assign(bytes.begin(), bytes.end());
  node->mode = mode;
  node->uid = uid_;
  node->gid = gid_;
  node->ino = next_ino_++;
  files_[path_of(name)] = node;
}

std::optional<std::string> MemoryFileSystem::get(const std::string& name) const {
  auto it = files_.find(path_of(name));
  if (it == files_.end()) return std::nullopt;
  return std::string(it->second->bytes.begin(), it->second->bytes.end());
}

// Gives 0 for a missing name too, the same as for a file of mode 0.
unsigned MemoryFileSystem::mode_of(const std::string& name) const {
  auto it = files_.find(path_of(name));
  return it == files_.end() ? 0 : it->second->mode;
}

void MemoryFileSystem::give(const std::string& name, std::uint32_t uid, std::uint32_t gid) {
  auto it = files_.find(path_of(name));
  if (it == files_.end()) return;
  it->second->uid = uid;
  it->second->gid = gid;
}

std::vector<std::string> MemoryFileSystem::paths() const {
  std::vector<std::string> all;
  for (const auto& [p, n] : files_) all.push_back(p);
  return all;
}

// The map's order sorts the result, as the names share the prefix cut off. For "." the prefix is
// "./": "./a" gives "a", "./d/x" is left out.
std::vector<std::string> MemoryFileSystem::list_sorted(const std::string& dir) const {
  std::vector<std::string> names;
  const std::string prefix = dir + "/";
  for (const auto& [p, n] : files_) {
    if (p.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = p.substr(prefix.size());
    if (rest.find('/') == std::string::npos) names.push_back(rest);
  }
  return names;
}

void MemoryFileSystem::fail(FileOp op, int nth, int code) {
  const int i = static_cast<int>(op);
  // The fault is kept as an absolute call number: after 3 calls, nth 2 stores 5. Later counts no
  // longer match, so it strikes once.
  fail_at_[i] = nth > 0 ? calls_[i] + nth : 0;
  fail_code_[i] = code;
}

int MemoryFileSystem::call(FileOp op) {
  const int i = static_cast<int>(op);
  ++calls_[i];
  // Runs before the fault is looked at, so the hook can still cancel this call's failure with
  // fail(op, 0).
  if (on_call) on_call(op, calls_[i]);
  return fail_at_[i] != 0 && calls_[i] == fail_at_[i] ? fail_code_[i] : 0;
}

std::size_t MemoryFileSystem::room(std::size_t n) {
  if (!room_) return n;
  // With 10 bytes left, two writes of 6 get 6 and then 4.
  std::size_t fits = n < *room_ ? n : static_cast<std::size_t>(*room_);
  *room_ -= fits;
  return fits;
}

std::string MemoryFileSystem::drive_dir(char letter) {
  auto it = drives_.find(letter);
  return it == drives_.end() ? std::string(".") : it->second;
}

FileError MemoryFileSystem::list(const std::string& dir, std::vector<std::string>& names) {
  if (int e = call(FileOp::kList)) return FileError{FileOp::kList, dir, e};
  // Directories exist only as parts of paths, so an unknown one gives an empty list, not an error.
  names = list_sorted(dir);
  return {};
}

FileError MemoryFileSystem::stat(const std::string& path, FileInfo& info) {
  if (int e = call(FileOp::kStat)) return FileError{FileOp::kStat, path, e};
  auto it = files_.find(path);
  if (it == files_.end()) return FileError{FileOp::kStat, path, ENOENT};
  describe(*it->second, info);
  return {};
}

FileError MemoryFileSystem::resolve(const std::string& path, std::string& real) {
  if (!files_.count(path)) return FileError{FileOp::kStat, path, ENOENT};
  real = path;
  return {};
}

FileError MemoryFileSystem::open(const std::string& path, OpenFor how, std::unique_ptr<HostFile>& file) {
  if (int e = call(FileOp::kOpen)) return FileError{FileOp::kOpen, path, e};
  auto it = files_.find(path);
  if (it == files_.end()) return FileError{FileOp::kOpen, path, ENOENT};
  // The owner's write bit decides whoever acts, user 0 included: mode 0444 gives EACCES.
  if (how == OpenFor::kWriting && !(it->second->mode & 0200)) return FileError{FileOp::kOpen, path, EACCES};
  file = std::make_unique<MemoryFile>(path, *this, it->second);
  return {};
}

FileError MemoryFileSystem::create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) {
  if (int e = call(FileOp::kCreate)) return FileError{FileOp::kCreate, path, e};
  if (files_.count(path)) return FileError{FileOp::kCreate, path, EEXIST};
  auto node = std::make_shared<Node>();
  node->mode = mode;
  node->uid = uid_;
  node->gid = gid_;
  node->ino = next_ino_++;
  files_[path] = node;
  file = std::make_unique<MemoryFile>(path, *this, node);
  return {};
}

FileError MemoryFileSystem::rename(const std::string& from, const std::string& to) {
  if (int e = call(FileOp::kRename)) return FileError{FileOp::kRename, from, e};
  auto it = files_.find(from);
  if (it == files_.end()) return FileError{FileOp::kRename, from, ENOENT};
  // Held here because erase() ends the iterator. The node moves whole, so inode number, owner and
  // lock go with it.
  auto node = it->second;
  files_.erase(it);
  files_[to] = node;
  return {};
}

FileError MemoryFileSystem::rename_new(const std::string& from, const std::string& to) {
  if (int e = call(FileOp::kLink)) return FileError{FileOp::kLink, from, e};
  // A taken target is reported before a missing source, and both are checked before the map
  // changes.
  if (files_.count(to)) return FileError{FileOp::kLink, to, EEXIST};
  auto it = files_.find(from);
  if (it == files_.end()) return FileError{FileOp::kLink, from, ENOENT};
  auto node = it->second;
  files_.erase(it);
  files_[to] = node;
  return {};
}

FileError MemoryFileSystem::remove(const std::string& path) {
  if (int e = call(FileOp::kRemove)) return FileError{FileOp::kRemove, path, e};
  return files_.erase(path) ? FileError{} : FileError{FileOp::kRemove, path, ENOENT};
}

FileError MemoryFileSystem::sync_dir(const std::string& dir) {
  if (int e = call(FileOp::kSyncDir)) return FileError{FileOp::kSyncDir, dir, e};
  return {};
}

}  // namespace qv
