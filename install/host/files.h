// Where the INS program's file names live on the host, and every file
// operation of the installer.
//
// Two layers. A FileSystem is the handful of primitives a host gives (open,
// create anew, read, write, sync, close, rename, remove, list a directory);
// the disk (host/disk_files.h) and memory (host/memory_files.h) hold one
// each, and the memory one can fail any chosen operation. Files is the
// installer's view on top of one of them, written once for both: the name
// rules, the INS files, the chooser's list, the product file's working copy
// and the whole-file operations of the file tokens.
//
// A name has the form [d:]name[.ext]. The drive letter A-P maps to the
// directory the file system gives for it (on disk $QV_DRIVE_<LETTER>, or the
// current directory when that is not set); no drive means the current
// directory. An existing file is found whatever the case of its name. Names
// holding '/' or '\' are refused, so nothing an INS file or an answer holds
// can reach outside a drive.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// What a file system knows of a path.
struct FileInfo {
  bool regular = false;
  bool symlink = false;    // only from FileSystem::lstat
  unsigned mode = 0;       // permission bits
  std::uint32_t uid = 0, gid = 0;  // owner and group
  std::uint64_t size = 0;
  std::uint64_t dev = 0, ino = 0;  // identity: two names of one file share it
};

// An open file of a FileSystem. Every call returns 0 or the errno value of
// its failure.
class HostFile {
 public:
  virtual ~HostFile() = default;
  // Up to N bytes from OFFSET into BUF; GOT learns how many (0 at the end).
  virtual int read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n, std::size_t& got) = 0;
  // Appends all N bytes (files created by create_new).
  virtual int write(const std::uint8_t* buf, std::size_t n) = 0;
  virtual int set_mode(unsigned mode) = 0;
  // Gives the file to UID and GID (only a privileged process can give a
  // file away; for others it fails and the file stays theirs).
  virtual int set_owner(std::uint32_t uid, std::uint32_t gid) = 0;
  // To stable storage.
  virtual int sync() = 0;
  // Closes the file; a failure may mean written bytes never got to storage.
  virtual int close() = 0;
};

// The primitives. Paths are host paths: DIR/NAME, DIR as drive_dir gives it.
// Calls that return int return 0 or an errno value.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The directory of drive LETTER (A-P, upper case).
  virtual std::string drive_dir(char letter) = 0;
  // Names of the entries of DIR; empty when it cannot be read.
  virtual std::vector<std::string> list(const std::string& dir) = 0;
  // What PATH names; lstat does not follow a final symbolic link.
  virtual int stat(const std::string& path, FileInfo& info) = 0;
  virtual int lstat(const std::string& path, FileInfo& info) = 0;
  // PATH with every symbolic link resolved: where its file really lies.
  virtual int resolve(const std::string& path, std::string& real) = 0;
  // Opens an existing regular file for reading, never waiting on the open;
  // WRITABLE asks that it could be written too (the open fails where it
  // could not).
  virtual int open(const std::string& path, bool writable, std::unique_ptr<HostFile>& file) = 0;
  // Creates PATH anew, empty, with MODE: fails when any entry has that name,
  // a symbolic link included (EEXIST).
  virtual int create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) = 0;
  // Puts FROM in the place of TO in one step; an entry TO (a symbolic link
  // too) is replaced, never followed.
  virtual int rename(const std::string& from, const std::string& to) = 0;
  virtual int remove(const std::string& path) = 0;
  // Makes the entries of DIR (a rename into it) stable.
  virtual int sync_dir(const std::string& dir) = 0;
  // Permission bits of a new file (0666 less the umask on disk).
  virtual unsigned new_file_mode() = 0;
  // Told by Files::copy once FROM has been copied to TO, so that a file
  // system that keeps a record of the run's changes knows where TO came
  // from. Nothing by default.
  virtual void copied(const std::string& /*from*/, const std::string& /*to*/) {}
};

// A failed operation on a named file: the name as the INS program gave it
// and the errno value of the cause.
struct FileError {
  std::string name;
  int code = 0;
  bool reading = false;  // reading NAME failed, not writing it
};

// Puts the bytes that FILL writes (an int(HostFile&) that returns 0 or an
// errno value) in place of the file at PATH in one step: into a new file
// beside it (created anew, never through a link), to storage, renamed over
// PATH, the directory made stable. PATH gets MODE. Until the rename PATH is
// untouched; on any failure the new file is gone. Returns 0 or the errno
// value of the first failure (after the rename only the directory's sync
// can fail: PATH then holds the new bytes). The product file's commit and
// every copy come through here.
template <class F>
int replace_file(FileSystem& fs, const std::string& path, unsigned mode, F&& fill);

// The product file, opened by token 31. Its bytes are read and written here
// as in a file; what is written goes to a working copy and reaches the
// file only at commit(), all at once: until then, whatever ends the
// process, the file stays as it was opened.
class ProductFile {
 public:
  ProductFile(FileSystem& fs, std::string name, std::string path, std::unique_ptr<HostFile> file, FileInfo info);
  ~ProductFile();
  ProductFile(const ProductFile&) = delete;
  ProductFile& operator=(const ProductFile&) = delete;

  const std::string& name() const { return name_; }

  // Moves to POS (beyond the end too, as a file does).
  bool seek(std::uint64_t pos);
  // The next byte, 0-255; -1 at the end of the file or on a read error.
  int read();
  // Puts back the byte just read, so that the next read gives it again.
  void putback();
  // Writes N bytes at the position, extending the file with zeros when the
  // position is beyond its end. 0, or the errno value of reading the file's
  // own bytes into the working copy: the working copy then no longer holds
  // all that was written, and will not take the file's place.
  int write(const std::uint8_t* bytes, std::size_t n);
  // Whether anything has been written since the file was opened.
  bool changed() const { return changed_; }
  // Whether INFO is that of the file as it was opened.
  bool is(const FileInfo& info) const { return info.dev == info_.dev && info.ino == info_.ino; }
  // Up to N bytes at AT, as the working copy has them (the position stays).
  int read_at(std::uint64_t at, std::uint8_t* buf, std::size_t n, std::size_t& got);

  // Puts the working copy in the file's place when it holds changes (see
  // replace_file), at the file a symbolic link leads to, with the file's
  // permission bits; closes the file. 0 or the errno value of the failure
  // (that of the first failed write, which leaves the file as it was). A
  // file that is no longer where it was opened (deleted: ENOENT; another one
  // put in its place: ESTALE) is not written.
  // The signals that end the run wait while it is under way, so that no
  // half-made new file is left beside the product file.
  int commit();

 private:
  // Makes the working copy hold the first END bytes.
  int cover(std::uint64_t end);

  FileSystem& fs_;
  std::string name_;  // as the INS program gave it
  std::string path_;  // the host path it was opened by
  std::unique_ptr<HostFile> file_;
  FileInfo info_;     // as it was opened
  // The working copy: the file's first bytes, with every write in them.
  // Bytes beyond it are read from the file as it was opened. Positions in
  // a product file are 16-bit, so it stays small.
  std::vector<std::uint8_t> head_;
  std::uint64_t size_ = 0;  // of the file as the working copy sees it
  std::uint64_t pos_ = 0;
  bool changed_ = false;
  int failed_ = 0;  // the first write that failed
  bool closed_ = false;
  // The last block read from beyond the working copy.
  std::vector<std::uint8_t> block_;
  std::uint64_t block_at_ = 0;
};

enum class CopyResult {
  kDone,
  kNoSource,     // the source cannot be opened (the destination is untouched)
  kSameFile,     // source and destination are one file (nothing touched)
  kNotCreated,   // the destination cannot be created (it is untouched)
  kIncomplete,   // reading or writing failed (the destination is untouched)
  kStopped,      // given up between two blocks at STOP's word (the destination is untouched)
};

// Whether a SIGINT waits while a commit or a copy holds back the signals
// that end the run: a Ctrl-C typed on the terminal meanwhile (or a SIGINT
// from another program) that only reaches its handler once it is over.
bool interrupt_waiting();

// The installer's files, on one FileSystem.
class Files {
 public:
  explicit Files(FileSystem& fs) : fs_(fs) {}
  FileSystem& fs() { return fs_; }

  // The host path for NAME: the existing file that matches it (exactly, or
  // the single entry of its directory that matches ignoring ASCII case),
  // otherwise the name as given in the drive's directory. Empty when the
  // name is refused.
  std::optional<std::string> host_path(std::string_view name);

  // Reads at most MAX bytes of the regular file NAME. False when it cannot
  // be found, opened or read.
  bool read_ins(std::string_view name, std::vector<std::uint8_t>& bytes, std::size_t max);

  // Regular files of the current directory whose names match *.INS in any
  // case and that the file-name entry could type (at most 8 name characters,
  // all of them file-name characters), upper-cased, in byte order.
  std::vector<std::string> list_ins_files();

  // The INS program's file operations. Each takes a name as the INS program
  // holds it and resolves it with host_path; a refused name fails as a
  // missing file does. Only regular files are opened, never in a way that
  // could wait (a FIFO put in a product file's place fails to open instead).

  // Opens the existing file NAME as the product file; never creates it.
  // Null when it cannot be opened for reading and writing.
  std::unique_ptr<ProductFile> open_product(std::string_view name);

  // Copies the file FROM to TO through BUFFER (its size is the unit of
  // every read and write). A FROM that is the open product file OPEN is
  // copied as its working copy has it, patches and all. The copy is made beside TO and put in its place
  // whole (replace_file): a TO that is a symbolic link is replaced, not
  // followed; on any failure TO is as it was. COPIED learns how many bytes
  // were read from FROM; ERROR, on kNotCreated and kIncomplete, the name and
  // cause. STOP, when given, is asked after every block whether to give the
  // copy up (kStopped: TO as it was, the copy's new file gone).
  CopyResult copy(std::string_view from, std::string_view to, std::uint8_t* buffer, std::size_t size,
                  std::uint64_t& copied, FileError& error, ProductFile* open = nullptr,
                  const std::function<bool()>& stop = {});

  // Deletes the file NAME; false when it could not be deleted.
  bool remove(std::string_view name);

  // Renames the regular file FROM to TO, replacing an entry named TO (a
  // symbolic link is replaced, not followed); false when the rename failed
  // (TO is then left as it was).
  bool rename(std::string_view from, std::string_view to);

 private:
  FileSystem& fs_;
};

// ---- replace_file ----

namespace files_detail {
// Creates the new file beside PATH: its name and the open file.
int create_beside(FileSystem& fs, const std::string& path, unsigned mode, std::string& temp,
                  std::unique_ptr<HostFile>& file);
// Syncs, closes and renames TEMP over PATH, syncs the directory; TEMP is
// removed on a failure before the rename.
int finish_replace(FileSystem& fs, const std::string& path, const std::string& temp, std::unique_ptr<HostFile> file);
void drop(FileSystem& fs, const std::string& temp, std::unique_ptr<HostFile> file);
}  // namespace files_detail

template <class F>
int replace_file(FileSystem& fs, const std::string& path, unsigned mode, F&& fill) {
  std::string temp;
  std::unique_ptr<HostFile> file;
  if (int e = files_detail::create_beside(fs, path, mode, temp, file)) return e;
  int e;
  try {
    e = fill(*file);
  } catch (const std::bad_alloc&) {
    e = ENOMEM;
  }
  if (e) {
    files_detail::drop(fs, temp, std::move(file));
    return e;
  }
  return files_detail::finish_replace(fs, path, temp, std::move(file));
}

}  // namespace qv
