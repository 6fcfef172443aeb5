/*
 * Carries out the file system interface with POSIX calls, turning their results into 0 or an errno
 * value. Opening or creating a file hands the caller an object that owns the descriptor; reads
 * name their own offset, while writes follow the descriptor's position. To replace a file safely,
 * a caller creates a new one, writes and syncs it, closes it, renames it over the old one and then
 * syncs the directory.
 */
#include "host/disk_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace qv {

namespace {

class DiskFile final : public HostFile {
 public:
  explicit DiskFile(int fd) : fd_(fd) {}
  ~DiskFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // One successful pread may give fewer bytes than asked, so a caller that needs a full buffer
  // must loop, as read_full does; 0 bytes with result 0 means the end of the file.
  int read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n, std::size_t& got) override {
    got = 0;
    for (;;) {
      ssize_t r = ::pread(fd_, buf, n, static_cast<off_t>(offset));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return errno;
      got = static_cast<std::size_t>(r);
      return 0;
    }
  }
  int write(const std::uint8_t* buf, std::size_t n) override {
    while (n > 0) {
      ssize_t w = ::write(fd_, buf, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      // Without this a write that takes nothing would loop forever, as n would never shrink.
      if (w == 0) return EIO;
      buf += w;
      n -= static_cast<std::size_t>(w);
    }
    return 0;
  }
  int set_mode(unsigned mode) override { return ::fchmod(fd_, static_cast<mode_t>(mode)) == 0 ? 0 : errno; }
  int set_owner(std::uint32_t uid, std::uint32_t gid) override {
    return ::fchown(fd_, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0 ? 0 : errno;
  }
  int sync() override { return ::fsync(fd_) == 0 ? 0 : errno; }
  int close() override {
    int fd = fd_;
    // Cleared before the close, so that a second call returns 0 and the destructor cannot close a
    // number that may by then belong to another file.
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

void fill(const struct stat& st, FileInfo& info) {
  info.regular = S_ISREG(st.st_mode);
  info.symlink = S_ISLNK(st.st_mode);
  // Keeps the set-id and sticky bits along with the permissions, and drops the file type.
  info.mode = st.st_mode & 07777;
  info.uid = static_cast<std::uint32_t>(st.st_uid);
  info.gid = static_cast<std::uint32_t>(st.st_gid);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.dev = static_cast<std::uint64_t>(st.st_dev);
  info.ino = static_cast<std::uint64_t>(st.st_ino);
}

}  // namespace

std::string DiskFileSystem::drive_dir(char letter) {
  char var[] = "QV_DRIVE_?";
  // Index 9 is the question mark after the nine characters of the prefix: letter C asks for
  // QV_DRIVE_C.
  var[9] = letter;
  const char* dir = std::getenv(var);
  return dir && *dir ? std::string(dir) : std::string(".");
}

std::vector<std::string> DiskFileSystem::list(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  // A directory that cannot be opened gives an empty list, the same as no match to the callers.
  return names;
}

int DiskFileSystem::stat(const std::string& path, FileInfo& info) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  fill(st, info);
  return 0;
}

int DiskFileSystem::lstat(const std::string& path, FileInfo& info) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno;
  fill(st, info);
  return 0;
}

int DiskFileSystem::resolve(const std::string& path, std::string& real) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return errno;
  real = buf;
  return 0;
}

int DiskFileSystem::open(const std::string& path, bool writable, std::unique_ptr<HostFile>& file) {
  // Opened without waiting (a FIFO put in its place must not block the
  // open), then checked to be a regular file as opened.
  int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int fl = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return EINVAL;
  }
  file = std::make_unique<DiskFile>(fd);
  return 0;
}

int DiskFileSystem::create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) {
  // O_EXCL makes a taken name fail with EEXIST, on which create_beside tries its next one. The
  // umask still cuts the mode here, hence the set_mode call there.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return errno;
  file = std::make_unique<DiskFile>(fd);
  return 0;
}

int DiskFileSystem::rename(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int DiskFileSystem::remove(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int DiskFileSystem::sync_dir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // The error is taken before the close below, which could overwrite errno.
  int e = ::fsync(fd) == 0 ? 0 : errno;
  // Some file systems cannot sync a directory; their renames are as stable
  // as they get.
  if (e == EINVAL || e == ENOTSUP) e = 0;
  ::close(fd);
  return e;
}

unsigned DiskFileSystem::new_file_mode() {
  // umask can be read only by setting it, so it is put back at once. A mask of 022 gives 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666u & ~static_cast<unsigned>(mask);
}

}  // namespace qv
