#include "host/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qv {

namespace {

FileError write_all(int fd, const std::string& path, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return FileError{FileOp::kWrite, path, errno};
    if (w == 0) return FileError{FileOp::kWrite, path, EIO};
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

}  // namespace

FileError may_write_through(DiskFileSystem& disk, const std::string& path) {
  FileInfo link, dir;
  int links = 0;
  for (std::string at = path; !disk.lstat(at, link) && link.symlink;) {
    if (++links > kMostLinks) return FileError{FileOp::kWrite, path, ELOOP};
    std::string to;
    if (FileError e = disk.stat(dir_of(at), dir)) return FileError{FileOp::kWrite, path, e.code};
    if (!may_follow(link, dir, disk.user())) return FileError{FileOp::kWrite, path, kForeignLink};
    if (FileError e = disk.read_link(at, to)) return FileError{FileOp::kWrite, path, e.code};
    at = !to.empty() && to.front() == '/' ? to : dir_of(at) + "/" + to;
  }
  return {};
}

FileError OutputFile::open(const std::string& path) {
  path_ = path;
  target_ = path;
  if (FileError e = may_write_through(disk_, path)) return e;
  FileInfo info;
  const FileError looked = disk_.stat(path, info);
  const bool exists = !looked;
  if (looked && looked.code != ENOENT) return FileError{FileOp::kWrite, path, looked.code};
  if (exists) start_ = info;
  if (exists && info.directory) return FileError{FileOp::kWrite, path, EISDIR};
  if (exists && !info.regular) {
    // Written into as it stands, at the end; whether it can be, now.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return FileError{FileOp::kWrite, path, errno};
    ::close(fd);
    return {};
  }
  unsigned mode = disk_.new_file_mode();
  if (exists) {
    // A file that may not be written is not replaced either.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return FileError{FileOp::kWrite, path, errno};
    mode = info.mode;
    if (FileError e = disk_.resolve(path, target_)) return FileError{FileOp::kWrite, path, e.code};
  }
  replacement_ = std::make_unique<NewFile>(disk_, target_);
  if (FileError e = replacement_->create(mode)) {
    replacement_.reset();
    return FileError{FileOp::kWrite, path, e.code};
  }
  return {};
}

FileError OutputFile::write(const std::string& bytes) {
  FileInfo now;
  const FileError looked = disk_.stat(path_, now);
  if (looked && looked.code != ENOENT) return FileError{FileOp::kWrite, path_, looked.code};
  if (!looked != start_.has_value() || (start_ && !start_->same_file(now))) {
    replacement_.reset();
    return FileError{FileOp::kWrite, path_, kChangedMeanwhile};
  }
  FileError e;
  if (!replacement_) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return FileError{FileOp::kWrite, path_, errno};
    e = write_all(fd, path_, bytes);
    if (::close(fd) != 0 && !e) e = FileError{FileOp::kWrite, path_, errno};
    return e;
  }
  e = replacement_->file().write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (!e) e = replacement_->put_in_place();
  replacement_.reset();
  if (e) e = FileError{FileOp::kWrite, path_, e.code};
  return e;
}

FileError OutputFile::stat(FileInfo& info) { return disk_.stat(path_, info); }

}  // namespace qv
