// The converter's file layer: names as the user gives them, the input file,
// the temporary output file and its commit, TKXLATE.TBL, and the byte
// streams the engine and the table reader work on.
//
// Paths are host paths taken as they stand; there is no drive mapping.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tkx {

// A stream of bytes read in blocks.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `n` bytes into `buf`: the count read, 0 at the end, < 0 on error.
  virtual ptrdiff_t read(std::uint8_t* buf, size_t n) = 0;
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

 private:
  int fd_;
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
  // No write-behind on a file system in memory (tmpfs, ramfs): its pages
  // can be neither written back nor dropped.
  explicit FdSink(int fd, WriteBehind behind = {});
  bool write(const std::uint8_t* buf, size_t n) override;

 private:
  int fd_;
  WriteBehind behind_;
  bool write_behind_;
  off_t written_ = 0;
  off_t started_ = 0;  // handed to the disk up to here
  off_t dropped_ = 0;  // dropped from the page cache up to here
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
  bool operator==(const FileId&) const = default;
};
std::optional<FileId> file_id(const std::string& path);
// True when PATH names something that exists and is not a regular file
// (a directory, a device, a FIFO, a socket), following links: the result
// can only take the place of a regular file.
bool not_a_regular_file(const std::string& path);

// Opens a file for reading; -1 when it cannot be opened or is a directory.
int open_input(const std::string& path);

// The names the temporary file for `output` may take, in the order they are
// tried: the output path with the extension of its last component replaced
// by "$$$" (".$$$" appended when it has none), then the extensions "$$1" to
// "$$9". The output's own name is never among them.
std::vector<std::string> temp_names_for(const std::string& output);

// The temporary output file. While it exists, a signal that ends the run
// deletes it (see host::arm_temp_file).
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() { discard(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates the file anew under the first of temp_names_for(output) that no
  // file, directory or link has: an existing name is never ours, so it is
  // neither replaced nor followed. A failure is not reported here: fd()
  // stays -1, and writing or commit() fails.
  void create_for(const std::string& output);
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool exists() const { return created_; }
  // Puts the file in the place of `output`: flush to disk, close, rename
  // over the output (atomic: at every instant the old or the new output
  // exists). An output it replaces passes on its permission bits. False when
  // any step fails; the file then still exists and discard() deletes it.
  bool commit(const std::string& output);
  // Closes and deletes the file, if it was created.
  void discard();

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
};

// Opens TKXLATE.TBL (or `name`) in the current directory: the exact name
// first, else the single entry whose name matches it ignoring ASCII case.
// -1 when there is none, more than one, or it cannot be opened as a file.
int open_table_file(const char* name = "TKXLATE.TBL");

}  // namespace tkx
