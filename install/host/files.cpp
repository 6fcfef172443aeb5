#include "host/files.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "host/keys.h"

namespace qv {

namespace {

constexpr std::size_t kBlock = 4096;  // unit of the reads beyond the working copy and of a commit
constexpr std::uint64_t kReadAhead = 65536;  // the working copy grows by whole blocks of this

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

}  // namespace

SignalHold::SignalHold() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, &old_);
}

SignalHold::~SignalHold() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

// ---- paths ----

std::string dir_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

FileError may_write_through(FileSystem& fs, const std::string& path) {
  FileInfo link, dir;
  int links = 0;
  for (std::string at = path; !fs.lstat(at, link) && link.symlink;) {
    if (++links > kMostLinks) return FileError{FileOp::kWrite, path, ELOOP};
    std::string to;
    if (FileError e = fs.stat(dir_of(at), dir)) return FileError{FileOp::kWrite, path, e.code};
    if (!may_follow(link, dir, fs.user())) return FileError{FileOp::kWrite, path, kForeignLink};
    if (FileError e = fs.read_link(at, to)) return FileError{FileOp::kWrite, path, e.code};
    at = !to.empty() && to.front() == '/' ? to : dir_of(at) + "/" + to;
  }
  return {};
}

std::string base_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- failures ----

const char* file_op_name(FileOp op) {
  switch (op) {
    case FileOp::kOpen: return "open";
    case FileOp::kCreate: return "create";
    case FileOp::kRead: return "read";
    case FileOp::kWrite: return "write";
    case FileOp::kSetMode: return "set mode";
    case FileOp::kSync: return "sync";
    case FileOp::kClose: return "close";
    case FileOp::kRename: return "rename";
    case FileOp::kRemove: return "remove";
    case FileOp::kSyncDir: return "sync dir";
    case FileOp::kStat: return "stat";
    case FileOp::kList: return "list";
    case FileOp::kLink: return "link";
    case FileOp::kLock: return "lock";
  }
  return "?";
}

bool FileError::absent() const { return code == ENOENT || code == ENOTDIR || code == kNotRegular; }

std::string FileError::reason() const {
  switch (code) {
    case kNotRegular: return "not a regular file";
    case kForeignLink: return "link owned by another user";
    case kChangedMeanwhile: return "changed during the run";
    default: return std::strerror(code);
  }
}

std::string FileError::told() const {
  const bool reading = op == FileOp::kOpen || op == FileOp::kRead || op == FileOp::kStat || op == FileOp::kList;
  return std::string("Cannot ") + (reading ? "read " : "write ") + name + ": " + reason();
}

FileError named(FileError e, const std::string& path, std::string_view name, std::optional<FileOp> op) {
  if (!e) return e;
  if (op) e.op = *op;
  if (e.name == path) {
    e.name = std::string(name);
  } else if (dir_of(e.name) == dir_of(path)) {
    const std::string_view drive = name.size() >= 2 && name[1] == ':' ? name.substr(0, 2) : std::string_view();
    e.name = std::string(drive) + base_of(e.name);
  } else if (e.name.compare(0, 2, "./") == 0) {
    e.name.erase(0, 2);
  }
  return e;
}

namespace {

// E (already told by its name) as a failure in doing OP.
FileError doing(FileError e, FileOp op) {
  if (e) e.op = op;
  return e;
}

}  // namespace

bool interrupt_waiting() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGINT) == 1;
}

namespace {

// The new file of a commit or copy belongs to whom the old one did, where
// this process may give it away, with the old one's mode again (a change of
// owner clears the set-id bits).
void keep_owner(HostFile& f, const FileInfo& old) {
  if (!f.set_owner(old.uid, old.gid)) f.set_mode(old.mode);
}

}  // namespace

// ---- files ----

FileError read_full(HostFile& f, std::uint64_t at, std::uint8_t* buf, std::size_t n, std::size_t& got) {
  got = 0;
  while (got < n) {
    std::size_t part = 0;
    if (FileError e = f.read_at(at + got, buf + got, n - got, part)) return e;
    if (part == 0) break;
    got += part;
  }
  return {};
}

FileError HostFile::append_from(HostFile& src, std::uint64_t at, std::uint8_t* buf, std::size_t n, std::size_t& got) {
  if (FileError e = read_full(src, at, buf, n, got)) return e;
  return write(buf, got);
}

// ---- NewFile ----

bool is_new_file_name(const std::string& path) {
  const std::string base = base_of(path);
  return base.size() > 6 && base[0] == '.' && base.find(".qvnew", 1) != std::string::npos;
}

FileError NewFile::create(unsigned mode) {
  drop();
  const std::size_t slash = path_.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  // A file (or link) that is there already is never touched, but for the
  // new files of runs that were killed before they were done with them:
  // when the first name is taken, every one of those goes.
  const std::string stem = "." + base + ".qvnew";
  FileError e;
  for (int n = 0; n < 100; ++n) {
    temp_ = dir + stem + (n ? std::to_string(n) : std::string());
    e = fs_.create_new(temp_, mode, file_);
    if (e.code == EEXIST && n == 0) {
      std::vector<std::string> names;
      if (!fs_.list(dir.empty() ? "." : dir_of(path_), names))
        for (const std::string& name : names)
          if (name.compare(0, stem.size(), stem) == 0 &&
              name.find_first_not_of("0123456789", stem.size()) == std::string::npos)
            reclaim(dir + name);
      e = fs_.create_new(temp_, mode, file_);
    }
    if (e.code == EEXIST) continue;
    if (e) break;
    // Held while it lives, so that no other run takes it for a leftover;
    // one that another run took away meanwhile is left to it.
    FileInfo mine, there;
    FileError l = file_->lock();
    if (!l) l = file_->stat(mine);
    if (!l) l = fs_.lstat(temp_, there);
    if (l.code == EWOULDBLOCK || l.code == ENOENT || (!l && !there.same_file(mine))) {
      file_->close();
      file_.reset();
      continue;
    }
    if (l) {
      e = as_path(l);
      drop();
      return e;
    }
    // The mode as asked, whatever the umask.
    if ((e = file_->set_mode(mode))) {
      e = as_path(e);
      drop();
    }
    return e;
  }
  e = as_path(e);
  temp_.clear();
  return e;
}

bool NewFile::reclaim(const std::string& temp) {
  // Only a regular file of this user's that no open file holds: the new
  // file of a run that ended before it put it in place.
  std::unique_ptr<HostFile> f;
  FileInfo info, there;
  if (fs_.open(temp, OpenFor::kReadingEntry, f)) return false;
  const bool leftover = !f->stat(info) && info.regular && info.uid == fs_.user() && !f->lock() &&
                        !fs_.lstat(temp, there) && there.same_file(info);
  const bool removed = leftover && !fs_.remove(temp);
  f->close();
  return removed;
}

FileError NewFile::finish() {
  if (!file_) return {};
  FileError e = file_->sync();
  FileError c = file_->close();
  file_.reset();
  return e ? e : c;
}

FileError NewFile::put_as_new(const std::string& to) { return put(to, false); }

FileError NewFile::put_in_place() { return put(path_, true); }

FileError NewFile::put(const std::string& to, bool replacing) {
  FileError e = finish();
  if (!e) e = replacing ? fs_.rename(temp_, to) : fs_.rename_new(temp_, to);
  // Another name may be free.
  if (e.code == EEXIST && !replacing) return e;
  if (e) {
    e = as_path(e);
    drop();
    return e;
  }
  temp_.clear();
  // The new bytes are in place, but may not stay there.
  if ((e = fs_.sync_dir(dir_of(to)))) e.name = to;
  return e;
}

void NewFile::drop() {
  if (file_) file_->close();
  file_.reset();
  if (!temp_.empty()) fs_.remove(temp_);
  temp_.clear();
}

FileError NewFile::as_path(FileError e) const {
  if (e && e.name == temp_) e.name = path_;
  return e;
}

// ---- ProductFile ----

ProductFile::ProductFile(FileSystem& fs, std::string name, std::string path, std::unique_ptr<HostFile> file,
                         FileInfo info)
    : fs_(fs), name_(std::move(name)), path_(std::move(path)), file_(std::move(file)), info_(info),
      size_(info.size) {}

ProductFile::~ProductFile() {
  if (!closed_ && file_) file_->close();
}

int ProductFile::read() {
  if (pos_ >= size_) return -1;
  if (pos_ < head_.size()) return head_[pos_++];
  // Beyond the working copy: the file as it was opened, a block at a time.
  if (pos_ < block_at_ || pos_ >= block_at_ + block_.size()) {
    block_.resize(kBlock);
    std::size_t got = 0;
    if (FileError e = read_full(*file_, pos_, block_.data(), kBlock, got)) {
      got = 0;
      if (!read_failed_ && !read_failure_taken_) read_failed_ = named(e, path_, name_, FileOp::kRead);
    }
    block_.resize(got);
    block_at_ = pos_;
    if (got == 0) return -1;
  }
  return block_[pos_++ - block_at_];
}

FileError ProductFile::take_read_error() {
  if (read_failed_) read_failure_taken_ = true;
  return std::exchange(read_failed_, FileError{});
}

FileError ProductFile::append_to(HostFile& out, std::uint64_t at, std::uint8_t* buf, std::size_t n, std::size_t& got) {
  got = 0;
  if (at >= size_) return out.write(buf, 0);
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - at));
  if (at < head_.size()) {
    got = static_cast<std::size_t>(std::min<std::uint64_t>(n, head_.size() - at));
    return out.write(head_.data() + at, got);
  }
  return out.append_from(*file_, at, buf, n, got);
}

void ProductFile::putback() {
  if (pos_ > 0) --pos_;
}

FileError ProductFile::cover(std::uint64_t end) {
  if (end <= head_.size()) return {};
  const std::size_t old = head_.size();
  // The file's own bytes as far as it has them; zeros beyond. They are read
  // ahead to the next kReadAhead boundary (a small file so whole at the
  // first write), so that patches written in ascending order cost a read
  // per block, not one each.
  if (old >= info_.size) {
    head_.resize(end, 0);
    return {};
  }
  const std::uint64_t need = std::min<std::uint64_t>(end, info_.size);
  const std::uint64_t ahead = std::min<std::uint64_t>((end + kReadAhead - 1) / kReadAhead * kReadAhead, info_.size);
  head_.resize(std::max(end, ahead), 0);
  std::size_t got = 0;
  FileError e = read_full(*file_, old, head_.data() + old, ahead - old, got);
  if (old + got < need) {
    head_.resize(old);
    // A file that is shorter than it was when opened: cut by another program.
    return e ? e : FileError{FileOp::kRead, file_->path(), EIO};
  }
  // A failure past the bytes asked for is not this write's: it is met again
  // if those bytes are ever needed.
  if (old + got < ahead) head_.resize(std::max<std::uint64_t>(end, old + got));
  return {};
}

FileError ProductFile::write(const std::uint8_t* bytes, std::size_t n) {
  if (n == 0) return {};
  FileError e;
  try {
    e = cover(pos_ + n);
  } catch (const std::bad_alloc&) {
    // The run ends for want of memory; the file is left as it was opened,
    // not with only the patches before this one.
    failed_ = FileError{FileOp::kRead, name_, ENOMEM};
    throw;
  }
  if (e) {
    e = named(e, path_, name_, FileOp::kRead);
    if (!failed_) failed_ = e;
    return e;
  }
  std::memcpy(head_.data() + pos_, bytes, n);
  pos_ += n;
  size_ = std::max<std::uint64_t>(size_, pos_);
  changed_ = true;
  return {};
}

FileError ProductFile::commit() {
  if (closed_) return {};
  FileError e = failed_;
  if (changed_ && !e) e = commit_changes();
  closed_ = true;
  file_->close();
  file_.reset();
  return e;
}

FileError ProductFile::commit_changes() {
  SignalHold hold;
  // A file reached through a symbolic link is replaced where it lies; the
  // link stays.
  std::string target;
  FileInfo now;
  FileError e = fs_.resolve(path_, target);
  if (!e) e = fs_.stat(target, now);
  if (!e && !is(now)) e = FileError{FileOp::kStat, target, ESTALE};
  if (!e) {
    std::vector<std::uint8_t> buf(kBlock);
    e = replace_file(fs_, target, info_.mode, [&](HostFile& out) -> FileError {
      keep_owner(out, info_);
      for (std::uint64_t at = 0; at < size_;) {
        std::size_t got = 0;
        if (FileError w = append_to(out, at, buf.data(), buf.size(), got)) return w;
        // The file shrank under us: the copy would be short.
        if (got == 0) return FileError{FileOp::kRead, file_->path(), EIO};
        at += got;
      }
      return {};
    });
  }
  // Its name as the INS program gave it, whether the failure was met by
  // the link's name or the file's.
  if (e.name == target) e.name = path_;
  return named(e, path_, name_, e.name == path_ ? std::optional<FileOp>(FileOp::kWrite) : std::nullopt);
}

// ---- Files ----

FileError Files::host_path(std::string_view name, std::string& path) {
  std::string dir = ".";
  const std::string_view given = name;
  const FileError refused{FileOp::kOpen, std::string(given), ENOENT};
  const qvkit::DriveName parts = qvkit::drive_name(name);
  if (parts.refusal != qvkit::NameRefusal::kNone) return refused;
  if (parts.drive) dir = fs_.drive_dir(parts.drive);
  name = parts.file;
  path = dir + "/" + std::string(name);
  FileInfo info;
  FileError e = fs_.lstat(path, info);
  if (!e) return {};
  // Only a name that is not there is looked for in other cases: a
  // directory that cannot be searched says nothing of what it holds.
  if (e.code != ENOENT) return named(e, path, given);
  // The single entry that matches ignoring case; none or several: the name as given.
  std::vector<std::string> entries;
  if (FileError l = fs_.list(dir, entries)) return l.code == ENOENT ? FileError{} : named(l, path, given);
  std::string found;
  int matches = 0;
  for (const std::string& entry : entries) {
    if (same_ignoring_case(entry, name)) {
      found = entry;
      ++matches;
    }
  }
  if (matches == 1) path = dir + "/" + found;
  return {};
}

FileError Files::read_ins(std::string_view name, std::vector<std::uint8_t>& bytes, std::size_t max) {
  bytes.clear();
  std::string path;
  if (FileError e = host_path(name, path)) return doing(e, FileOp::kRead);
  std::unique_ptr<HostFile> f;
  FileInfo info;
  bool sized = false;
  {
    SignalHold hold;
    if (FileError e = fs_.open(path, OpenFor::kReading, f)) return named(e, path, name, FileOp::kRead);
    sized = !f->stat(info);
    if (sized) note(info, name);
  }
  // The buffer is sized to the file, as its descriptor tells it, not to
  // MAX: a nested INS file stays in memory while it runs, and its caller's
  // too. A file that has grown since (or whose size is not known) is read
  // on into a buffer that grows.
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(max, sized ? info.size : 4096)));
  std::size_t got = 0;
  FileError e;
  for (;;) {
    std::size_t part = 0;
    e = read_full(*f, got, bytes.data() + got, bytes.size() - got, part);
    got += part;
    if (e || got < bytes.size() || got == max) break;
    std::uint8_t more = 0;  // whether the file goes on past the buffer
    e = read_full(*f, got, &more, 1, part);
    if (e || part == 0) break;
    bytes.resize(std::min(max, std::max<std::size_t>(2 * bytes.size(), 4096)));
    bytes[got++] = more;
  }
  f->close();
  bytes.resize(got);
  bytes.shrink_to_fit();
  return named(e, path, name, FileOp::kRead);
}

FileError Files::list_ins_files(std::vector<std::string>& names) {
  names.clear();
  std::vector<std::string> entries;
  if (FileError e = fs_.list(".", entries)) return named(e, ".", ".", FileOp::kRead);
  for (const std::string& entry : entries) {
    std::string_view n = entry;
    if (n.size() < 5 || !same_ignoring_case(n.substr(n.size() - 4), ".INS")) continue;
    std::string_view stem = n.substr(0, n.size() - 4);
    if (stem.size() > 8) continue;
    // Only names that the file-name entry lets the user type are offered:
    // file-name characters (bytes above 20h but "_<>.,;:=?*[]"), and not 7Fh,
    // which the entry takes as the delete key.
    bool typable = std::all_of(stem.begin(), stem.end(), [](char c) {
      unsigned char u = static_cast<unsigned char>(c);
      return u > 0x20 && u != 0x7F && !std::strchr("_<>.,;:=?*[]/\\", c);
    });
    FileInfo info;
    if (!typable || fs_.stat("./" + entry, info) || !info.regular) continue;
    std::string up(n);
    for (char& c : up) c = ascii_upper(c);
    names.push_back(up);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return {};
}

FileError Files::open_product(std::string_view name, std::unique_ptr<ProductFile>& product) {
  product.reset();
  std::string path;
  if (FileError e = host_path(name, path)) return doing(e, FileOp::kRead);
  std::unique_ptr<HostFile> f;
  FileInfo info;
  SignalHold hold;
  FileError e = fs_.open(path, OpenFor::kWriting, f);
  if (!e) e = f->stat(info);
  if (e) return named(e, path, name, FileOp::kRead);
  note(info, name);
  product = std::make_unique<ProductFile>(fs_, std::string(name), path, std::move(f), info);
  return {};
}

CopyResult Files::copy(std::string_view from, std::string_view to, std::uint8_t* buffer, std::size_t size,
                       std::uint64_t& copied, FileError& error, ProductFile* open,
                       const std::function<bool()>& stop) {
  copied = 0;
  error = FileError{};
  std::string src_path;
  std::unique_ptr<HostFile> in;
  FileInfo si;
  if ((error = host_path(from, src_path))) {
    error = doing(error, FileOp::kRead);
    return CopyResult::kNoSource;
  }
  {
    SignalHold hold;
    error = fs_.open(src_path, OpenFor::kReading, in);
    if (!error) error = in->stat(si);
    if (error) {
      error = named(error, src_path, from, FileOp::kRead);
      return CopyResult::kNoSource;
    }
    note(si, from);
  }
  std::string dst_path;
  const auto not_created = [&](FileError e) {
    in->close();
    error = named(e, dst_path, to, FileOp::kWrite);
    return CopyResult::kNotCreated;
  };
  if (FileError e = host_path(to, dst_path)) {
    in->close();
    error = doing(e, FileOp::kWrite);
    return CopyResult::kNotCreated;
  }
  // A destination that is the source itself (under another name, or through
  // a link) is left whole. One that is there keeps its permission bits; a
  // symbolic link there is replaced by the copy, and a new file gets those
  // of any new file.
  FileInfo di, dl;
  unsigned mode = fs_.new_file_mode();
  if (FileError e = fs_.stat(dst_path, di); !e) {
    note(di, to);
    if (di.same_file(si)) {
      in->close();
      return CopyResult::kSameFile;
    }
    if (!di.regular) return not_created(FileError{FileOp::kStat, dst_path, kNotRegular});
  } else if (e.code != ENOENT) {
    return not_created(e);
  }
  bool replaces_file = false;
  if (FileError e = fs_.lstat(dst_path, dl); !e) {
    note(dl, to);
    replaces_file = !dl.symlink;
  } else if (e.code != ENOENT) {
    return not_created(e);
  }
  if (replaces_file) mode = dl.mode;
  bool reading = false;
  bool created = false;
  bool stopped = false;
  const bool patched = open && open->is(si);
  // As the product file's commit, the copy is not cut short by a signal: no
  // half-made new file is left beside the destination.
  SignalHold hold;
  FileError e = replace_file(fs_, dst_path, mode, [&](HostFile& out) -> FileError {
    created = true;
    if (FileInfo made; !out.stat(made)) note(made, to);
    if (replaces_file) keep_owner(out, dl);
    // A full buffer is followed by another read; a file that ends on the
    // buffer's edge so gets no empty last write.
    for (std::uint64_t at = 0;;) {
      std::size_t got = 0;
      FileError r;
      if (patched) {
        // The working copy's bytes and the file's own, a block as one.
        for (std::size_t part = 1; got < size && part > 0 && !r; got += part)
          r = open->append_to(out, at + got, buffer + got, size - got, part);
      } else {
        r = out.append_from(*in, at, buffer, size, got);
      }
      if (r) {
        reading = r.name != out.path();
        return r;
      }
      at += got;
      copied += got;
      if (got < size) return {};
      if (stop && stop()) {
        stopped = true;
        return FileError{FileOp::kWrite, dst_path, ECANCELED};
      }
    }
  });
  in->close();
  if (stopped) return CopyResult::kStopped;
  if (!e) {
    fs_.copied(src_path, dst_path);
    return CopyResult::kDone;
  }
  error = reading ? named(e, src_path, from, FileOp::kRead)
                  : named(e, dst_path, to, e.name == dst_path ? std::optional<FileOp>(FileOp::kWrite) : std::nullopt);
  return created ? CopyResult::kIncomplete : CopyResult::kNotCreated;
}

FileError Files::remove(std::string_view name) {
  std::string path;
  FileInfo info;
  if (FileError e = host_path(name, path)) return doing(e, FileOp::kWrite);
  FileError e = fs_.lstat(path, info);
  if (!e) note(info, name);
  // A directory is no file to delete.
  if (!e && info.directory) e = FileError{FileOp::kStat, path, kNotRegular};
  if (!e) e = fs_.remove(path);
  return named(e, path, name, e.name == path ? std::optional<FileOp>(FileOp::kWrite) : std::nullopt);
}

FileError Files::rename(std::string_view from, std::string_view to) {
  std::string a, b;
  if (FileError e = host_path(from, a)) return doing(e, FileOp::kWrite);
  if (FileError e = host_path(to, b)) return doing(e, FileOp::kWrite);
  FileInfo info;
  FileError e = fs_.stat(a, info);
  if (!e) note(info, from);
  if (!e && !info.regular) e = FileError{FileOp::kStat, a, kNotRegular};
  if (e) return named(e, a, from, FileOp::kWrite);
  // A directory named TO is no file to replace.
  e = fs_.lstat(b, info);
  if (!e) note(info, to);
  if (!e && info.directory) e = FileError{FileOp::kStat, b, kNotRegular};
  if (e && e.code != ENOENT) return named(e, b, to, FileOp::kWrite);
  // One step: there is no moment without a file of that name, and a failed
  // rename leaves B as it was.
  e = fs_.rename(a, b);
  if (e.name == a) return named(e, a, from, FileOp::kWrite);
  return named(e, b, to, e.name == b ? std::optional<FileOp>(FileOp::kWrite) : std::nullopt);
}

void Files::note(const FileInfo& info, std::string_view name) {
  seen_.emplace(std::make_pair(info.dev, info.ino), std::string(name));
  if (tell_) tell_(info);
}

const std::string* Files::seen(const FileInfo& info) const {
  auto it = seen_.find(std::make_pair(info.dev, info.ino));
  return it == seen_.end() ? nullptr : &it->second;
}

}  // namespace qv
