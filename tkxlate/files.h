// The converter's file layer: names as the user gives them, the input file,
// the temporary output file and its commit, TKXLATE.TBL, and the byte
// streams the engine and the table reader work on.
//
// Paths are host paths taken as they stand; there is no drive mapping.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tkx {

// A file operation that failed: the name it was done on, its errno, and what
// was being done where the reason alone would not tell. Shown to the user
// as "NAME: reason".
struct FileError {
  std::string name;
  int err = 0;
  std::string doing;  // such as "cannot sync its directory"; may be empty
  // The text after the name: "doing: strerror", the strerror alone, or
  // with no errno (0) what was being done alone.
  std::string reason() const;
};

// A stream of bytes read in blocks.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `n` bytes into `buf`: the count read, 0 at the end, < 0 on error.
  virtual ptrdiff_t read(std::uint8_t* buf, size_t n) = 0;
  // The errno of the read that failed, where there is one.
  virtual int error() const { return 0; }
  // Whether the source is a regular file, which may be read ahead of the
  // conversion from another thread: a read of it ends soon, while one of a
  // pipe or a terminal may wait for ever after the run has stopped.
  virtual bool regular_file() const { return false; }
};

// A source that can go back to an earlier position.
class SeekableSource : public ByteSource {
 public:
  virtual bool seek(std::uint64_t offset) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all `n` bytes; false when that fails.
  virtual bool write(const std::uint8_t* buf, size_t n) = 0;
  // Starts writing `n` bytes of `buf`, which stay untouched until wait()
  // has returned; false when a write already failed. A sink that writes in
  // a thread of its own returns at once, the others write them here.
  virtual bool start(const std::uint8_t* buf, size_t n) { return write(buf, n); }
  // Waits until what start() handed over is written; false when that failed.
  virtual bool wait() { return true; }
  // How many blocks handed to start() may still be unwritten when it
  // returns: a writer keeps that many buffers more than one untouched.
  virtual size_t depth() const { return 0; }
  // The errno of the write that failed, where there is one.
  virtual int error() const { return 0; }
};

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

class FdSource final : public SeekableSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  ptrdiff_t read(std::uint8_t* buf, size_t n) override;
  bool seek(std::uint64_t offset) override;
  // The errno of the read or seek that failed.
  int error() const override { return error_; }
  bool regular_file() const override;

 private:
  int fd_;
  int error_ = 0;
};

// Write-behind of a large output: every `step` bytes written are handed to
// the disk at once, without waiting, and what lies more than `lag` bytes
// behind the end is waited for and dropped from the page cache. Waiting only
// for writes started long before costs next to nothing on a quiet disk (a
// wait after every block cost 13-30% there), bounds the output's share of
// the page cache, and leaves little for the flush at the end.
struct WriteBehind {
  off_t step = off_t{8} << 20;
  off_t lag = off_t{128} << 20;
};

class FdSink final : public ByteSink {
 public:
  // Write-behind only for a regular file, and not on a file system in
  // memory (tmpfs, ramfs): its pages can be neither written back nor
  // dropped.
  explicit FdSink(int fd, WriteBehind behind = {});
  bool write(const std::uint8_t* buf, size_t n) override;
  // Whether the file lies on a file system in memory (tmpfs, ramfs), or is
  // no file at all (a pipe, a terminal).
  bool in_memory() const { return in_memory_; }
  // The errno of the write that failed.
  int error() const override { return error_; }

 private:
  int fd_;
  int error_ = 0;
  WriteBehind behind_;
  bool in_memory_ = true;
  bool write_behind_;
  off_t written_ = 0;
  off_t started_ = 0;  // handed to the disk up to here
  off_t dropped_ = 0;  // dropped from the page cache up to here
};

// Writes into another sink from a thread of its own, in the order the
// blocks come: start() hands a block over and returns (unless kDepth blocks
// wait already), so that the next blocks can be converted meanwhile; with
// a few waiting, a writer that the machine keeps waiting for a while does
// not keep the conversion waiting. The thread holds back every signal, so
// that the signals that end the run are handled in the thread that runs it
// (which deletes the temporary file and ends the process, writer and all).
// Where no thread can be made, it writes in the caller's.
class WriterThread final : public ByteSink {
 public:
  static constexpr size_t kDepth = 3;
  explicit WriterThread(ByteSink& to);
  ~WriterThread() override;
  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;
  bool write(const std::uint8_t* buf, size_t n) override;
  bool start(const std::uint8_t* buf, size_t n) override;
  bool wait() override;
  size_t depth() const override { return thread_.joinable() ? kDepth : 0; }
  int error() const override { return to_.error(); }

 private:
  void loop();

  struct Block {
    const std::uint8_t* buf;
    size_t n;
  };
  ByteSink& to_;
  Block queue_[kDepth] = {};
  std::atomic<std::uint32_t> handed_{0};  // blocks handed over (one more to end the thread)
  std::atomic<std::uint32_t> done_{0};    // blocks written
  std::atomic<bool> quit_{false};
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

// Reads from a source in a thread of its own, into the buffer that start()
// hands over, so that the block before can be converted meanwhile. The
// thread holds back every signal, as WriterThread's does. Where no thread
// can be made, start() reads in the caller's.
class ReaderThread {
 public:
  explicit ReaderThread(ByteSource& from);
  // Waits for the read under way.
  ~ReaderThread();
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;
  // Starts reading `n` bytes into `buf`, which stays untouched until
  // wait() has returned: as many reads as it takes, up to the end.
  void start(std::uint8_t* buf, size_t n);
  // Waits for them: the bytes read (fewer than `n` at the end of the
  // source only), or -1 when a read failed (the source's error() tells).
  ptrdiff_t wait();

 private:
  void loop();
  void fill();

  ByteSource& from_;
  std::uint8_t* buf_ = nullptr;
  size_t n_ = 0;
  ptrdiff_t got_ = 0;
  std::atomic<std::uint32_t> handed_{0};  // reads handed over (one more to end the thread)
  std::atomic<std::uint32_t> done_{0};    // reads done
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// The name in a typed line: blanks (bytes up to 20h) before it are skipped,
// and everything after its first blank is ignored.
std::string_view first_word(std::string_view line);

// True when the name has no name part: empty, a lone drive such as "b:", or
// a path whose last component is empty, "." or ".." (such as "dir/").
bool name_part_empty(std::string_view name);

// Identity of an existing file (device and inode), following links.
struct FileId {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FileId&) const = default;
};
std::optional<FileId> file_id(const std::string& path);
// True when PATH names something that exists and is not a regular file
// (a directory, a device, a FIFO, a socket), following links: the result
// can only take the place of a regular file.
bool not_a_regular_file(const std::string& path);

// A file opened for reading, or why it could not be.
struct Opened {
  int fd = -1;        // -1 when it could not be opened (see error)
  bool fifo = false;  // a FIFO: wait_for_writer() before the first read
  FileError error;
};

// Opens a file for reading, without waiting for a FIFO's writer; a
// directory cannot be opened (EISDIR).
Opened open_input(const std::string& path);

// Waits until the FIFO open on `fd` has data or its writers have come and
// gone, as a pipe's reader does: read() on a FIFO that no writer has opened
// yet would report its end at once.
void wait_for_writer(int fd);

// `path` with the extension of its last component (from its last dot, but
// not a leading one) replaced by `ext`, or `ext` appended when it has none.
std::string with_extension(const std::string& path, std::string_view ext);
// The last component of `path` ("dir/a.txt" -> "a.txt").
std::string base_name(const std::string& path);

// The names the temporary file for `output` may take, in the order they are
// tried: the output path with the extension of its last component replaced
// by "$$$" (".$$$" appended when it has none), then the extensions "$$1" to
// "$$9". The output's own name is never among them.
std::vector<std::string> temp_names_for(const std::string& output);

// The temporary output file. While it exists, a signal that ends the run
// deletes it (see host::arm_temp_file).
class TempFile {
 public:
  ~TempFile() { discard(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // How the file's data and its directory are flushed to disk (fsync; the
  // tests bring one that fails).
  using Sync = int (*)(int fd);
  explicit TempFile(Sync flush = nullptr) : sync_(flush) {}

  // Creates the file anew under the first of temp_names_for(output) that no
  // file, directory or link has: an existing name is never ours, so it is
  // neither replaced nor followed. A failure is not reported here: fd()
  // stays -1, writing or commit() fails, and creation_error() says why.
  void create_for(const std::string& output);
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool exists() const { return created_; }
  const FileError& creation_error() const { return creation_error_; }
  // Puts the file in the place of `output`: flush to disk, close, rename
  // over the output (atomic: at every instant the old or the new output
  // exists), then flush the directory so that the rename lasts. An output
  // it replaces passes on its permission bits. The error of the step that
  // failed, if one did: before the rename the file still exists and
  // discard() deletes it; a failed flush of the directory comes after the
  // rename, with the new output in place.
  std::optional<FileError> commit(const std::string& output);
  // Closes and deletes the file, if it was created.
  void discard();

 private:
  int flush_to_disk(int fd) const;

  Sync sync_;
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  FileError creation_error_;
};

inline constexpr const char* kTableFileName = "TKXLATE.TBL";

// Opens the table file: in the current directory, then in `data_folder`
// (the installation's; empty when there is none), in each the exact name first, else the single entry
// whose name matches it ignoring ASCII case. A directory or another entry
// that is no regular file counts as no file; one that is there but cannot
// be opened is an error, not a reason to look further. `path` is the file
// opened, or the one that failed.
struct TableFile {
  int fd = -1;
  std::string path;
  FileError error;  // when fd is -1
};
TableFile open_table_file(const std::string& data_folder, const char* name = kTableFileName);

}  // namespace tkx
