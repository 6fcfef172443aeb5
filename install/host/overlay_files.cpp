#include "host/overlay_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv {

namespace {

// No device of the host has this number, so a file in memory is never
// taken for one below.
constexpr std::uint64_t kMemoryDevice = ~std::uint64_t{0};

// Where a stretch of a file in memory lies: in bytes written to it (held
// together with the bytes written after them), or in another open file.
struct Piece {
  std::shared_ptr<std::vector<std::uint8_t>> bytes;
  std::shared_ptr<HostFile> file;
  std::uint64_t from = 0;  // in BYTES or FILE
  std::uint64_t size = 0;
};

// A file below, open: shared by every file in memory that holds a stretch
// of it, so that it stays open while they need it.
class BelowFile final : public HostFile {
 public:
  BelowFile(std::shared_ptr<HostFile> file, std::uint64_t size)
      : HostFile(file->path()), file_(std::move(file)), size_(size) {}
  FileError read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n, std::size_t& got) override {
    return file_->read_at(offset, buf, n, got);
  }
  FileError write(const std::uint8_t* buf, std::size_t n) override { return file_->write(buf, n); }
  FileError stat(FileInfo& info) override { return file_->stat(info); }
  FileError set_mode(unsigned mode) override { return file_->set_mode(mode); }
  FileError set_owner(std::uint32_t uid, std::uint32_t gid) override { return file_->set_owner(uid, gid); }
  FileError sync() override { return file_->sync(); }
  // The file itself closes when nothing refers to it any more.
  FileError close() override { return {}; }

  const std::shared_ptr<HostFile>& shared() const { return file_; }
  std::uint64_t size() const { return size_; }

 private:
  std::shared_ptr<HostFile> file_;
  std::uint64_t size_;  // as it was opened
};

}  // namespace

struct OverlayFileSystem::Node {
  std::vector<Piece> pieces;
  std::uint64_t size = 0;
  unsigned mode = 0;
  std::uint64_t ino = 0;

  // Adds P at the end, as one with the last piece where it goes on from it.
  void add(const Piece& p) {
    if (p.size == 0) return;
    size += p.size;
    if (!pieces.empty()) {
      Piece& last = pieces.back();
      if (last.bytes == p.bytes && last.file == p.file && last.from + last.size == p.from) {
        last.size += p.size;
        return;
      }
    }
    pieces.push_back(p);
  }
  void write(const std::uint8_t* buf, std::size_t n) {
    if (n == 0) return;
    // Bytes written after the last ones of the same buffer go on in it; a
    // buffer's bytes never change once written, so other files that hold a
    // stretch of it keep theirs.
    if (!pieces.empty()) {
      Piece& last = pieces.back();
      if (last.bytes && last.from + last.size == last.bytes->size()) {
        last.bytes->insert(last.bytes->end(), buf, buf + n);
        last.size += n;
        size += n;
        return;
      }
    }
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(buf, buf + n);
    add(Piece{bytes, nullptr, 0, n});
  }
  // The pieces that hold N bytes from AT, one after another.
  template <class F>
  FileError each(std::uint64_t at, std::uint64_t n, F&& f) const {
    std::uint64_t start = 0;
    for (const Piece& p : pieces) {
      if (n == 0) break;
      if (at < start + p.size) {
        const std::uint64_t skip = at - start;
        const std::uint64_t take = std::min(p.size - skip, n);
        if (FileError e = f(Piece{p.bytes, p.file, p.from + skip, take})) return e;
        at += take;
        n -= take;
      }
      start += p.size;
    }
    return {};
  }
};

namespace {

class NodeFile final : public HostFile {
 public:
  NodeFile(std::string path, std::shared_ptr<OverlayFileSystem::Node> node)
      : HostFile(std::move(path)), node_(std::move(node)) {}
  FileError read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n, std::size_t& got) override {
    got = 0;
    if (offset >= node_->size) return {};
    return node_->each(offset, n, [&](const Piece& p) -> FileError {
      const std::size_t len = static_cast<std::size_t>(p.size);
      if (p.bytes) {
        std::memcpy(buf + got, p.bytes->data() + p.from, len);
        got += len;
        return {};
      }
      std::size_t part = 0;
      FileError e = read_full(*p.file, p.from, buf + got, len, part);
      got += part;
      // A file below that has become shorter: its bytes are not there.
      if (!e && part < len) e = FileError{FileOp::kRead, p.file->path(), EIO};
      return e;
    });
  }
  FileError write(const std::uint8_t* buf, std::size_t n) override {
    node_->write(buf, n);
    return {};
  }
  FileError append_from(HostFile& src, std::uint64_t at, std::uint8_t* buf, std::size_t n, std::size_t& got) override {
    got = 0;
    if (auto* below = dynamic_cast<BelowFile*>(&src)) {
      if (at < below->size()) got = static_cast<std::size_t>(std::min<std::uint64_t>(n, below->size() - at));
      node_->add(Piece{nullptr, below->shared(), at, got});
      return {};
    }
    if (auto* other = dynamic_cast<NodeFile*>(&src)) {
      const OverlayFileSystem::Node& from = *other->node_;
      if (at < from.size) got = static_cast<std::size_t>(std::min<std::uint64_t>(n, from.size - at));
      // A file's own stretch taken again would be read while it grows.
      if (other->node_ != node_) {
        return from.each(at, got, [&](const Piece& p) -> FileError {
          node_->add(p);
          return {};
        });
      }
    }
    return HostFile::append_from(src, at, buf, n, got);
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

  static void describe(const OverlayFileSystem::Node& node, FileInfo& info) {
    info = FileInfo{};
    info.regular = true;
    info.mode = node.mode;
    info.size = node.size;
    info.dev = kMemoryDevice;
    info.ino = node.ino;
  }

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
    case Where::kMemory: NodeFile::describe(*nodes_.at(path), info); return {};
    case Where::kGone: return FileError{FileOp::kStat, path, ENOENT};
    case Where::kBelow: break;
  }
  return below_.stat(path, info);
}

FileError OverlayFileSystem::lstat(const std::string& path, FileInfo& info) {
  switch (where(path)) {
    case Where::kMemory: NodeFile::describe(*nodes_.at(path), info); return {};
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
  return open_below(path, how, file);
}

FileError OverlayFileSystem::open_below(const std::string& path, OpenFor how, std::unique_ptr<HostFile>& file) {
  std::unique_ptr<HostFile> f;
  FileInfo info;
  if (FileError e = below_.open(path, how, f)) return e;
  if (FileError e = f->stat(info)) return e;
  file = std::make_unique<BelowFile>(std::shared_ptr<HostFile>(std::move(f)), info.size);
  return {};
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
      // The file below comes into memory as a reference to its bytes, with
      // its permission bits.
      std::unique_ptr<HostFile> in;
      FileInfo info;
      if (FileError e = open_below(from, OpenFor::kReading, in)) return e;
      if (FileError e = in->stat(info)) return e;
      node = std::make_shared<Node>();
      node->mode = info.mode;
      node->ino = next_ino_++;
      NodeFile out(to, node);
      std::size_t got = 0;
      if (FileError e = out.append_from(*in, 0, nullptr, static_cast<std::size_t>(info.size), got)) return e;
      break;
    }
  }
  if (from == to) return {};
  nodes_.erase(from);
  if (below_has(from)) gone_.insert(from);
  nodes_[to] = node;
  return {};
}

FileError OverlayFileSystem::rename_new(const std::string& from, const std::string& to) {
  FileInfo info;
  if (!lstat(to, info)) return FileError{FileOp::kLink, to, EEXIST};
  return rename(from, to);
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
