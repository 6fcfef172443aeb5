/*
 * Answers for a path from two tables laid over the file system below: nodes_ holds files that live
 * in memory, gone_ holds names below that must no longer be seen. A path may be in both, and then
 * memory wins. Creating, renaming and removing change only these tables, while where decides for
 * stat, lstat, open and rename which side answers. Calls that reach below only look up or read.
 */
#include "host/overlay_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv {

namespace {

// No device of the host has this number, so a file in memory is never
// taken for one below.
constexpr std::uint64_t kMemoryDevice = ~std::uint64_t{0};

// Shares the node, so a handle stays usable after the overlay renames or removes its path.
class NodeFile final : public HostFile {
 public:
  explicit NodeFile(std::shared_ptr<OverlayFileSystem::Node> node) : node_(std::move(node)) {}
  int read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n, std::size_t& got) override {
    const auto& b = node_->bytes;
    got = offset >= b.size() ? 0 : std::min<std::size_t>(n, b.size() - static_cast<std::size_t>(offset));
    if (got) std::memcpy(buf, b.data() + offset, got);
    return 0;
  }
  int write(const std::uint8_t* buf, std::size_t n) override {
    node_->bytes.insert(node_->bytes.end(), buf, buf + n);
    return 0;
  }
  int set_mode(unsigned mode) override {
    node_->mode = mode;
    return 0;
  }
  int set_owner(std::uint32_t, std::uint32_t) override { return 0; }
  int sync() override { return 0; }
  int close() override { return 0; }

 private:
  std::shared_ptr<OverlayFileSystem::Node> node_;
};

std::string dir_part(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

// The order matters: a name deleted below and then created again is in both tables, and asking
// gone_ first would hide the new file.
OverlayFileSystem::Where OverlayFileSystem::where(const std::string& path) const {
  if (nodes_.count(path)) return Where::kMemory;
  if (gone_.count(path)) return Where::kGone;
  return Where::kBelow;
}

// Uses lstat so that a symbolic link counts as an entry even when its target is missing.
bool OverlayFileSystem::below_has(const std::string& path) {
  FileInfo info;
  return !gone_.count(path) && below_.lstat(path, info) == 0;
}

void OverlayFileSystem::describe(const Node& node, FileInfo& info) const {
  info = FileInfo{};
  info.regular = true;
  info.mode = node.mode;
  info.size = node.bytes.size();
  info.dev = kMemoryDevice;
  info.ino = node.ino;
}

std::vector<std::string> OverlayFileSystem::list(const std::string& dir) {
  std::vector<std::string> names;
  // A gone name is listed only if memory holds it again. A name found on both sides is added
  // twice, and unique drops the second only because the sort has put them side by side.
  for (const std::string& name : below_.list(dir))
    if (!gone_.count(dir + "/" + name) || nodes_.count(dir + "/" + name)) names.push_back(name);
  for (const auto& [path, node] : nodes_)
    if (dir_part(path) == dir) names.push_back(path.substr(dir.size() + 1));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

int OverlayFileSystem::stat(const std::string& path, FileInfo& info) {
  switch (where(path)) {
    case Where::kMemory: describe(*nodes_.at(path), info); return 0;
    case Where::kGone: return ENOENT;
    case Where::kBelow: break;
  }
  return below_.stat(path, info);
}

int OverlayFileSystem::lstat(const std::string& path, FileInfo& info) {
  switch (where(path)) {
    case Where::kMemory: describe(*nodes_.at(path), info); return 0;
    case Where::kGone: return ENOENT;
    case Where::kBelow: break;
  }
  return below_.lstat(path, info);
}

// Gives the path itself, even for a link below, so a replacement made at the result lands under
// the link's name in memory. Using stat makes a link without a target fail.
int OverlayFileSystem::resolve(const std::string& path, std::string& real) {
  FileInfo info;
  if (int e = stat(path, info)) return e;
  real = path;
  return 0;
}

int OverlayFileSystem::open(const std::string& path, bool writable, std::unique_ptr<HostFile>& file) {
  switch (where(path)) {
    case Where::kMemory: {
      const auto& node = nodes_.at(path);
      if (writable && !(node->mode & 0200)) return EACCES;
      file = std::make_unique<NodeFile>(node);
      return 0;
    }
    case Where::kGone: return ENOENT;
    case Where::kBelow: break;
  }
  // Only read below: a file opened for writing is written through a new
  // file that takes its place (ProductFile, replace_file), never in place.
  return below_.open(path, writable, file);
}

int OverlayFileSystem::create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) {
  // A gone name may be created again. Its mark stays in gone_, so removing the new file later does
  // not bring back the one below.
  if (nodes_.count(path) || below_has(path)) return EEXIST;
  auto node = std::make_shared<Node>();
  node->mode = mode;
  node->ino = next_ino_++;
  nodes_[path] = node;
  file = std::make_unique<NodeFile>(node);
  return 0;
}

int OverlayFileSystem::rename(const std::string& from, const std::string& to) {
  std::shared_ptr<Node> node;
  switch (where(from)) {
    case Where::kMemory: node = nodes_.at(from); break;
    case Where::kGone: return ENOENT;
    case Where::kBelow: {
      // The file below comes into memory whole, with its permission bits.
      FileInfo info;
      // Everything that can fail comes before either table is changed, so a failed rename leaves
      // the overlay as it was.
      if (int e = below_.stat(from, info)) return e;
      std::unique_ptr<HostFile> in;
      if (int e = below_.open(from, false, in)) return e;
      node = std::make_shared<Node>();
      node->mode = info.mode;
      node->ino = next_ino_++;
      std::uint8_t buf[4096];
      for (std::uint64_t at = 0;;) {
        std::size_t got = 0;
        if (int e = in->read_at(at, buf, sizeof buf, got)) {
          in->close();
          return e;
        }
        // Only a read of 0 bytes ends the loop, as a short one need not be the end: 5000 bytes may
        // come as 4096, 904, then 0.
        if (got == 0) break;
        node->bytes.insert(node->bytes.end(), buf, buf + got);
        at += got;
      }
      in->close();
      break;
    }
  }
  // Checked after the source was found and read, so a missing file still fails. A file below stays
  // there instead of becoming a memory copy.
  if (from == to) return 0;
  nodes_.erase(from);
  // Without this mark the old name would show the file below again. The target needs none, since
  // its node hides any entry below.
  if (below_has(from)) gone_.insert(from);
  nodes_[to] = node;
  return 0;
}

int OverlayFileSystem::remove(const std::string& path) {
  // A memory file can cover an entry below, so both must go: dropping only the node would uncover
  // the old contents.
  const bool here = nodes_.erase(path) > 0;
  if (below_has(path)) {
    gone_.insert(path);
    return 0;
  }
  return here ? 0 : ENOENT;
}

}  // namespace qv
