// insasm FILE.TXT -o FILE.INS: assembles the text form of an INS file
// (docs/ins-format.md). Errors are reported as FILE.TXT:LINE: message, and
// then no file is written; an INS file of that name is left as it was. The
// new file is written beside it under a temporary name and renamed into
// place, so a failed write never leaves half a file; it gets the permissions
// of the file it replaces, or those a new file gets. An output that names
// the text itself is refused, so a slip of the command line cannot turn the
// text into the INS file. Only a regular file is replaced: a device or a FIFO
// named as the output is refused, and a symbolic link keeps its place while
// the file it names is replaced.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ins_asm.h"
#include "tool_cli.h"

namespace {

const char kHelp[] =
    "Usage: insasm FILE.TXT -o FILE.INS\n"
    "       insasm --help | --version\n"
    "Builds the INS file FILE.INS from its text form, as insdis lists it or\n"
    "as an author writes it. Every error is reported as FILE.TXT:LINE: message,\n"
    "and then nothing is written: an INS file of that name keeps what it held.\n"
    "  -o FILE.INS  the INS file to write\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "Exit status: 0 written, 1 errors in the text or a file that cannot be read\n"
    "or written, 2 a wrong command line.\n"
    "Example: insasm qvdemo.txt -o QVDEMO.INS\n";

int usage() {
  std::fputs("usage: insasm FILE.TXT -o FILE.INS\n(insasm --help tells more)\n", stderr);
  return 2;
}

// The listing of the largest file insdis lists (16 MiB) is some 170 MiB; a
// longer text is no listing, and is refused rather than read without end
// (a device that never ends, a file of gigabytes).
constexpr std::size_t kMaxText = std::size_t{256} << 20;

enum class Read { kOk, kFailed, kTooBig };

Read read_file(const char* path, std::string& out) {
  std::FILE* in = std::fopen(path, "rb");
  if (!in) return Read::kFailed;
  struct stat st;
  Read result = Read::kOk;
  if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) > kMaxText) {
    result = Read::kTooBig;
  } else {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
      if (n > kMaxText - out.size()) {
        result = Read::kTooBig;
        break;
      }
      out.append(buf, n);
    }
    if (std::ferror(in)) result = Read::kFailed;
  }
  const int saved = errno;
  std::fclose(in);
  errno = saved;
  return result;
}

// The permissions the file at PATH has, or those a file created there gets.
mode_t mode_for(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool same_file(const char* a, const char* b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Where the INS file named PATH goes: PATH itself, or for a symbolic link the
// file at the end of its chain, so that the link stays a link. Fails with a
// message for an output that is no regular file (a device, a FIFO, a
// directory) and for a link that names no file: writing a file there would
// create it wherever the link points, or replace what is not a file.
bool resolve_output(const std::string& path, std::string& target, std::string& why) {
  target = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        why = std::strerror(errno);
        return false;
      }
      if (hops > 0) {
        why = "a symbolic link to no file";
        return false;
      }
      return true;  // a new file
    }
    if (S_ISREG(st.st_mode)) return true;
    if (!S_ISLNK(st.st_mode)) {
      why = "not a regular file";
      return false;
    }
    if (hops >= 40) {
      why = std::strerror(ELOOP);
      return false;
    }
    char buf[PATH_MAX];
    const ssize_t n = readlink(target.c_str(), buf, sizeof buf - 1);
    if (n < 0) {
      why = std::strerror(errno);
      return false;
    }
    const std::string link(buf, static_cast<std::size_t>(n));
    const std::size_t slash = target.rfind('/');
    target = link[0] == '/' || slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
  }
}

// The directory PATH stands in, for syncing the rename into it.
std::string dir_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool write_file(const std::string& path, const std::string& bytes) {
  // mkstemp creates the temporary anew (O_EXCL): never an existing file, and
  // never through a symbolic link that someone put at that name.
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  std::FILE* out = fchmod(fd, mode_for(path)) == 0 ? fdopen(fd, "wb") : nullptr;
  if (!out) {
    const int saved = errno;
    close(fd);
    std::remove(temp.c_str());
    errno = saved;
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  ok = std::fflush(out) == 0 && ok;
  ok = ok && fsync(fileno(out)) == 0;
  int saved = errno;
  ok = std::fclose(out) == 0 && ok;
  if (ok) {
    ok = std::rename(temp.c_str(), path.c_str()) == 0;
    saved = errno;
    if (ok) {
      // The new name lasts a crash only once the directory holds it.
      const int dir = open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY);
      if (dir >= 0) {
        fsync(dir);
        close(dir);
      }
      return true;
    }
  }
  if (!ok) {
    std::remove(temp.c_str());
    errno = saved;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (const toolcli::Ask ask = toolcli::asked(argc, argv); ask != toolcli::Ask::kWork)
    return toolcli::answer(ask, "insasm", kHelp);
  const char* input = nullptr;
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-o" && i + 1 < argc && !output) {
      output = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && !input) {
      input = argv[i];
    } else {
      return usage();
    }
  }
  if (!input || !output || output[0] == '\0') return usage();
  if (same_file(input, output)) {
    std::fprintf(stderr, "insasm: %s: the INS file would replace the text it is built from\n", output);
    return 2;
  }

  std::string target, why;
  if (!resolve_output(output, target, why)) {
    std::fprintf(stderr, "insasm: %s: %s\n", output, why.c_str());
    return 1;
  }

  std::string text;
  switch (read_file(input, text)) {
    case Read::kOk:
      break;
    case Read::kFailed:
      std::fprintf(stderr, "insasm: %s: %s\n", input, std::strerror(errno));
      return 1;
    case Read::kTooBig:
      std::fprintf(stderr, "insasm: %s: larger than %zu bytes, not the text of an INS file\n", input, kMaxText);
      return 1;
  }
  const ins::Assembly result = ins::assemble(text);
  if (!result.errors.empty()) {
    for (const ins::AsmError& e : result.errors) std::fprintf(stderr, "%s:%d: %s\n", input, e.line, e.message.c_str());
    return 1;
  }
  if (!write_file(target, result.bytes)) {
    std::fprintf(stderr, "insasm: %s: %s\n", output, std::strerror(errno));
    return 1;
  }
  return 0;
}
