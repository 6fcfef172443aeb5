// Where the INS program's file names live on the host, and every file
// operation of the installer.
//
// Two layers. A FileSystem is the handful of primitives a host gives (open,
// create anew, read, write, sync, close, rename, remove, list a directory,
// links); the disk (host/disk_files.h) and memory (host/memory_files.h)
// hold one each, and the memory one can fail any chosen operation; the dry
// run's overlay and the record of a run's changes stand over another one
// (host/forwarding_files.h). Files is the installer's view on top of one of
// them, written once for all: the name rules, the INS files, the chooser's
// list, the product file's working copy and the whole-file operations of
// the file tokens. Every failure, at either layer, is one FileError.
//
// A name has the form [d:]name[.ext]. The drive letter A-P maps to the
// directory the file system gives for it (on disk $QV_DRIVE_<LETTER>, or the
// current directory when that is not set); no drive means the current
// directory. An existing file is found whatever the case of its name. Names
// holding '/' or '\' are refused, so nothing an INS file or an answer holds
// can reach outside a drive.
#pragma once

#include <signal.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/drive_names.h"

namespace qv {

using qvkit::kFirstDrive;
using qvkit::kLastDrive;

// What a file operation was doing when it failed. The file system's
// primitives name their own; the installer's operations (Files) tell the
// user whether NAME could not be read or written (kRead, kWrite).
enum class FileOp : std::uint8_t {
  kOpen, kCreate, kRead, kWrite, kSetMode, kSync, kClose, kRename, kRemove, kSyncDir, kStat, kList, kLink, kLock,
};
constexpr int kFileOps = static_cast<int>(FileOp::kLock) + 1;
const char* file_op_name(FileOp op);

// Causes of our own, beyond the errno values.
constexpr int kNotRegular = 0x10000;   // a directory, a FIFO, a device: not a file to open
constexpr int kForeignLink = 0x10001;  // a symbolic link that another user planted
constexpr int kChangedMeanwhile = 0x10002;  // another file than at the start (or none, or one where none was)

// The one form of a failure in the file layer: the operation, the name it
// was done to (a host path from a file system; the name as the INS program
// gave it from Files) and the cause, an errno value or one of ours. No
// failure: code 0. Every operation of FileSystem, HostFile and Files
// returns one.
struct FileError {
  FileOp op = FileOp::kOpen;
  std::string name;
  int code = 0;

  explicit operator bool() const { return code != 0; }
  // Whether NAME names no file: nothing there, or nothing that is a file
  // (the INS program's flags say so; nobody is told).
  bool absent() const;
  // The cause in words: the host's text for an errno value.
  std::string reason() const;
  // The line the user reads: "Cannot read NAME: reason" or "Cannot write
  // NAME: reason", by what was being done.
  std::string told() const;
};

// Holds back SIGINT, SIGTERM, SIGHUP and SIGQUIT while it lives; one that
// came meanwhile is delivered when it goes.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  sigset_t old_;
};

// The directory of a host path ("." for a bare name) and its last part.
std::string dir_of(const std::string& path);
std::string base_of(const std::string& path);

// The longest chain of symbolic links an open follows, as the kernel's.
constexpr int kMostLinks = 40;

// What a file system knows of a path.
struct FileInfo {
  bool regular = false;
  bool directory = false;
  bool symlink = false;    // only from FileSystem::lstat
  unsigned mode = 0;       // permission bits
  std::uint32_t uid = 0, gid = 0;  // owner and group
  std::uint64_t size = 0;
  std::uint64_t dev = 0, ino = 0;  // identity: two names of one file share it

  bool same_file(const FileInfo& o) const { return dev == o.dev && ino == o.ino; }
};

// An open file of a FileSystem, known by the host path it was opened by.
class HostFile {
 public:
  explicit HostFile(std::string path) : path_(std::move(path)) {}
  virtual ~HostFile() = default;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  const std::string& path() const { return path_; }
  // Up to N bytes from OFFSET into BUF; GOT learns how many (0 at the end).
  virtual FileError read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n, std::size_t& got) = 0;
  // Appends all N bytes (files created by create_new).
  virtual FileError write(const std::uint8_t* buf, std::size_t n) = 0;
  // What this open file is (not what its name names now).
  virtual FileError stat(FileInfo& info) = 0;
  virtual FileError set_mode(unsigned mode) = 0;
  // Gives the file to UID and GID (only a privileged process can give a
  // file away; for others it fails and the file stays theirs).
  virtual FileError set_owner(std::uint32_t uid, std::uint32_t gid) = 0;
  // To stable storage.
  virtual FileError sync() = 0;
  // Closes the file; a failure may mean written bytes never got to storage.
  virtual FileError close() = 0;
  // Appends up to N bytes of SRC from AT, fewer where SRC ends; GOT learns
  // how many. They pass through BUF (N bytes), unless this file can take
  // them by reference (a file in memory keeps where they are, not the bytes).
  virtual FileError append_from(HostFile& src, std::uint64_t at, std::uint8_t* buf, std::size_t n, std::size_t& got);
  // Takes the file's lock, without waiting: EWOULDBLOCK while another open
  // file (of this process or another) holds it. It goes with the file.
  virtual FileError lock() = 0;

 protected:
  FileError failed(FileOp op, int code) const { return code ? FileError{op, path_, code} : FileError{}; }

 private:
  std::string path_;
};

// How FileSystem::open opens a file. The first two follow a symbolic link
// only where the rule below allows it (may_follow); the third opens the
// entry itself, and fails (ELOOP) on a link.
enum class OpenFor : std::uint8_t {
  kReading,
  kWriting,  // reading and writing: fails where it could not be written
  kReadingEntry,
};

// Whether a symbolic link LINK in the directory DIR is followed for the
// process's user USER: only when it is the user's own link or one of the
// directory's owner, so that a link another user planted (in a directory
// others may write to) never leads the run to a file it did not name. The
// kernel's protected_symlinks applies the same rule in sticky directories;
// here it holds in every directory.
inline bool may_follow(const FileInfo& link, const FileInfo& dir, std::uint32_t user) {
  return link.uid == user || link.uid == dir.uid;
}

// The primitives. Paths are host paths: DIR/NAME, DIR as drive_dir gives it.
class FileSystem {
 public:
  FileSystem() = default;
  virtual ~FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  // The directory of drive LETTER (A-P, upper case).
  virtual std::string drive_dir(char letter) = 0;
  // Names of the entries of DIR.
  virtual FileError list(const std::string& dir, std::vector<std::string>& names) = 0;
  // What PATH names; lstat does not follow a final symbolic link.
  virtual FileError stat(const std::string& path, FileInfo& info) = 0;
  virtual FileError lstat(const std::string& path, FileInfo& info) = 0;
  // PATH with every symbolic link resolved: where its file really lies.
  virtual FileError resolve(const std::string& path, std::string& real) = 0;
  // Opens an existing regular file, never waiting on the open; anything
  // else there fails with kNotRegular.
  virtual FileError open(const std::string& path, OpenFor how, std::unique_ptr<HostFile>& file) = 0;
  // Creates PATH anew, empty, with MODE: fails when any entry has that name,
  // a symbolic link included (EEXIST).
  virtual FileError create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) = 0;
  // Puts FROM in the place of TO in one step; an entry TO (a symbolic link
  // too) is replaced, never followed.
  virtual FileError rename(const std::string& from, const std::string& to) = 0;
  // Puts FROM at TO only where no entry bears that name (EEXIST, TO and
  // FROM left as they were): a file never replaces another through here.
  virtual FileError rename_new(const std::string& from, const std::string& to) = 0;
  virtual FileError remove(const std::string& path) = 0;
  // Makes the entries of DIR (a rename into it) stable.
  virtual FileError sync_dir(const std::string& dir) = 0;
  // The target of the symbolic link PATH (EINVAL: not a link).
  virtual FileError read_link(const std::string& path, std::string& target) = 0;
  // Creates PATH as a symbolic link to TARGET, where no entry bears that
  // name (EEXIST): made whole in one step or not at all.
  virtual FileError make_link(const std::string& target, const std::string& path) = 0;
  // Permission bits of a new file (0666 less the umask on disk).
  virtual unsigned new_file_mode() = 0;
  // The user the process acts as (its files are this user's).
  virtual std::uint32_t user() = 0;
  // Told by Files::copy once FROM has been copied to TO, so that a file
  // system that keeps a record of the run's changes knows where TO came
  // from. Nothing by default.
  virtual void copied(const std::string& /*from*/, const std::string& /*to*/) {}
};

// Whether the user's own files may be written where PATH leads: not
// through a symbolic link, the first or any after it, that another user
// planted (the rule of may_follow), which would have the run write over a
// file it was never named. Fails with kForeignLink for such a link.
FileError may_write_through(FileSystem& fs, const std::string& path);

// E as the user is told it: an error on PATH becomes one on NAME (the name
// PATH was found by); one on another file of PATH's directory (a backup
// beside it) is named as NAME's drive and that file's own name. OP, when
// given, says what was being done to it.
FileError named(FileError e, const std::string& path, std::string_view name, std::optional<FileOp> op = {});

// Reads until N bytes are in BUF or the file has ended.
FileError read_full(HostFile& f, std::uint64_t at, std::uint8_t* buf, std::size_t n, std::size_t& got);

// A new file that is to take the place of PATH: made beside it under a
// hidden name that no INS file name can be (.NAME.qvnew, .NAME.qvnew1, ...),
// created anew, never through a link and never in place of an entry that
// is there, and locked while it lives. Until it is put in place PATH is
// untouched; one that is dropped or never put in place is removed. One that
// a killed run left (a regular file of this user's that no live process
// holds locked) is removed when its name is wanted again, so they never
// pile up. Its failures are told as ones in writing PATH.
class NewFile {
 public:
  NewFile(FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
  ~NewFile() { drop(); }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Creates it with MODE (whatever the umask).
  FileError create(unsigned mode);
  HostFile& file() { return *file_; }
  // Its hidden name ("" before create() and once it is put in place).
  const std::string& temp_path() const { return temp_; }
  // To storage, renamed over PATH (an entry there, a symbolic link too, is
  // replaced, never followed), the directory made stable. After the rename
  // only the directory's sync can fail: PATH then holds the new bytes.
  FileError put_in_place();
  // To storage, then under the name TO where no entry bears it (a file of
  // PATH's directory): EEXIST leaves it as it was, to be put under another
  // name. Whole or not there at all, whatever ends the process.
  FileError put_as_new(const std::string& to);
  // Removes it.
  void drop();

 private:
  FileError as_path(FileError e) const;
  // Syncs and closes the file (once).
  FileError finish();
  // Removes TEMP when it is the new file of a run that is over (this
  // user's, held by no open file): whether it did.
  bool reclaim(const std::string& temp);
  // Puts it under the name TO, REPLACING an entry there or not.
  FileError put(const std::string& to, bool replacing);

  FileSystem& fs_;
  std::string path_;
  std::string temp_;
  std::unique_ptr<HostFile> file_;
};

// Whether PATH is the name of a NewFile (.NAME.qvnew...): a file of the
// installer's own, never one an INS file or a user names.
bool is_new_file_name(const std::string& path);

// Puts the bytes that FILL writes (a FileError(HostFile&)) in place of the
// file at PATH in one step, through a NewFile with MODE. Returns the first
// failure. The product file's commit and every copy come through here.
template <class F>
FileError replace_file(FileSystem& fs, const std::string& path, unsigned mode, F&& fill) {
  NewFile n(fs, path);
  if (FileError e = n.create(mode)) return e;
  FileError e;
  try {
    e = fill(n.file());
  } catch (const std::bad_alloc&) {
    e = FileError{FileOp::kWrite, path, ENOMEM};
  }
  if (e) return e.name == n.file().path() ? FileError{e.op, path, e.code} : e;
  return n.put_in_place();
}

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
  void seek(std::uint64_t pos) { pos_ = pos; }
  // The next byte, 0-255; -1 at the end of the file, and where reading the
  // file failed (see take_read_error).
  int read();
  // The first read of the file's bytes that failed, named as the file: given
  // once, and empty after that or when none failed.
  FileError take_read_error();
  // Puts back the byte just read, so that the next read gives it again.
  void putback();
  // Writes N bytes at the position, extending the file with zeros when the
  // position is beyond its end. Fails where reading the file's own bytes
  // into the working copy failed (told as reading the file): the working
  // copy then no longer holds all that was written, and will not take the
  // file's place.
  FileError write(const std::uint8_t* bytes, std::size_t n);
  // Whether anything has been written since the file was opened.
  bool changed() const { return changed_; }
  // Whether INFO is that of the file as it was opened.
  bool is(const FileInfo& info) const { return info.same_file(info_); }
  // Appends up to N bytes at AT, as the working copy has them, to OUT
  // (see HostFile::append_from); the position stays.
  FileError append_to(HostFile& out, std::uint64_t at, std::uint8_t* buf, std::size_t n, std::size_t& got);

  // Everything that decides what the file gives and commits from here on,
  // for telling two moments of two runs apart: its names, the identity it
  // was opened with, the working copy, size and position, the first write
  // that failed, whether it is closed.
  struct State {
    const std::string& name;
    const std::string& path;
    const FileInfo& info;
    const std::vector<std::uint8_t>& head;
    std::uint64_t size, pos;
    bool changed;
    const FileError& failed;
    bool closed;
  };
  State state() const { return {name_, path_, info_, head_, size_, pos_, changed_, failed_, closed_}; }

  // Puts the working copy in the file's place when it holds changes (see
  // replace_file), at the file a symbolic link leads to, with the file's
  // permission bits; closes the file. The failure, told by the file's name
  // (that of the first failed write, which leaves the file as it was). A
  // file that is no longer where it was opened (deleted: ENOENT; another one
  // put in its place: ESTALE) is not written.
  // The signals that end the run wait while it is under way, so that no
  // half-made new file is left beside the product file.
  FileError commit();

 private:
  // Makes the working copy hold the first END bytes.
  FileError cover(std::uint64_t end);
  FileError commit_changes();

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
  FileError failed_;  // the first write that failed
  FileError read_failed_;  // the first read that failed, until it is taken
  bool read_failure_taken_ = false;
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

// The installer's files, on one FileSystem. Every failure comes back as a
// FileError naming the file as the INS program (or the user) named it.
class Files {
 public:
  explicit Files(FileSystem& fs) : fs_(fs) {}
  FileSystem& fs() { return fs_; }

  // The host path for NAME into PATH: the existing file that matches it
  // (exactly, or the single entry of its directory that matches ignoring
  // ASCII case), otherwise the name as given in the drive's directory. A
  // refused name fails as a missing file (ENOENT); a directory that cannot
  // be searched or read fails with its cause.
  FileError host_path(std::string_view name, std::string& path);

  // Reads at most MAX bytes of the regular file NAME.
  FileError read_ins(std::string_view name, std::vector<std::uint8_t>& bytes, std::size_t max);

  // Regular files of the current directory whose names match *.INS in any
  // case and that the file-name entry could type (at most 8 name characters,
  // all of them file-name characters), upper-cased, in byte order. Fails
  // (with NAMES empty) when the directory cannot be read.
  FileError list_ins_files(std::vector<std::string>& names);

  // The INS program's file operations. Each takes a name as the INS program
  // holds it and resolves it with host_path; a refused name fails as a
  // missing file does. Only regular files are opened, never in a way that
  // could wait (a FIFO put in a product file's place fails to open instead).

  // Opens the existing file NAME as the product file; never creates it.
  // Fails where it cannot be opened for reading and writing.
  FileError open_product(std::string_view name, std::unique_ptr<ProductFile>& product);

  // Copies the file FROM to TO through BUFFER (its size is the unit of
  // every read and write). A FROM that is the open product file OPEN is
  // copied as its working copy has it, patches and all. The copy is made beside TO and put in its place
  // whole (replace_file): a TO that is a symbolic link is replaced, not
  // followed; on any failure TO is as it was. COPIED learns how many bytes
  // were read from FROM; ERROR, on every result but kDone, kSameFile and
  // kStopped, the failure (reading FROM for kNoSource, and for kIncomplete
  // when reading failed; otherwise writing TO). STOP, when given, is asked
  // after every block whether to give the copy up (kStopped: TO as it was,
  // the copy's new file gone).
  CopyResult copy(std::string_view from, std::string_view to, std::uint8_t* buffer, std::size_t size,
                  std::uint64_t& copied, FileError& error, ProductFile* open = nullptr,
                  const std::function<bool()>& stop = {});

  // Deletes the file NAME (not a directory: that fails as no file).
  FileError remove(std::string_view name);

  // Renames the regular file FROM to TO, replacing an entry named TO (a
  // symbolic link is replaced, not followed); TO is left as it was when
  // the rename fails.
  FileError rename(std::string_view from, std::string_view to);

  // The name of a file the run has read or set out to change, by the
  // identity INFO gives (an INS file, the product file, a copy's source or
  // destination, the new file a copy made, a file deleted or renamed); null
  // for any other file.
  const std::string* seen(const FileInfo& info) const;

  // TELL hears of each file as seen() comes to know it, before anything is
  // done to it; from the moment such a file is open until TELL has heard of
  // it, the signals that end the run wait, so that a handler of theirs
  // never meets a file the run holds open that it has not heard of.
  void on_seen(std::function<void(const FileInfo&)> tell) { tell_ = std::move(tell); }

 private:
  void note(const FileInfo& info, std::string_view name);

  FileSystem& fs_;
  std::function<void(const FileInfo&)> tell_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> seen_;  // by device and inode
};

}  // namespace qv
