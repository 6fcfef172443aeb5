#include "host/overlay_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv {

namespace {

// No device of the host has this number, so a file in memory is never
// taken for one below.
constexpr std::uint64_t kMemoryDevice = ~std::uint64_t{0};

FileError named(FileError e, const std::string& path) {
  if (e) e.name = path;
  return e;
}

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
  FileError lock() override { return file_->lock(); }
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
  // A symbolic link made in the run (the backup of a link).
  bool link = false;
  std::string target;
  // A file: its pieces, one after another.
  std::vector<Piece> pieces;
  std::uint64_t size = 0;
  unsigned mode = 0;
  std::uint64_t ino = 0;
  std::uint32_t uid = 0, gid = 0;
  // A file renamed from below keeps what it is there (identity, owner,
  // mode, size); its bytes are those of the file below, opened when they
  // are first needed (as the disk would, it may then refuse to be read).
  OverlayFileSystem* from_below = nullptr;
  std::string below_key;
  FileInfo below_info;
  bool loaded = false;  // its piece is there

  FileError load(OpenFor how);
  void describe(FileInfo& info) const {
    if (from_below) {
      info = below_info;
      return;
    }
    info = FileInfo{};
    info.regular = !link;
    info.symlink = link;
    info.mode = link ? 0777 : mode;
    info.size = link ? target.size() : size;
    info.uid = uid;
    info.gid = gid;
    info.dev = kMemoryDevice;
    info.ino = ino;
  }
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
    if (FileError e = node_->load(OpenFor::kReading)) return e;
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
    if (auto* other = dynamic_cast<NodeFile*>(&src); other && other->node_ != node_) {
      const OverlayFileSystem::Node& from = *other->node_;
      if (FileError e = other->node_->load(OpenFor::kReading)) return e;
      if (at < from.size) got = static_cast<std::size_t>(std::min<std::uint64_t>(n, from.size - at));
      return from.each(at, got, [&](const Piece& p) -> FileError {
        node_->add(p);
        return {};
      });
    }
    return HostFile::append_from(src, at, buf, n, got);
  }
  FileError stat(FileInfo& info) override {
    node_->describe(info);
    return {};
  }
  FileError set_mode(unsigned mode) override {
    node_->mode = mode;
    return {};
  }
  FileError set_owner(std::uint32_t uid, std::uint32_t gid) override {
    node_->uid = uid;
    node_->gid = gid;
    return {};
  }
  FileError sync() override { return {}; }
  FileError close() override { return {}; }
  FileError lock() override { return {}; }

 private:
  std::shared_ptr<OverlayFileSystem::Node> node_;
};

}  // namespace

FileError OverlayFileSystem::Node::load(OpenFor how) {
  if (!from_below || (how != OpenFor::kWriting && loaded)) return {};
  std::unique_ptr<HostFile> f;
  if (FileError e = from_below->open_below(below_key, how, f)) return e;
  if (!loaded) {
    const auto* below = static_cast<const BelowFile*>(f.get());
    add(Piece{nullptr, below->shared(), 0, below->size()});
    loaded = true;
  }
  return {};
}

std::string OverlayFileSystem::key_of(const std::string& path) {
  const std::string dir = dir_of(path);
  auto it = dirs_.find(dir);
  if (it == dirs_.end()) {
    std::string real;
    if (target_.resolve(dir, real)) real = dir;
    it = dirs_.emplace(dir, real).first;
  }
  return it->second + (it->second == "/" ? "" : "/") + base_of(path);
}

FileError OverlayFileSystem::entry(const std::string& path, Entry& e) {
  e = Entry{};
  e.key = key_of(path);
  if (auto it = nodes_.find(e.key); it != nodes_.end()) {
    e.node = it->second;
    e.node->describe(e.info);
    return {};
  }
  if (gone_.count(e.key)) return {};
  FileError b = target_.lstat(e.key, e.info);
  e.below = !b;
  return b.code == ENOENT ? FileError{} : named(b, path);
}

FileError OverlayFileSystem::follow(const std::string& path, Entry& e) {
  std::string at = path;
  for (int links = 0;; ++links) {
    if (FileError f = entry(at, e)) return named(f, path);
    if (!e || !e.info.symlink) return {};
    if (links == kMostLinks) return FileError{FileOp::kOpen, path, ELOOP};
    std::string target;
    if (e.node) {
      target = e.node->target;
    } else {
      // A link below is followed only by the rule the disk follows it by.
      FileInfo dir;
      if (FileError d = stat(dir_of(e.key), dir)) return named(d, path);
      if (!may_follow(e.info, dir, user())) return FileError{FileOp::kOpen, path, kForeignLink};
      if (FileError r = target_.read_link(e.key, target)) return named(r, path);
    }
    at = !target.empty() && target.front() == '/' ? target : dir_of(e.key) + "/" + target;
  }
}

FileError OverlayFileSystem::list(const std::string& dir, std::vector<std::string>& names) {
  std::vector<std::string> below;
  const std::string key = key_of(dir + "/x");
  const std::string real = dir_of(key);
  if (FileError e = target_.list(real, below)) return named(e, dir);
  names.clear();
  const std::string prefix = real == "/" ? "/" : real + "/";
  for (const std::string& name : below)
    if (!gone_.count(prefix + name) || nodes_.count(prefix + name)) names.push_back(name);
  for (const auto& [path, node] : nodes_)
    if (dir_of(path) == real) names.push_back(base_of(path));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return {};
}

FileError OverlayFileSystem::stat(const std::string& path, FileInfo& info) {
  Entry e;
  if (FileError f = follow(path, e)) return f;
  if (!e) return FileError{FileOp::kStat, path, ENOENT};
  if (e.node) {
    info = e.info;
    return {};
  }
  return named(target_.stat(e.key, info), path);
}

FileError OverlayFileSystem::lstat(const std::string& path, FileInfo& info) {
  Entry e;
  if (FileError f = entry(path, e)) return f;
  if (!e) return FileError{FileOp::kStat, path, ENOENT};
  info = e.info;
  return {};
}

FileError OverlayFileSystem::resolve(const std::string& path, std::string& real) {
  Entry e;
  if (FileError f = follow(path, e)) return f;
  if (!e) return FileError{FileOp::kStat, path, ENOENT};
  // A key's directory is resolved already; what lies below (a directory,
  // "." itself) is resolved there whole.
  if (e.node) {
    real = e.key;
    return {};
  }
  return named(target_.resolve(e.key, real), path);
}

FileError OverlayFileSystem::open(const std::string& path, OpenFor how, std::unique_ptr<HostFile>& file) {
  Entry e;
  if (FileError f = how == OpenFor::kReadingEntry ? entry(path, e) : follow(path, e)) return f;
  if (!e) return FileError{FileOp::kOpen, path, ENOENT};
  if (e.info.symlink) return FileError{FileOp::kOpen, path, ELOOP};
  if (e.node) {
    Node& node = *e.node;
    if (how == OpenFor::kWriting) {
      if (node.from_below) {
        // The file below decides, as it would on the disk.
        if (FileError w = node.load(how)) return named(w, path);
      } else if (!(node.mode & 0200) && user() != 0) {
        return FileError{FileOp::kOpen, path, EACCES};
      }
    }
    file = std::make_unique<NodeFile>(path, e.node);
    return {};
  }
  // Only read below: a file opened for writing is written through a new
  // file that takes its place (ProductFile, replace_file), never in place.
  return named(open_below(e.key, how, file), path);
}

FileError OverlayFileSystem::open_below(const std::string& key, OpenFor how, std::unique_ptr<HostFile>& file) {
  std::unique_ptr<HostFile> f;
  FileInfo info;
  if (FileError e = target_.open(key, how == OpenFor::kWriting ? how : OpenFor::kReadingEntry, f)) return e;
  if (FileError e = f->stat(info)) return e;
  file = std::make_unique<BelowFile>(std::shared_ptr<HostFile>(std::move(f)), info.size);
  return {};
}

FileError OverlayFileSystem::create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) {
  Entry e;
  if (FileError f = entry(path, e)) return f;
  if (e) return FileError{FileOp::kCreate, path, EEXIST};
  auto node = std::make_shared<Node>();
  node->mode = mode;
  node->ino = next_ino_++;
  node->uid = user();
  nodes_[e.key] = node;
  file = std::make_unique<NodeFile>(path, node);
  return {};
}

FileError OverlayFileSystem::rename(const std::string& from, const std::string& to) {
  Entry a, b;
  if (FileError f = entry(from, a)) return f;
  if (!a) return FileError{FileOp::kRename, from, ENOENT};
  if (FileError f = entry(to, b)) return f;
  // A directory is not renamed here, nor renamed over.
  if (a.info.directory) return FileError{FileOp::kRename, from, EISDIR};
  if (b && b.info.directory) return FileError{FileOp::kRename, to, EISDIR};
  if (a.key == b.key) return {};
  std::shared_ptr<Node> node = a.node;
  if (!node) {
    // The entry below comes into memory as it is there: a link as a link,
    // a file by reference to its bytes, read when they are needed.
    node = std::make_shared<Node>();
    if (a.info.symlink) {
      node->link = true;
      if (FileError r = target_.read_link(a.key, node->target)) return named(r, from);
      node->ino = next_ino_++;
      node->uid = a.info.uid;
    } else {
      node->from_below = this;
      node->below_key = a.key;
      node->below_info = a.info;
    }
  }
  nodes_.erase(a.key);
  if (a.below || a.node) gone_.insert(a.key);
  nodes_[b.key] = node;
  return {};
}

FileError OverlayFileSystem::rename_new(const std::string& from, const std::string& to) {
  Entry b;
  if (FileError f = entry(to, b)) return f;
  if (b) return FileError{FileOp::kLink, to, EEXIST};
  return rename(from, to);
}

FileError OverlayFileSystem::remove(const std::string& path) {
  Entry e;
  if (FileError f = entry(path, e)) return f;
  if (!e) return FileError{FileOp::kRemove, path, ENOENT};
  if (e.info.directory) return FileError{FileOp::kRemove, path, EISDIR};
  nodes_.erase(e.key);
  gone_.insert(e.key);
  return {};
}

FileError OverlayFileSystem::read_link(const std::string& path, std::string& target) {
  Entry e;
  if (FileError f = entry(path, e)) return f;
  if (!e) return FileError{FileOp::kStat, path, ENOENT};
  if (!e.info.symlink) return FileError{FileOp::kStat, path, EINVAL};
  if (e.node) {
    target = e.node->target;
    return {};
  }
  return named(target_.read_link(e.key, target), path);
}

FileError OverlayFileSystem::make_link(const std::string& target, const std::string& path) {
  Entry e;
  if (FileError f = entry(path, e)) return f;
  if (e) return FileError{FileOp::kLink, path, EEXIST};
  auto node = std::make_shared<Node>();
  node->link = true;
  node->target = target;
  node->ino = next_ino_++;
  node->uid = user();
  nodes_[e.key] = node;
  return {};
}

}  // namespace qv
