#include "host/files.h"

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

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

bool is_regular(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
    char d = upper(name[0]);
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
    for (char& c : up) c = upper(c);
    names.push_back(up);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace qv
