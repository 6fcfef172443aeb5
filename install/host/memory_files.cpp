/*
 * Keeps files as shared nodes in a map from host path to node. open and create_new hand out a
 * MemoryFile on the node itself, so bytes written through one handle are at once seen by get, stat
 * and other handles. An operation that has an Op value first goes through call, which counts it
 * and may return an injected failure before anything is changed. Lookups such as stat, resolve and
 * list_sorted are not counted and take no injected failure.
 */
#include "host/memory_files.h"

#include <cerrno>
#include <cstring>

namespace qv {

namespace {

// Shares ownership of the node, so a handle keeps working on the same bytes after its path is
// renamed, removed or replaced. The file system is held by reference and must outlive the handle.
class MemoryFile final : public HostFile {
 public:
  MemoryFile(MemoryFileSystem& fs, std::shared_ptr<MemoryFileSystem::Node> node) : fs_(fs), node_(std::move(node)) {}
  int read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n, std::size_t& got) override {
    got = 0;
    if (int e = fs_.call(MemoryFileSystem::kRead)) return e;
    const auto& b = node_->bytes;
    // Must come before the subtraction, which would wrap for an offset past the end. With 10 bytes
    // held, offset 8 and n 4 give 2 bytes.
    if (offset >= b.size()) return 0;
    got = std::min<std::size_t>(n, b.size() - offset);
    std::memcpy(buf, b.data() + offset, got);
    return 0;
  }
  int write(const std::uint8_t* buf, std::size_t n) override {
    if (int e = fs_.call(MemoryFileSystem::kWrite)) return e;
    // With room for 3 bytes, a write of 5 appends 3 and returns ENOSPC, so a failed write can
    // still lengthen the file.
    std::size_t fits = fs_.room(n);
    node_->bytes.insert(node_->bytes.end(), buf, buf + fits);
    return fits == n ? 0 : ENOSPC;
  }
  int set_mode(unsigned mode) override {
    if (int e = fs_.call(MemoryFileSystem::kSetMode)) return e;
    node_->mode = mode;
    return 0;
  }
  int set_owner(std::uint32_t, std::uint32_t) override { return 0; }
  int sync() override { return fs_.call(MemoryFileSystem::kSync); }
  int close() override { return fs_.call(MemoryFileSystem::kClose); }

 private:
  MemoryFileSystem& fs_;
  std::shared_ptr<MemoryFileSystem::Node> node_;
};

}  // namespace

std::string MemoryFileSystem::path_of(const std::string& name) {
  return name.find('/') == std::string::npos ? "./" + name : name;
}

void MemoryFileSystem::put(const std::string& name, const std::string& bytes, unsigned mode) {
  auto node = std::make_shared<Node>();
  node->bytes.assign(bytes.begin(), bytes.end());
  node->mode = mode;
  // A fresh number even when the name was already held: stat leaves dev at 0, so ino alone tells
  // the new file from the one it replaces.
  node->ino = next_ino_++;
  files_[path_of(name)] = node;
}

std::optional<std::string> MemoryFileSystem::get(const std::string& name) const {
  auto it = files_.find(path_of(name));
  if (it == files_.end()) return std::nullopt;
  return std::string(it->second->bytes.begin(), it->second->bytes.end());
}

unsigned MemoryFileSystem::mode_of(const std::string& name) const {
  auto it = files_.find(path_of(name));
  return it == files_.end() ? 0 : it->second->mode;
}

std::vector<std::string> MemoryFileSystem::paths() const {
  std::vector<std::string> all;
  for (const auto& [p, n] : files_) all.push_back(p);
  return all;
}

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

void MemoryFileSystem::fail(Op op, int nth, int code) {
  // Turns a relative count into an absolute one: after 4 calls, nth 2 stores 6. Each Op holds one
  // pending fault, which a later fail replaces.
  fail_at_[op] = nth > 0 ? calls_[op] + nth : 0;
  fail_code_[op] = code;
}

int MemoryFileSystem::call(Op op) {
  ++calls_[op];
  // The count has already gone up here, so a fail with nth 1 set inside the hook hits the next
  // call, not this one.
  if (on_call) on_call(op, calls_[op]);
  return fail_at_[op] != 0 && calls_[op] == fail_at_[op] ? fail_code_[op] : 0;
}

std::size_t MemoryFileSystem::room(std::size_t n) {
  if (!room_) return n;
  // The budget is shared by all files, and removing a file gives nothing back.
  std::size_t fits = n < *room_ ? n : static_cast<std::size_t>(*room_);
  *room_ -= fits;
  return fits;
}

std::string MemoryFileSystem::drive_dir(char letter) {
  auto it = drives_.find(letter);
  return it == drives_.end() ? std::string(".") : it->second;
}

int MemoryFileSystem::stat(const std::string& path, FileInfo& info) {
  auto it = files_.find(path);
  if (it == files_.end()) return ENOENT;
  info = FileInfo{};
  info.regular = true;
  info.mode = it->second->mode;
  info.size = it->second->bytes.size();
  info.ino = it->second->ino;
  return 0;
}

int MemoryFileSystem::resolve(const std::string& path, std::string& real) {
  if (!files_.count(path)) return ENOENT;
  real = path;
  return 0;
}

int MemoryFileSystem::open(const std::string& path, bool writable, std::unique_ptr<HostFile>& file) {
  if (int e = call(kOpen)) return e;
  auto it = files_.find(path);
  if (it == files_.end()) return ENOENT;
  if (writable && !(it->second->mode & 0200)) return EACCES;
  file = std::make_unique<MemoryFile>(*this, it->second);
  return 0;
}

int MemoryFileSystem::create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) {
  if (int e = call(kCreate)) return e;
  if (files_.count(path)) return EEXIST;
  auto node = std::make_shared<Node>();
  node->mode = mode;
  node->ino = next_ino_++;
  files_[path] = node;
  file = std::make_unique<MemoryFile>(*this, node);
  return 0;
}

int MemoryFileSystem::rename(const std::string& from, const std::string& to) {
  if (int e = call(kRename)) return e;
  auto it = files_.find(from);
  if (it == files_.end()) return ENOENT;
  auto node = it->second;
  // Erasing before inserting keeps the file when both names are equal; the other order would lose
  // it.
  files_.erase(it);
  files_[to] = node;
  return 0;
}

int MemoryFileSystem::remove(const std::string& path) {
  if (int e = call(kRemove)) return e;
  return files_.erase(path) ? 0 : ENOENT;
}

int MemoryFileSystem::sync_dir(const std::string&) { return call(kSyncDir); }

}  // namespace qv
