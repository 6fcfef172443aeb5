/*
 * Connects the conversion engine to POSIX files and replaces the output only once a conversion is
 * complete. Bytes come in through FdSource and leave through FdSink, which can push written data
 * to disk as it goes. TempFile::create_for() makes a new file beside the output and registers it
 * for deletion by a signal; commit() syncs it and renames it over the output, while discard()
 * deletes it if it was not renamed. The remaining functions check names and open the input and the
 * table.
 */
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "console.h"

namespace tkx {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

ptrdiff_t FdSource::read(std::uint8_t* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    // Zero, the end of the file, and errors other than an interruption go to the caller as they
    // are.
    if (r >= 0 || errno != EINTR) return r;
  }
}

bool FdSource::seek(std::uint64_t offset) {
  return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

FdSink::FdSink(int fd, WriteBehind behind) : fd_(fd), behind_(behind) {
  struct statfs fs;
  // tmpfs and ramfs have no disk behind them to write to early.
  write_behind_ = fd >= 0 && behind.step > 0 && fstatfs(fd, &fs) == 0 && fs.f_type != TMPFS_MAGIC &&
                  fs.f_type != RAMFS_MAGIC;
}

bool FdSink::write(const std::uint8_t* buf, size_t n) {
  if (fd_ < 0) return false;
  while (n > 0) {
    ssize_t w = ::write(fd_, buf, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    buf += w;
    n -= static_cast<size_t>(w);
    written_ += w;
  }
  if (!write_behind_) return true;
  // Advisory: a failure shows at the flush.
  const off_t step = behind_.step;
  while (written_ - started_ >= step) {
    sync_file_range(fd_, started_, step, SYNC_FILE_RANGE_WRITE);
    started_ += step;
  }
  // With step 8, lag 16, started_ at 40 and dropped_ at 0, three rounds bring dropped_ to 24,
  // leaving 16 bytes behind. The wait must come before the advice, because the kernel drops only
  // pages already written back.
  while (started_ - dropped_ > behind_.lag) {
    sync_file_range(fd_, dropped_, step,
                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    posix_fadvise(fd_, dropped_, step, POSIX_FADV_DONTNEED);
    dropped_ += step;
  }
  return true;
}

namespace {

// Without the cast, bytes 80h-FFh would be negative where char is signed, and count as blanks.
bool is_blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Offset of the last component of a path.
size_t last_component(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// "out.txt" gives ".", "/out.txt" gives "/" and "a/b.txt" gives "a".
std::string directory_of(const std::string& path) {
  size_t comp = last_component(path);
  if (comp == 0) return ".";
  if (comp == 1) return "/";
  return path.substr(0, comp - 1);
}

}  // namespace

std::string_view first_word(std::string_view line) {
  size_t b = 0;
  while (b < line.size() && is_blank(line[b])) ++b;
  size_t e = b;
  while (e < line.size() && !is_blank(line[e])) ++e;
  return line.substr(b, e - b);
}

bool name_part_empty(std::string_view name) {
  if (name.empty()) return true;
  // A bare drive such as "C:" names no file.
  if (name.size() == 2 && name[1] == ':') {
    char d = name[0];
    if ((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z')) return true;
  }
  std::string_view last = name.substr(last_component(name));
  return last.empty() || last == "." || last == "..";
}

std::optional<FileId> file_id(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// False also for a path that cannot be examined, such as a file that does not exist yet.
bool not_a_regular_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

int open_input(const std::string& path) {
  // Non-blocking open so that a FIFO without a writer does not hang here.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  // Back to blocking: otherwise a FIFO whose writer is merely slow would fail with EAGAIN, which
  // FdSource::read() returns as an error.
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::vector<std::string> temp_names_for(const std::string& output) {
  size_t comp = last_component(output);
  size_t dot = output.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  std::string stem = (dot != std::string::npos && dot > comp) ? output.substr(0, dot) : output;
  std::vector<std::string> names;
  for (const char* ext : {".$$$", ".$$1", ".$$2", ".$$3", ".$$4", ".$$5", ".$$6", ".$$7", ".$$8", ".$$9"}) {
    std::string name = stem + ext;
    // For output "x.$$$" the first candidate is the output itself, so the list starts at "x.$$1".
    if (name != output) names.push_back(std::move(name));
  }
  return names;
}

void TempFile::create_for(const std::string& output) {
  discard();
  // A signal that ends the run between the creation and the arming would
  // leave the file behind; one between a failed creation and the disarming
  // would delete a file that is not ours. So both happen with those
  // signals held back.
  host::EndingSignalsHeld held;
  for (std::string& name : temp_names_for(output)) {
    if (!host::arm_temp_file(name.c_str())) break;  // too long to be deleted by a signal
    // O_EXCL refuses a name that exists, so no file already there is overwritten; EEXIST moves on
    // to the next candidate.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      path_ = std::move(name);
      fd_ = fd;
      created_ = true;
      return;
    }
    host::disarm_temp_file();
    if (errno != EEXIST) break;  // no file can be made there at all
  }
}

bool TempFile::commit(const std::string& output) {
  if (fd_ < 0) return false;
  struct stat st;
  if (stat(output.c_str(), &st) == 0 && S_ISREG(st.st_mode)) fchmod(fd_, st.st_mode & 07777);
  // The data must reach the disk before the rename, or a crash could leave the output name on an
  // incomplete file.
  if (fsync(fd_) != 0) return false;
  int rc = ::close(fd_);
  // Cleared even when close fails, so that discard() does not close the number again.
  fd_ = -1;
  if (rc != 0) return false;
  if (::rename(path_.c_str(), output.c_str()) != 0) return false;
  // The temporary name is gone now; until here a failure leaves created_ set, so discard() still
  // deletes the file.
  created_ = false;
  host::disarm_temp_file();
  // Make the rename itself durable; a failure here loses nothing.
  int dir = ::open(directory_of(output).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return true;
}

void TempFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (created_) ::unlink(path_.c_str());
  created_ = false;
  host::disarm_temp_file();
}

int open_table_file(const char* name) {
  std::string chosen = name;
  struct stat st;
  // An exact name wins, even a dangling link; only when there is none is the current directory
  // searched without regard to case.
  if (lstat(name, &st) != 0) {
    std::vector<std::string> matches;
    if (DIR* d = opendir(".")) {
      while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name) == 0) matches.emplace_back(e->d_name);
      }
      closedir(d);
    }
    // Two names differing only in case are ambiguous, so neither is chosen.
    if (matches.size() != 1) return -1;
    chosen = matches.front();
  }
  int fd = ::open(chosen.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // Stricter than open_input(): FIFOs and devices are refused too.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace tkx
