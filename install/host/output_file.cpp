/*
 * Checks at open() that a path can be written and notes which file it names, then puts the output
 * there in one of two ways. A regular file or a free name gets a new file, held in replacement_,
 * which finish() puts in place; anything else is written through a descriptor. The caller runs
 * open() and write(), or open(), append() and finish(), with drop() to give up. arm() copies what
 * a signal handler needs into static storage, so that place_armed() works without the object.
 */
#include "host/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv {

namespace {

FileError write_all(int fd, const std::string& path, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return FileError{FileOp::kWrite, path, errno};
    // No progress and no error code: without this the loop might never end.
    if (w == 0) return FileError{FileOp::kWrite, path, EIO};
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// The file a signal handler puts in place (OutputFile::arm): plain bytes,
// read there with async-signal-safe calls only.
struct Armed {
  char temp[PATH_MAX];
  char target[PATH_MAX];
  bool existed;
  dev_t dev;
  ino_t ino;
  // Read in the handler, so it must not be null and must stay valid while armed.
  const volatile std::sig_atomic_t* keep_out;
};
Armed g_armed;
volatile std::sig_atomic_t g_armed_on = 0;

}  // namespace

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

FileError OutputFile::open(const std::string& path, bool streamed) {
  path_ = path;
  target_ = path;
  if (FileError e = may_write_through(disk_, path)) return e;
  FileInfo info;
  const FileError looked = disk_.stat(path, info);
  const bool exists = !looked;
  // Only ENOENT means a free name; after another error there is nothing to compare with at the
  // end.
  if (looked && looked.code != ENOENT) return FileError{FileOp::kWrite, path, looked.code};
  if (exists) start_ = info;
  if (exists && info.directory) return FileError{FileOp::kWrite, path, EISDIR};
  if (exists && !info.regular) {
    // Written into as it stands; whether it can be, now.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return FileError{FileOp::kWrite, path, errno};
    if (streamed) {
      fd_ = fd;
    } else {
      ::close(fd);
    }
    return {};
  }
  unsigned mode = disk_.new_file_mode();
  // A rename over a file asks for write permission on its directory only, so the file's own is
  // tested here.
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

FileError OutputFile::unchanged() {
  FileInfo now;
  const FileError looked = disk_.stat(path_, now);
  if (looked && looked.code != ENOENT) return FileError{FileOp::kWrite, path_, looked.code};
  // The first test catches a file that appeared or went away, the second a different file under
  // the same name. The lookup is by path_, so a link that now leads elsewhere counts as changed
  // too.
  if (!looked != start_.has_value() || (start_ && !start_->same_file(now)))
    return FileError{FileOp::kWrite, path_, kChangedMeanwhile};
  return {};
}

FileError OutputFile::write(const std::string& bytes) {
  if (FileError u = unchanged()) {
    drop();
    return u;
  }
  FileError e;
  if (!replacement_) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return FileError{FileOp::kWrite, path_, errno};
    e = write_all(fd, path_, bytes.data(), bytes.size());
    if (::close(fd) != 0 && !e) e = FileError{FileOp::kWrite, path_, errno};
    return e;
  }
  if (FileError a = append(bytes.data(), bytes.size())) {
    drop();
    return a;
  }
  // Checks the name once more, as it may have changed while the bytes were written.
  return finish();
}

FileError OutputFile::append(const char* bytes, std::size_t n) {
  if (fd_ >= 0) return write_all(fd_, path_, bytes, n);
  if (!replacement_) return FileError{FileOp::kWrite, path_, EBADF};
  FileError e = replacement_->file().write(reinterpret_cast<const std::uint8_t*>(bytes), n);
  if (e) e = FileError{FileOp::kWrite, path_, e.code};
  return e;
}

FileError OutputFile::finish() {
  FileError e = unchanged();
  if (e) {
    drop();
    return e;
  }
  if (fd_ >= 0) {
    if (::close(fd_) != 0) e = FileError{FileOp::kWrite, path_, errno};
    // Cleared even if close() failed, so that the destructor does not close the number again.
    fd_ = -1;
    return e;
  }
  if (!replacement_) return e;
  e = replacement_->put_in_place();
  replacement_.reset();
  if (e) e = FileError{FileOp::kWrite, path_, e.code};
  return e;
}

void OutputFile::drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  replacement_.reset();
}

void OutputFile::arm(const volatile std::sig_atomic_t* keep_out) {
  disarm();
  if (!replacement_) return;
  const std::string& temp = replacement_->temp_path();
  // The terminating zero needs room too, hence >=; a longer path leaves nothing armed.
  if (temp.size() >= sizeof g_armed.temp || target_.size() >= sizeof g_armed.target) return;
  std::memcpy(g_armed.temp, temp.c_str(), temp.size() + 1);
  std::memcpy(g_armed.target, target_.c_str(), target_.size() + 1);
  g_armed.existed = start_.has_value();
  g_armed.dev = start_ ? static_cast<dev_t>(start_->dev) : 0;
  g_armed.ino = start_ ? static_cast<ino_t>(start_->ino) : 0;
  g_armed.keep_out = keep_out;
  // Set last, as place_armed() reads the fields only while this is on.
  g_armed_on = 1;
}

void OutputFile::disarm() { g_armed_on = 0; }

void OutputFile::place_armed() {
  if (!g_armed_on || *g_armed.keep_out) return;
  g_armed_on = 0;
  // The code the signal interrupted may be about to read errno, so it is put back at the end.
  const int saved = errno;
  struct stat st;
  // A link put at the target counts as another entry, as lstat() does not follow it. If a file was
  // there at open(), device and inode must match; if none was, only ENOENT allows the rename.
  const bool there = ::lstat(g_armed.target, &st) == 0;
  const bool gone = !there && errno == ENOENT;
  if (g_armed.existed ? there && st.st_dev == g_armed.dev && st.st_ino == g_armed.ino : gone)
    ::rename(g_armed.temp, g_armed.target);
  errno = saved;
}

}  // namespace qv
