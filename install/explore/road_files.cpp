#include "explore/road_files.h"

namespace qv {

namespace {

// A file the run writes: every change marks its path changed.
class TouchingFile final : public HostFile {
 public:
  TouchingFile(RoadFiles& fs, std::unique_ptr<HostFile> inner)
      : HostFile(inner->path()), fs_(fs), inner_(std::move(inner)) {}
  FileError read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n, std::size_t& got) override {
    return inner_->read_at(offset, buf, n, got);
  }
  FileError write(const std::uint8_t* buf, std::size_t n) override {
    fs_.touch(path());
    return inner_->write(buf, n);
  }
  FileError stat(FileInfo& info) override { return inner_->stat(info); }
  FileError set_mode(unsigned mode) override {
    fs_.touch(path());
    return inner_->set_mode(mode);
  }
  FileError set_owner(std::uint32_t uid, std::uint32_t gid) override { return inner_->set_owner(uid, gid); }
  FileError sync() override { return inner_->sync(); }
  FileError close() override { return inner_->close(); }
  FileError lock() override { return inner_->lock(); }
  // Handed on, so that the overlay keeps the bytes of a copy by reference.
  FileError append_from(HostFile& src, std::uint64_t at, std::uint8_t* buf, std::size_t n, std::size_t& got) override {
    fs_.touch(path());
    return inner_->append_from(src, at, buf, n, got);
  }

 private:
  RoadFiles& fs_;
  std::unique_ptr<HostFile> inner_;
};

}  // namespace

void RoadFiles::touch(const std::string& path) { touched_[path].known = false; }

FileError RoadFiles::open(const std::string& path, OpenFor how, std::unique_ptr<HostFile>& file) {
  std::unique_ptr<HostFile> inner;
  const FileError e = overlay.open(path, how, inner);
  if (!e) file = how == OpenFor::kWriting ? std::make_unique<TouchingFile>(*this, std::move(inner)) : std::move(inner);
  return e;
}

FileError RoadFiles::create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) {
  std::unique_ptr<HostFile> inner;
  const FileError e = overlay.create_new(path, mode, inner);
  if (!e) {
    touch(path);
    file = std::make_unique<TouchingFile>(*this, std::move(inner));
  }
  return e;
}

FileError RoadFiles::rename(const std::string& from, const std::string& to) {
  touch(from);
  touch(to);
  return overlay.rename(from, to);
}

FileError RoadFiles::rename_new(const std::string& from, const std::string& to) {
  touch(from);
  touch(to);
  return overlay.rename_new(from, to);
}

FileError RoadFiles::make_link(const std::string& target, const std::string& path) {
  touch(path);
  return overlay.make_link(target, path);
}

FileError RoadFiles::remove(const std::string& path) {
  touch(path);
  return overlay.remove(path);
}

std::optional<RoadFiles::Now> RoadFiles::now(const std::string& path) {
  FileInfo info;
  if (overlay.lstat(path, info)) return std::nullopt;
  Now n;
  n.mode = info.mode;
  std::unique_ptr<HostFile> f;
  if (!info.regular || overlay.open(path, OpenFor::kReading, f)) return n;
  n.bytes.resize(static_cast<std::size_t>(info.size));
  std::size_t got = 0;
  read_full(*f, 0, n.bytes.data(), n.bytes.size(), got);
  n.bytes.resize(got);
  f->close();
  return n;
}

void RoadFiles::know(const std::string& path, Touched& t) {
  if (t.known) return;
  const auto n = now(path);
  FileInfo before;
  const bool existed = !base_.lstat(path, before);
  if (n) {
    const auto was = existed ? base_.bytes_of(path) : std::nullopt;
    t.same = existed && was && *was == n->bytes && before.mode == n->mode;
  } else {
    t.same = !existed;
  }
  Digest outline;
  outline.text(path);
  outline.number(n.has_value());
  if (n) {
    outline.number(n->mode);
    outline.number(n->bytes.size());
  }
  t.outline = outline.value();
  Digest whole;
  whole.digest(t.outline);
  if (n) whole.bytes(n->bytes.data(), n->bytes.size());
  t.value = whole.value();
  t.known = true;
}

void RoadFiles::digest(Digest& d, bool contents) {
  for (auto& [path, t] : touched_) {
    know(path, t);
    if (!t.same) d.digest(contents ? t.value : t.outline);
  }
}

bool RoadFiles::changed() {
  for (auto& [path, t] : touched_) {
    know(path, t);
    if (!t.same) return true;
  }
  return false;
}

}  // namespace qv
