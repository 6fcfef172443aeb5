#include "host/files.h"
#include "host/keys.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv {

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

bool is_regular(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Opens PATH with FLAGS when it is a regular file, without waiting on the
// open (a FIFO in its place must not block it); -1 otherwise.
int open_regular(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  int fl = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until SIZE bytes are in BUF or the file has ended; -1 on a read error.
long read_full(int fd, std::uint8_t* buf, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t r = ::read(fd, buf + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long>(got);
}

bool write_all(int fd, const std::uint8_t* buf, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, buf, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    buf += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::string drive_dir(char letter) {
  char var[] = "QV_DRIVE_?";
  var[9] = letter;
  const char* dir = std::getenv(var);
  return dir && *dir ? std::string(dir) : std::string(".");
}

}  // namespace

std::optional<std::string> host_path(std::string_view name) {
  std::string dir = ".";
  if (name.size() >= 2 && name[1] == ':') {
    char d = ascii_upper(name[0]);
    if (d < 'A' || d > 'P') return std::nullopt;
    dir = drive_dir(d);
    name.remove_prefix(2);
  }
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::string exact = dir + "/" + std::string(name);
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) return exact;
  // The single entry that matches ignoring case; none or several: the name as given.
  std::string found;
  int matches = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (same_ignoring_case(e->d_name, name)) {
        found = e->d_name;
        ++matches;
      }
    }
    closedir(d);
  }
  if (matches == 1) return dir + "/" + found;
  return exact;
}

bool read_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t max) {
  // Opened without waiting (a FIFO put in its place must not block the
  // open), then checked to be a regular file as opened.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  bytes.resize(max);
  std::size_t got = 0;
  bool ok = true;
  while (got < max) {
    ssize_t r = ::read(fd, bytes.data() + got, max - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  bytes.resize(got);
  return ok;
}

std::vector<std::string> list_ins_files() {
  std::vector<std::string> names;
  DIR* d = opendir(".");
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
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
    if (!typable || !is_regular(std::string(n))) continue;
    std::string up(n);
    for (char& c : up) c = ascii_upper(c);
    names.push_back(up);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::FILE* open_product(std::string_view name) {
  auto path = host_path(name);
  if (!path) return nullptr;
  int fd = open_regular(*path, O_RDWR);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "r+b");
  if (!f) ::close(fd);
  return f;
}

bool close_product(std::FILE* f) { return !f || std::fclose(f) == 0; }

bool flush_product(std::FILE* f) { return f && std::fflush(f) == 0; }

bool product_seek(std::FILE* f, long pos) { return f && std::fseek(f, pos, SEEK_SET) == 0; }

int product_read(std::FILE* f) {
  if (!f) return -1;
  int c = std::fgetc(f);
  return c == EOF ? -1 : c;
}

void product_putback(std::FILE* f, int c) {
  if (f && c >= 0) std::ungetc(c, f);
}

bool product_write(std::FILE* f, const std::uint8_t* bytes, std::size_t n) {
  return f && std::fwrite(bytes, 1, n, f) == n;
}

CopyResult copy_file(std::string_view from, std::string_view to, std::uint8_t* buffer, std::size_t size,
                     std::uint64_t* copied) {
  if (copied) *copied = 0;
  auto src_path = host_path(from);
  int in = src_path ? open_regular(*src_path, O_RDONLY) : -1;
  if (in < 0) return CopyResult::kNoSource;
  auto dst_path = host_path(to);
  // Opened without emptying it, so that a destination that turns out to be
  // the source itself (under another name, or through a link) is left whole.
  int out = dst_path ? ::open(dst_path->c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666) : -1;
  if (out < 0) {
    ::close(in);
    return CopyResult::kNotCreated;
  }
  CopyResult result = CopyResult::kDone;
  struct stat si, so;
  if (fstat(in, &si) != 0 || fstat(out, &so) != 0 || !S_ISREG(so.st_mode)) {
    result = CopyResult::kNotCreated;
  } else if (si.st_dev == so.st_dev && si.st_ino == so.st_ino) {
    result = CopyResult::kSameFile;
  } else if (ftruncate(out, 0) != 0) {
    result = CopyResult::kNotCreated;
  } else {
    // A full buffer is followed by another read; a file that ends on the
    // buffer's edge so gets no empty last write.
    for (;;) {
      long got = read_full(in, buffer, size);
      if (copied && got > 0) *copied += static_cast<std::uint64_t>(got);
      if (got < 0 || !write_all(out, buffer, static_cast<std::size_t>(got))) {
        result = CopyResult::kIncomplete;
        break;
      }
      if (static_cast<std::size_t>(got) < size) break;
    }
  }
  ::close(in);
  // A failing close may mean that written bytes never reached the disk.
  if (::close(out) != 0 && result == CopyResult::kDone) result = CopyResult::kIncomplete;
  return result;
}

bool delete_file(std::string_view name) {
  auto path = host_path(name);
  return path && ::unlink(path->c_str()) == 0;
}

bool rename_file(std::string_view from, std::string_view to) {
  auto a = host_path(from);
  auto b = host_path(to);
  if (!a || !b) return false;
  struct stat st;
  if (stat(a->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // rename() replaces an existing B in one step: there is no moment without
  // a file of that name, and a failed rename leaves B as it was.
  return std::rename(a->c_str(), b->c_str()) == 0;
}

}  // namespace qv
