/*
 * Carries out file operations on the real disk with POSIX calls and turns a failed one into a
 * FileError of operation, path and code. open and create_new hand out a DiskFile that owns its
 * descriptor; it reads at given offsets but writes at the descriptor's own position. Both stat by
 * path and stat by descriptor go through fill, so the device and inode of a name can be compared
 * with those of an open file. For a new file to last, its bytes are synced first, then it is
 * renamed, then sync_dir is called on its directory.
 */
#include "host/disk_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace qv {

namespace {

void fill(const struct stat& st, FileInfo& info) {
  info.regular = S_ISREG(st.st_mode);
  info.directory = S_ISDIR(st.st_mode);
  info.symlink = S_ISLNK(st.st_mode);
  // Permission, set-id and sticky bits without the file type: 0100644 becomes 0644.
  info.mode = st.st_mode & 07777;
  info.uid = static_cast<std::uint32_t>(st.st_uid);
  info.gid = static_cast<std::uint32_t>(st.st_gid);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.dev = static_cast<std::uint64_t>(st.st_dev);
  info.ino = static_cast<std::uint64_t>(st.st_ino);
}

class DiskFile final : public HostFile {
 public:
  DiskFile(std::string path, int fd) : HostFile(std::move(path)), fd_(fd) {}
  ~DiskFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  FileError read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n, std::size_t& got) override {
    got = 0;
    // One successful pread ends the loop, even with fewer than N bytes; read_full asks for the
    // rest and takes 0 as the end of the file.
    for (;;) {
      ssize_t r = ::pread(fd_, buf, n, static_cast<off_t>(offset));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return failed(FileOp::kRead, errno);
      got = static_cast<std::size_t>(r);
      return {};
    }
  }
  FileError write(const std::uint8_t* buf, std::size_t n) override {
    // A short write goes on where it stopped: when 6 of 10 bytes are taken, BUF moves on by 6 and
    // N becomes 4. After a failure the bytes already written stay in the file.
    while (n > 0) {
      ssize_t w = ::write(fd_, buf, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return failed(FileOp::kWrite, errno);
      // A write that takes nothing would repeat for ever, so it counts as an I/O error.
      if (w == 0) return failed(FileOp::kWrite, EIO);
      buf += w;
      n -= static_cast<std::size_t>(w);
    }
    return {};
  }
  FileError stat(FileInfo& info) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return failed(FileOp::kStat, errno);
    fill(st, info);
    return {};
  }
  FileError set_mode(unsigned mode) override {
    return failed(FileOp::kSetMode, ::fchmod(fd_, static_cast<mode_t>(mode)) == 0 ? 0 : errno);
  }
  FileError set_owner(std::uint32_t uid, std::uint32_t gid) override {
    return failed(FileOp::kSetMode, ::fchown(fd_, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0 ? 0 : errno);
  }
  FileError sync() override { return failed(FileOp::kSync, ::fsync(fd_) == 0 ? 0 : errno); }
  // Does not wait: a lock held through another open of the file gives EWOULDBLOCK, by which
  // NewFile::create knows to try another name.
  FileError lock() override { return failed(FileOp::kLock, ::flock(fd_, LOCK_EX | LOCK_NB) == 0 ? 0 : errno); }
  FileError close() override {
    int fd = fd_;
    // Given up before the call, so that the destructor cannot close the same number again, even
    // after a failure. A second close() does nothing and succeeds.
    fd_ = -1;
    return failed(FileOp::kClose, fd < 0 || ::close(fd) == 0 ? 0 : errno);
  }

 private:
  int fd_;
};

FileError fail(FileOp op, const std::string& path, int code) { return FileError{op, path, code}; }

}  // namespace

// A failure leaves errno to the caller; open takes ELOOP from it as the sign of a link.
int DiskFileSystem::open_path(const std::string& path, int flags) const {
  if (keep_times_) {
    const int fd = ::open(path.c_str(), flags | O_NOATIME);
    // Only the file's owner (or a process that may act on any file) keeps
    // its times so.
    if (fd >= 0 || errno != EPERM) return fd;
  }
  return ::open(path.c_str(), flags);
}

std::string DiskFileSystem::drive_dir(char letter) {
  char var[] = "QV_DRIVE_?";
  // Index 9 is the question mark: letter C looks up QV_DRIVE_C.
  var[9] = letter;
  const char* dir = std::getenv(var);
  return dir && *dir ? std::string(dir) : std::string(".");
}

FileError DiskFileSystem::list(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  const int fd = open_path(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!d) {
    // Saved before close can change it. Once fdopendir succeeds, the stream owns the descriptor
    // and closedir closes it.
    const int e = errno;
    if (fd >= 0) ::close(fd);
    return fail(FileOp::kList, dir, e);
  }
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) break;
    names.emplace_back(e->d_name);
  }
  const int e = errno;
  ::closedir(d);
  if (e) return fail(FileOp::kList, dir, e);
  return {};
}

FileError DiskFileSystem::stat(const std::string& path, FileInfo& info) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(FileOp::kStat, path, errno);
  fill(st, info);
  return {};
}

FileError DiskFileSystem::lstat(const std::string& path, FileInfo& info) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return fail(FileOp::kStat, path, errno);
  fill(st, info);
  return {};
}

FileError DiskFileSystem::resolve(const std::string& path, std::string& real) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return fail(FileOp::kStat, path, errno);
  real = buf;
  return {};
}

FileError DiskFileSystem::open(const std::string& path, OpenFor how, std::unique_ptr<HostFile>& file) {
  // Opened without waiting (a FIFO put in its place must not block the
  // open), then checked to be a regular file as opened. A symbolic link is
  // followed one link at a time, each as its own entry: only where the rule
  // of may_follow allows it.
  const int flags = (how == OpenFor::kWriting ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
  std::string at = path;
  int fd = -1;
  for (int links = 0;;) {
    if ((fd = open_path(at, flags)) >= 0) break;
    // A directory opened for writing gives EISDIR, told as kNotRegular. kReadingEntry never
    // follows a link, so NewFile::reclaim sees the entry itself.
    if (errno != ELOOP || how == OpenFor::kReadingEntry) return fail(FileOp::kOpen, path, errno == EISDIR ? kNotRegular : errno);
    // AT is a link (or a directory on the way is a link loop): the link
    // itself, its owner and its target, all from the one entry.
    const int link = ::open(at.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat ls, ds;
    if (link < 0 || ::fstat(link, &ls) != 0 || !S_ISLNK(ls.st_mode) || ++links > kMostLinks) {
      if (link >= 0) ::close(link);
      return fail(FileOp::kOpen, path, ELOOP);
    }
    FileInfo li, di;
    fill(ls, li);
    char target[PATH_MAX];
    // The empty path means the link held by the descriptor, so its target and the owner checked
    // below belong together even if the name is replaced meanwhile.
    const ssize_t n = ::readlinkat(link, "", target, sizeof target - 1);
    ::close(link);
    if (::stat(dir_of(at).c_str(), &ds) != 0) return fail(FileOp::kOpen, path, errno);
    fill(ds, di);
    if (!may_follow(li, di, user())) return fail(FileOp::kOpen, path, kForeignLink);
    if (n < 0) return fail(FileOp::kOpen, path, errno);
    const std::string to(target, static_cast<std::size_t>(n));
    // A relative target counts from the link's own directory: a/b pointing to c gives a/c.
    at = !to.empty() && to.front() == '/' ? to : dir_of(at) + "/" + to;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(FileOp::kOpen, path, e);
  }
  int fl = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK served only the open and is taken off before the file is handed out.
  if (!S_ISREG(st.st_mode) || fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    const int e = S_ISREG(st.st_mode) ? errno : kNotRegular;
    ::close(fd);
    return fail(FileOp::kOpen, path, e);
  }
  // The file keeps the path asked for, not the link's target, so later failures carry the name the
  // caller knows.
  file = std::make_unique<DiskFile>(path, fd);
  return {};
}

FileError DiskFileSystem::create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) {
  // O_EXCL refuses any existing name, even a dangling link, with EEXIST. The umask cuts MODE here,
  // which is why NewFile::create sets it again.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(FileOp::kCreate, path, errno);
  file = std::make_unique<DiskFile>(path, fd);
  return {};
}

FileError DiskFileSystem::rename(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return {};
  // The name that the failure is about: the one that is not there, or the
  // one that cannot be replaced.
  const int e = errno;
  struct stat st;
  return fail(FileOp::kRename, e == ENOENT || ::lstat(from.c_str(), &st) != 0 ? from : to, e);
}

FileError DiskFileSystem::rename_new(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Only EINVAL and ENOSYS lead to the second way. EEXIST is told of TO, since FROM is not at
  // fault.
  if (errno != EINVAL && errno != ENOSYS) return fail(FileOp::kLink, errno == EEXIST ? to : from, errno);
  // A file system without that kind of rename: a second name, then the
  // first one gone.
  if (::link(from.c_str(), to.c_str()) != 0) return fail(FileOp::kLink, errno == EEXIST ? to : from, errno);
  ::unlink(from.c_str());
  return {};
}

FileError DiskFileSystem::remove(const std::string& path) {
  // unlink takes away a symbolic link itself, not what it points to.
  return ::unlink(path.c_str()) == 0 ? FileError{} : fail(FileOp::kRemove, path, errno);
}

FileError DiskFileSystem::sync_dir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(FileOp::kSyncDir, dir, errno);
  int e = ::fsync(fd) == 0 ? 0 : errno;
  // Some file systems cannot sync a directory; their renames are as stable
  // as they get.
  if (e == EINVAL || e == ENOTSUP) e = 0;
  ::close(fd);
  return e ? fail(FileOp::kSyncDir, dir, e) : FileError{};
}

FileError DiskFileSystem::read_link(const std::string& path, std::string& target) {
  char buf[PATH_MAX];
  // readlink adds no terminating zero; the length it returns bounds the string.
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  if (n < 0) return fail(FileOp::kStat, path, errno);
  target.assign(buf, static_cast<std::size_t>(n));
  return {};
}

FileError DiskFileSystem::make_link(const std::string& target, const std::string& path) {
  return ::symlink(target.c_str(), path.c_str()) == 0 ? FileError{} : fail(FileOp::kLink, path, errno);
}

std::uint32_t DiskFileSystem::user() { return static_cast<std::uint32_t>(::geteuid()); }

unsigned DiskFileSystem::new_file_mode() {
  // The umask can be read only by setting another, so it is put back at once. A mask of 022 gives
  // 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666u & ~static_cast<unsigned>(mask);
}

}  // namespace qv
