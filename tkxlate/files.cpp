#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "console.h"
#include "crew.h"

namespace tkx {

std::string FileError::reason() const {
  if (err == 0) return doing;
  std::string text = doing;
  if (!text.empty()) text += ": ";
  text += std::strerror(err);
  return text;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

ptrdiff_t FdSource::read(std::uint8_t* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r >= 0) return r;
    if (errno != EINTR) {
      error_ = errno;
      return r;
    }
  }
}

bool FdSource::regular_file() const {
  struct stat st;
  return fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

bool FdSource::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset)) return true;
  error_ = errno;
  return false;
}

FdSink::FdSink(int fd, WriteBehind behind) : fd_(fd), behind_(behind) {
  struct statfs fs;
  struct stat st;
  in_memory_ = fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fstatfs(fd, &fs) != 0 ||
               fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
  write_behind_ = !in_memory_ && behind.step > 0;
}

namespace {

// Ends the thread of a WriterThread or ReaderThread once it has done all
// that was handed over: `handed` moved on with nothing handed is the sign.
void end_worker(std::thread& thread, std::atomic<std::uint32_t>& handed, const std::atomic<std::uint32_t>& done,
                std::atomic<bool>& quit) {
  if (!thread.joinable()) return;
  tkx::await_value(done, handed.load(std::memory_order_relaxed));
  quit.store(true, std::memory_order_relaxed);
  handed.fetch_add(1, std::memory_order_release);
  handed.notify_all();
  thread.join();
}

}  // namespace

// Where no thread can be made, start() writes in the caller's.
WriterThread::WriterThread(ByteSink& to) : to_(to), thread_(quiet_thread([this] { loop(); })) {}

WriterThread::~WriterThread() { end_worker(thread_, handed_, done_, quit_); }

void WriterThread::loop() {
  std::uint32_t done = 0;
  for (;;) {
    const std::uint32_t handed = tkx::await_change(handed_, done);
    if (quit_.load(std::memory_order_relaxed)) return;
    for (; done != handed; ++done) {
      const Block& b = queue_[done % kDepth];
      if (!to_.write(b.buf, b.n)) failed_.store(true, std::memory_order_relaxed);
      done_.store(done + 1, std::memory_order_release);
      done_.notify_all();
    }
  }
}

bool WriterThread::start(const std::uint8_t* buf, size_t n) {
  if (!thread_.joinable()) return write(buf, n);
  const std::uint32_t handed = handed_.load(std::memory_order_relaxed);
  // Room in the queue: the oldest of kDepth waiting blocks written.
  for (std::uint32_t done; handed - (done = done_.load(std::memory_order_acquire)) >= kDepth;) {
    tkx::await_change(done_, done);
  }
  if (failed_.load(std::memory_order_relaxed)) return false;
  queue_[handed % kDepth] = Block{buf, n};
  handed_.store(handed + 1, std::memory_order_release);
  handed_.notify_all();
  return true;
}

bool WriterThread::wait() {
  if (thread_.joinable()) tkx::await_value(done_, handed_.load(std::memory_order_relaxed));
  return !failed_.load(std::memory_order_relaxed);
}

bool WriterThread::write(const std::uint8_t* buf, size_t n) {
  if (thread_.joinable()) return start(buf, n) && wait();
  if (failed_.load(std::memory_order_relaxed)) return false;
  if (!to_.write(buf, n)) failed_.store(true, std::memory_order_relaxed);
  return !failed_.load(std::memory_order_relaxed);
}

// Where no thread can be made, start() reads in the caller's.
ReaderThread::ReaderThread(ByteSource& from) : from_(from), thread_(quiet_thread([this] { loop(); })) {}

ReaderThread::~ReaderThread() { end_worker(thread_, handed_, done_, quit_); }

void ReaderThread::fill() {
  size_t have = 0;
  while (have < n_) {
    const ptrdiff_t r = from_.read(buf_ + have, n_ - have);
    if (r < 0) {
      got_ = -1;
      return;
    }
    if (r == 0) break;
    have += static_cast<size_t>(r);
  }
  got_ = static_cast<ptrdiff_t>(have);
}

void ReaderThread::loop() {
  std::uint32_t done = 0;
  for (;;) {
    done = tkx::await_change(handed_, done);
    if (quit_.load(std::memory_order_relaxed)) return;
    fill();
    done_.store(done, std::memory_order_release);
    done_.notify_all();
  }
}

void ReaderThread::start(std::uint8_t* buf, size_t n) {
  buf_ = buf;
  n_ = n;
  if (!thread_.joinable()) {
    fill();
    return;
  }
  handed_.fetch_add(1, std::memory_order_release);
  handed_.notify_all();
}

ptrdiff_t ReaderThread::wait() {
  if (thread_.joinable()) tkx::await_value(done_, handed_.load(std::memory_order_relaxed));
  return got_;
}

bool FdSink::write(const std::uint8_t* buf, size_t n) {
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  while (n > 0) {
    ssize_t w = ::write(fd_, buf, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error_ = w < 0 ? errno : ENOSPC;
      return false;
    }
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

Opened open_input(const std::string& path) {
  Opened o;
  o.error.name = path;
  // Non-blocking open so that a FIFO without a writer does not hang here.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    o.error.err = errno;
    return o;
  }
  struct stat st;
  const int err = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (err != 0) {
    o.error.err = err;
    ::close(fd);
    return o;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  o.fd = fd;
  o.fifo = S_ISFIFO(st.st_mode);
  return o;
}

void wait_for_writer(int fd) {
  // No writer yet: no event at all (a hang-up is reported only once a
  // writer has come and gone since the open).
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

std::string with_extension(const std::string& path, std::string_view ext) {
  size_t comp = last_component(path);
  size_t dot = path.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  std::string name = (dot != std::string::npos && dot > comp) ? path.substr(0, dot) : path;
  name.append(ext);
  return name;
}

std::string base_name(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p.substr(last_component(p));
}

std::vector<std::string> temp_names_for(const std::string& output) {
  std::vector<std::string> names;
  for (const char* ext : {".$$$", ".$$1", ".$$2", ".$$3", ".$$4", ".$$5", ".$$6", ".$$7", ".$$8", ".$$9"}) {
    std::string name = with_extension(output, ext);
    if (name != output) names.push_back(std::move(name));
  }
  return names;
}

int TempFile::flush_to_disk(int fd) const { return sync_ ? sync_(fd) : ::fsync(fd); }

void TempFile::create_for(const std::string& output) {
  discard();
  creation_error_ = FileError{};
  // A signal that ends the run between the creation and the arming would
  // leave the file behind; one between a failed creation and the disarming
  // would delete a file that is not ours. So both happen with those
  // signals held back.
  host::EndingSignalsHeld held;
  std::vector<std::string> names = temp_names_for(output);
  for (std::string& name : names) {
    creation_error_.name = name;
    if (!host::arm_temp_file(name.c_str())) {  // too long to be deleted by a signal
      creation_error_.err = ENAMETOOLONG;
      return;
    }
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      path_ = std::move(name);
      fd_ = fd;
      created_ = true;
      return;
    }
    creation_error_.err = errno;
    host::disarm_temp_file();
    if (errno != EEXIST) return;  // no file can be made there at all
  }
  creation_error_ = FileError{names.front(), 0, "taken, and so are the names with $$1 to $$9 for it"};
}

std::optional<FileError> TempFile::commit(const std::string& output) {
  if (fd_ < 0) return creation_error_;
  struct stat st;
  if (stat(output.c_str(), &st) == 0 && S_ISREG(st.st_mode)) fchmod(fd_, st.st_mode & 07777);
  if (flush_to_disk(fd_) != 0) return FileError{path_, errno, ""};
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return FileError{path_, errno, ""};
  if (::rename(path_.c_str(), output.c_str()) != 0) return FileError{output, errno, "cannot put the result in place"};
  created_ = false;
  host::disarm_temp_file();
  // Make the rename itself last: until the directory is on the disk, a
  // crash can bring back the old output. A directory that cannot be opened
  // for that (no read permission) is left as it is; a file system that has
  // no way to flush a directory says EINVAL, and loses nothing.
  const std::string dir_name = directory_of(output);
  int dir = ::open(dir_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::nullopt;
  rc = flush_to_disk(dir);
  const int err = errno;
  ::close(dir);
  if (rc != 0 && err != EINVAL) return FileError{dir_name, err, "cannot flush the directory after the rename"};
  return std::nullopt;
}

void TempFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (created_) ::unlink(path_.c_str());
  created_ = false;
  host::disarm_temp_file();
}

namespace {

// The table file in `dir`: the exact name, else the one entry whose name
// matches it ignoring case. Empty when there is none (or more than one).
std::string find_in(const std::string& dir, const char* name) {
  const std::string prefix = dir == "." ? "" : dir + "/";
  struct stat st;
  if (lstat((prefix + name).c_str(), &st) == 0) return prefix + name;
  std::vector<std::string> matches;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcasecmp(e->d_name, name) == 0) matches.emplace_back(e->d_name);
    }
    closedir(d);
  }
  return matches.size() == 1 ? prefix + matches.front() : std::string();
}

}  // namespace

TableFile open_table_file(const std::string& data_folder, const char* name) {
  TableFile t;
  for (const std::string& dir : {std::string("."), data_folder}) {
    if (dir.empty()) continue;
    t.path = find_in(dir, name);
    if (t.path.empty()) continue;
    // Non-blocking, so that a FIFO of that name does not hang the open.
    int fd = ::open(t.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // a dangling link: no file
      t.error = FileError{t.path, errno, ""};
      return t;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      continue;  // a directory, a FIFO, a device: no table file
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    t.fd = fd;
    return t;
  }
  t.path = name;
  t.error = FileError{name, 0,
                      data_folder.empty() ? "not in the current directory (and this copy of tkxlate has no data folder)"
                                          : "not in the current directory, nor in " + data_folder};
  return t;
}

}  // namespace tkx
