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

std::string dir_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Reads until N bytes are in BUF or the file has ended.
int read_full(HostFile& f, std::uint64_t at, std::uint8_t* buf, std::size_t n, std::size_t& got) {
  got = 0;
  while (got < n) {
    std::size_t part = 0;
    if (int e = f.read_at(at + got, buf + got, n - got, part)) return e;
    if (part == 0) break;
    got += part;
  }
  return 0;
}

// Holds back SIGINT, SIGTERM, SIGHUP and SIGQUIT while it lives; one that
// came meanwhile is delivered when it goes.
class SignalHold {
 public:
  SignalHold() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalHold() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  sigset_t old_;
};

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
  if (f.set_owner(old.uid, old.gid) == 0) f.set_mode(old.mode);
}

}  // namespace

// ---- replace_file ----

namespace files_detail {

int create_beside(FileSystem& fs, const std::string& path, unsigned mode, std::string& temp,
                  std::unique_ptr<HostFile>& file) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // A hidden name that no INS file name can be, taken only when no entry
  // bears it: a file (or link) that is there already is never touched.
  for (int n = 0; n < 100; ++n) {
    temp = dir + "." + base + ".qvnew" + (n ? std::to_string(n) : std::string());
    int e = fs.create_new(temp, mode, file);
    if (e == EEXIST) continue;
    if (e) return e;
    // The mode as asked, whatever the umask.
    if ((e = file->set_mode(mode)) != 0) {
      drop(fs, temp, std::move(file));
      return e;
    }
    return 0;
  }
  return EEXIST;
}

void drop(FileSystem& fs, const std::string& temp, std::unique_ptr<HostFile> file) {
  if (file) file->close();
  fs.remove(temp);
}

int finish_replace(FileSystem& fs, const std::string& path, const std::string& temp, std::unique_ptr<HostFile> file) {
  int e = file->sync();
  int c = file->close();
  file.reset();
  if (!e) e = c;
  const std::string dir = dir_of(path);
  if (!e) e = fs.rename(temp, path);
  if (e) {
    fs.remove(temp);
    return e;
  }
  return fs.sync_dir(dir);
}

}  // namespace files_detail

// ---- ProductFile ----

ProductFile::ProductFile(FileSystem& fs, std::string name, std::string path, std::unique_ptr<HostFile> file,
                         FileInfo info)
    : fs_(fs), name_(std::move(name)), path_(std::move(path)), file_(std::move(file)), info_(info),
      size_(info.size) {}

ProductFile::~ProductFile() {
  if (!closed_ && file_) file_->close();
}

bool ProductFile::seek(std::uint64_t pos) {
  pos_ = pos;
  return true;
}

int ProductFile::read() {
  if (pos_ >= size_) return -1;
  if (pos_ < head_.size()) return head_[pos_++];
  // Beyond the working copy: the file as it was opened, a block at a time.
  if (pos_ < block_at_ || pos_ >= block_at_ + block_.size()) {
    block_.resize(kBlock);
    std::size_t got = 0;
    if (read_full(*file_, pos_, block_.data(), kBlock, got) != 0) got = 0;
    block_.resize(got);
    block_at_ = pos_;
    if (got == 0) return -1;
  }
  return block_[pos_++ - block_at_];
}

int ProductFile::read_at(std::uint64_t at, std::uint8_t* buf, std::size_t n, std::size_t& got) {
  got = 0;
  if (at >= size_) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - at));
  if (at < head_.size()) {
    got = static_cast<std::size_t>(std::min<std::uint64_t>(n, head_.size() - at));
    std::memcpy(buf, head_.data() + at, got);
    return 0;
  }
  return file_->read_at(at, buf, n, got);
}

void ProductFile::putback() {
  if (pos_ > 0) --pos_;
}

int ProductFile::cover(std::uint64_t end) {
  if (end <= head_.size()) return 0;
  const std::size_t old = head_.size();
  // The file's own bytes as far as it has them; zeros beyond. They are read
  // ahead to the next kReadAhead boundary (a small file so whole at the
  // first write), so that patches written in ascending order cost a read
  // per block, not one each.
  if (old >= info_.size) {
    head_.resize(end, 0);
    return 0;
  }
  const std::uint64_t need = std::min<std::uint64_t>(end, info_.size);
  const std::uint64_t ahead = std::min<std::uint64_t>((end + kReadAhead - 1) / kReadAhead * kReadAhead, info_.size);
  head_.resize(std::max(end, ahead), 0);
  std::size_t got = 0;
  int e = read_full(*file_, old, head_.data() + old, ahead - old, got);
  if (old + got < need) {
    head_.resize(old);
    return e ? e : EIO;
  }
  // A failure past the bytes asked for is not this write's: it is met again
  // if those bytes are ever needed.
  if (old + got < ahead) head_.resize(std::max<std::uint64_t>(end, old + got));
  return 0;
}

int ProductFile::write(const std::uint8_t* bytes, std::size_t n) {
  if (n == 0) return 0;
  int e;
  try {
    e = cover(pos_ + n);
  } catch (const std::bad_alloc&) {
    // The run ends for want of memory; the file is left as it was opened,
    // not with only the patches before this one.
    failed_ = ENOMEM;
    throw;
  }
  if (e) {
    if (!failed_) failed_ = e;
    return e;
  }
  std::memcpy(head_.data() + pos_, bytes, n);
  pos_ += n;
  size_ = std::max<std::uint64_t>(size_, pos_);
  changed_ = true;
  return 0;
}

int ProductFile::commit() {
  if (closed_) return 0;
  int e = failed_;
  if (changed_ && !e) {
    SignalHold hold;
    // A file reached through a symbolic link is replaced where it lies; the
    // link stays.
    std::string target;
    FileInfo now;
    e = fs_.resolve(path_, target);
    if (!e && fs_.stat(target, now) == 0 && !is(now)) e = ESTALE;
    if (!e) {
      std::vector<std::uint8_t> buf(kBlock);
      e = replace_file(fs_, target, info_.mode, [&](HostFile& out) {
        keep_owner(out, info_);
        if (int w = out.write(head_.data(), head_.size())) return w;
        for (std::uint64_t at = head_.size(); at < info_.size;) {
          std::size_t got = 0;
          if (int r = read_full(*file_, at, buf.data(), buf.size(), got)) return r;
          if (got == 0) return EIO;  // the file shrank under us: the copy would be short
          if (int w = out.write(buf.data(), got)) return w;
          at += got;
        }
        return 0;
      });
    }
  }
  closed_ = true;
  file_->close();
  file_.reset();
  return e;
}

// ---- Files ----

std::optional<std::string> Files::host_path(std::string_view name) {
  std::string dir = ".";
  if (name.size() >= 2 && name[1] == ':') {
    char d = ascii_upper(name[0]);
    if (d < 'A' || d > 'P') return std::nullopt;
    dir = fs_.drive_dir(d);
    name.remove_prefix(2);
  }
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::string exact = dir + "/" + std::string(name);
  FileInfo info;
  if (fs_.lstat(exact, info) == 0) return exact;
  // The single entry that matches ignoring case; none or several: the name as given.
  std::string found;
  int matches = 0;
  for (const std::string& e : fs_.list(dir)) {
    if (same_ignoring_case(e, name)) {
      found = e;
      ++matches;
    }
  }
  if (matches == 1) return dir + "/" + found;
  return exact;
}

bool Files::read_ins(std::string_view name, std::vector<std::uint8_t>& bytes, std::size_t max) {
  auto path = host_path(name);
  if (!path) return false;
  std::unique_ptr<HostFile> f;
  if (fs_.open(*path, false, f) != 0) return false;
  bytes.resize(max);
  std::size_t got = 0;
  int e = read_full(*f, 0, bytes.data(), max, got);
  f->close();
  bytes.resize(got);
  return e == 0;
}

std::vector<std::string> Files::list_ins_files() {
  std::vector<std::string> names;
  for (const std::string& entry : fs_.list(".")) {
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
    if (!typable || fs_.stat("./" + entry, info) != 0 || !info.regular) continue;
    std::string up(n);
    for (char& c : up) c = ascii_upper(c);
    names.push_back(up);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::unique_ptr<ProductFile> Files::open_product(std::string_view name) {
  auto path = host_path(name);
  if (!path) return nullptr;
  std::unique_ptr<HostFile> f;
  FileInfo info;
  if (fs_.open(*path, true, f) != 0) return nullptr;
  if (fs_.stat(*path, info) != 0 || !info.regular) {
    f->close();
    return nullptr;
  }
  return std::make_unique<ProductFile>(fs_, std::string(name), *path, std::move(f), info);
}

CopyResult Files::copy(std::string_view from, std::string_view to, std::uint8_t* buffer, std::size_t size,
                       std::uint64_t& copied, FileError& error, ProductFile* open,
                       const std::function<bool()>& stop) {
  copied = 0;
  auto src_path = host_path(from);
  std::unique_ptr<HostFile> in;
  FileInfo si;
  if (!src_path || fs_.open(*src_path, false, in) != 0) return CopyResult::kNoSource;
  if (fs_.stat(*src_path, si) != 0) {
    in->close();
    return CopyResult::kNoSource;
  }
  auto dst_path = host_path(to);
  error.name = std::string(to);
  error.code = 0;
  if (!dst_path) {
    in->close();
    return CopyResult::kNotCreated;
  }
  // A destination that is the source itself (under another name, or through
  // a link) is left whole. One that is there keeps its permission bits; a
  // symbolic link there is replaced by the copy, and a new file gets those
  // of any new file.
  FileInfo di, dl;
  unsigned mode = fs_.new_file_mode();
  if (fs_.stat(*dst_path, di) == 0) {
    if (di.dev == si.dev && di.ino == si.ino) {
      in->close();
      return CopyResult::kSameFile;
    }
    if (!di.regular) {
      in->close();
      return CopyResult::kNotCreated;
    }
  }
  const bool replaces_file = fs_.lstat(*dst_path, dl) == 0 && !dl.symlink;
  if (replaces_file) mode = dl.mode;
  bool reading = false;
  bool created = false;
  bool stopped = false;
  const bool patched = open && open->is(si);
  // As the product file's commit, the copy is not cut short by a signal: no
  // half-made new file is left beside the destination.
  SignalHold hold;
  int e = replace_file(fs_, *dst_path, mode, [&](HostFile& out) {
    created = true;
    if (replaces_file) keep_owner(out, dl);
    // A full buffer is followed by another read; a file that ends on the
    // buffer's edge so gets no empty last write.
    for (std::uint64_t at = 0;;) {
      std::size_t got = 0;
      int r = 0;
      if (patched) {
        for (std::size_t part = 1; got < size && part > 0 && r == 0; got += part)
          r = open->read_at(at + got, buffer + got, size - got, part);
      } else {
        r = read_full(*in, at, buffer, size, got);
      }
      if (r) {
        reading = true;
        return r;
      }
      at += got;
      copied += got;
      if (int w = out.write(buffer, got)) return w;
      if (got < size) return 0;
      if (stop && stop()) {
        stopped = true;
        return ECANCELED;
      }
    }
  });
  in->close();
  if (stopped) return CopyResult::kStopped;
  if (!e) {
    fs_.copied(*src_path, *dst_path);
    return CopyResult::kDone;
  }
  error.code = e;
  if (reading) error.name = std::string(from);
  error.reading = reading;
  return created ? CopyResult::kIncomplete : CopyResult::kNotCreated;
}

bool Files::remove(std::string_view name) {
  auto path = host_path(name);
  return path && fs_.remove(*path) == 0;
}

bool Files::rename(std::string_view from, std::string_view to) {
  auto a = host_path(from);
  auto b = host_path(to);
  if (!a || !b) return false;
  FileInfo info;
  if (fs_.stat(*a, info) != 0 || !info.regular) return false;
  // One step: there is no moment without a file of that name, and a failed
  // rename leaves B as it was.
  return fs_.rename(*a, *b) == 0;
}

}  // namespace qv
