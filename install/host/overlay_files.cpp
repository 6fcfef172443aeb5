#include "host/overlay_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv {

namespace {

// No device of the host has this number, so a file in memory is never
// taken for one below.
constexpr std::uint64_t kMemoryDevice = ~std::uint64_t{0};

void describe(const OverlayFileSystem::Node& node, FileInfo& info) {
  info = FileInfo{};
  info.regular = true;
  info.mode = node.mode;
  info.size = node.bytes.size();
  info.dev = kMemoryDevice;
  info.ino = node.ino;
}

class NodeFile final : public HostFile {
 public:
  NodeFile(std::string path, std::shared_ptr<OverlayFileSystem::Node> node)
      : HostFile(std::move(path)), node_(std::move(node)) {}
  FileError read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n, std::size_t& got) override {
    const auto& b = node_->bytes;
    got = offset >= b.size() ? 0 : std::min<std::size_t>(n, b.size() - static_cast<std::size_t>(offset));
    if (got) std::memcpy(buf, b.data() + offset, got);
    return {};
  }
  FileError write(const std::uint8_t* buf, std::size_t n) override {
    node_->bytes.insert(node_->bytes.end(), buf, buf + n);
    return {};
  }
  FileError stat(FileInfo& info) override {
    describe(*node_, info);
    return {};
  }
  FileError set_mode(unsigned mode) override {
    node_->mode = mode;
    return {};
  }
  FileError set_owner(std::uint32_t, std::uint32_t) override { return {}; }
  FileError sync() override { return {}; }
  FileError close() override { return {}; }

 private:
  std::shared_ptr<OverlayFileSystem::Node> node_;
};

std::string dir_part(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

OverlayFileSystem::Where OverlayFileSystem::where(const std::string& path) const {
  if (nodes_.count(path)) return Where::kMemory;
  if (gone_.count(path)) return Where::kGone;
  return Where::kBelow;
}

bool OverlayFileSystem::below_has(const std::string& path) {
  FileInfo info;
  return !gone_.count(path) && !below_.lstat(path, info);
}

FileError OverlayFileSystem::list(const std::string& dir, std::vector<std::string>& names) {
  std::vector<std::string> below;
  if (FileError e = below_.list(dir, below)) return e;
  names.clear();
  for (const std::string& name : below)
    if (!gone_.count(dir + "/" + name) || nodes_.count(dir + "/" + name)) names.push_back(name);
  for (const auto& [path, node] : nodes_)
    if (dir_part(path) == dir) names.push_back(path.substr(dir.size() + 1));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return {};
}

FileError OverlayFileSystem::stat(const std::string& path, FileInfo& info) {
  switch (where(path)) {
    case Where::kMemory: describe(*nodes_.at(path), info); return {};
    case Where::kGone: return FileError{FileOp::kStat, path, ENOENT};
    case Where::kBelow: break;
  }
  return below_.stat(path, info);
}

FileError OverlayFileSystem::lstat(const std::string& path, FileInfo& info) {
  switch (where(path)) {
    case Where::kMemory: describe(*nodes_.at(path), info); return {};
    case Where::kGone: return FileError{FileOp::kStat, path, ENOENT};
    case Where::kBelow: break;
  }
  return below_.lstat(path, info);
}

FileError OverlayFileSystem::resolve(const std::string& path, std::string& real) {
  FileInfo info;
  if (FileError e = stat(path, info)) return e;
  real = path;
  return {};
}

FileError OverlayFileSystem::open(const std::string& path, OpenFor how, std::unique_ptr<HostFile>& file) {
  switch (where(path)) {
    case Where::kMemory: {
      const auto& node = nodes_.at(path);
      if (how == OpenFor::kWriting && !(node->mode & 0200)) return FileError{FileOp::kOpen, path, EACCES};
      file = std::make_unique<NodeFile>(path, node);
      return {};
    }
    case Where::kGone: return FileError{FileOp::kOpen, path, ENOENT};
    case Where::kBelow: break;
  }
  // Only read below: a file opened for writing is written through a new
  // file that takes its place (ProductFile, replace_file), never in place.
  return below_.open(path, how, file);
}

FileError OverlayFileSystem::create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) {
  if (nodes_.count(path) || below_has(path)) return FileError{FileOp::kCreate, path, EEXIST};
  auto node = std::make_shared<Node>();
  node->mode = mode;
  node->ino = next_ino_++;
  nodes_[path] = node;
  file = std::make_unique<NodeFile>(path, node);
  return {};
}

FileError OverlayFileSystem::rename(const std::string& from, const std::string& to) {
  std::shared_ptr<Node> node;
  switch (where(from)) {
    case Where::kMemory: node = nodes_.at(from); break;
    case Where::kGone: return FileError{FileOp::kRename, from, ENOENT};
    case Where::kBelow: {
      // The file below comes into memory whole, with its permission bits.
      std::unique_ptr<HostFile> in;
      FileInfo info;
      if (FileError e = below_.open(from, OpenFor::kReading, in)) return e;
      if (FileError e = in->stat(info)) return e;
      node = std::make_shared<Node>();
      node->mode = info.mode;
      node->ino = next_ino_++;
      std::uint8_t buf[4096];
      for (std::uint64_t at = 0;;) {
        std::size_t got = 0;
        if (FileError e = in->read_at(at, buf, sizeof buf, got)) {
          in->close();
          return e;
        }
        if (got == 0) break;
        node->bytes.insert(node->bytes.end(), buf, buf + got);
        at += got;
      }
      in->close();
      break;
    }
  }
  if (from == to) return {};
  nodes_.erase(from);
  if (below_has(from)) gone_.insert(from);
  nodes_[to] = node;
  return {};
}

FileError OverlayFileSystem::remove(const std::string& path) {
  const bool here = nodes_.erase(path) > 0;
  if (below_has(path)) {
    gone_.insert(path);
    return {};
  }
  return here ? FileError{} : FileError{FileOp::kRemove, path, ENOENT};
}

}  // namespace qv
