// The command-line manners every tool shares: --help and --version on
// standard output with exit status 0; a wrong command line told on standard
// error with exit status 2. The author tools (insdis, insasm, inscheck) parse
// their command lines with getopt_long: options and file names in any order,
// "--" ending the options, -h as --help, and a wrong command line told as
// "PROGRAM: what is wrong" and "Try 'PROGRAM --help'."; "-" is standard
// input or standard output wherever a file is named. A file that fails is
// told as "PROGRAM: FILE: reason", with exit status 1.
#pragma once

#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/kit_version.h"

namespace toolcli {

// What the command line asks for beyond the tool's own work (the tools whose
// command line is a file name or nothing: --help or --version alone).
enum class Ask { kWork, kHelp, kVersion };

inline Ask asked(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return Ask::kHelp;
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return Ask::kVersion;
  return Ask::kWork;
}

// Writes the help or the version; the exit status (1 when standard output
// cannot take it).
inline int answer(Ask ask, const char* program, const char* help) {
  if (ask == Ask::kHelp) {
    std::fputs(help, stdout);
  } else {
    std::fputs(qvkit::version_text(program).c_str(), stdout);
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// Whether ARG looks like an option (a word beginning with '-', other than
// "-" alone): a tool that takes none refuses it as a wrong command line.
inline bool is_option(const char* arg) { return arg[0] == '-' && arg[1] != '\0'; }

// Tells a wrong command line; the exit status 2.
inline int usage_error(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, what.c_str(), program);
  return 2;
}

// One option of a tool: its long name, its key (the short option's letter,
// or a number above 255 for a long option alone), and whether it takes an
// argument.
struct OptionSpec {
  const char* name;
  int key;
  bool argument;
};

// A command line taken apart: the options in the order given, each with its
// argument, and the operands (file names, "-" among them).
struct CommandLine {
  std::vector<std::pair<int, std::string>> options;
  std::vector<std::string> operands;
};

// Parses ARGV by OWN and the options every tool has (-h/--help, --version).
// Nothing when the command line was wrong (told), or asked for the help or
// the version (written): STATUS is then the exit status to end with.
inline std::optional<CommandLine> parse(int argc, char** argv, const char* program, const char* help,
                                        std::initializer_list<OptionSpec> own, int& status) {
  constexpr int kHelp = 'h', kVersion = 0x100;
  std::vector<option> longs;
  std::string shorts = ":h";  // ':' first: a missing argument is told apart from an unknown option
  for (const OptionSpec& o : own) {
    longs.push_back({o.name, o.argument ? required_argument : no_argument, nullptr, o.key});
    if (o.key < 0x100) shorts += static_cast<char>(o.key) + std::string(o.argument ? ":" : "");
  }
  longs.push_back({"help", no_argument, nullptr, kHelp});
  longs.push_back({"version", no_argument, nullptr, kVersion});
  longs.push_back({nullptr, 0, nullptr, 0});
  auto long_name = [&](int key) {
    for (const option& o : longs)
      if (o.name && o.val == key) return std::string(o.name);
    return std::string();
  };

  CommandLine out;
  opterr = 0;
  optind = 0;  // starts getopt afresh, GNU's way
  for (int c; (c = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr)) != -1;) {
    const std::string word = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    const bool as_long = word.rfind("--", 0) == 0;
    if (c == kHelp || c == kVersion) {
      status = answer(c == kHelp ? Ask::kHelp : Ask::kVersion, program, help);
      return std::nullopt;
    }
    if (c == ':') {
      status = usage_error(program, as_long ? "option '--" + long_name(optopt) + "' needs an argument"
                                            : std::string("option -") + static_cast<char>(optopt) + " needs an argument");
      return std::nullopt;
    }
    if (c == '?') {
      std::string what;
      if (as_long && optopt != 0)
        what = "option '--" + long_name(optopt) + "' takes no argument";
      else if (as_long)
        what = "unknown option '" + word.substr(0, word.find('=')) + "'";
      else
        what = std::string("unknown option -") + static_cast<char>(optopt);
      status = usage_error(program, what);
      return std::nullopt;
    }
    out.options.push_back({c, optarg ? optarg : ""});
  }
  for (int i = optind; i < argc; ++i) out.operands.push_back(argv[i]);
  return out;
}

// "-" names standard input or standard output.
inline bool is_standard(const std::string& path) { return path == "-"; }
inline std::string shown(const std::string& path, const char* standard) {
  return is_standard(path) ? standard : path;
}

// Reads the file at PATH ("-": standard input) whole into BYTES, refusing
// one of more than MAX bytes (a device or a file of gigabytes, say) as
// "larger than MAX bytes, WHAT"; false, with the reason told on standard
// error as "PROGRAM: PATH: reason", when it cannot be read.
inline bool read_input(const char* program, const std::string& path, std::size_t max, const char* what,
                       std::string& bytes) {
  const bool standard = is_standard(path);
  const std::string name = shown(path, "standard input");
  std::FILE* in = standard ? stdin : std::fopen(path.c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "%s: %s: %s\n", program, name.c_str(), std::strerror(errno));
    return false;
  }
  struct stat st;
  bool too_big = fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) > max;
  char buf[65536];
  std::size_t n;
  while (!too_big && (n = std::fread(buf, 1, sizeof buf, in)) > 0) {
    if (n > max - bytes.size()) {
      too_big = true;
      break;
    }
    bytes.append(buf, n);
  }
  const bool failed = !too_big && std::ferror(in) != 0;
  const int read_errno = errno;
  if (!standard) std::fclose(in);
  if (failed) {
    std::fprintf(stderr, "%s: %s: %s\n", program, name.c_str(), std::strerror(read_errno));
    return false;
  }
  if (too_big) {
    std::fprintf(stderr, "%s: %s: larger than %zu bytes, %s\n", program, name.c_str(), max, what);
    return false;
  }
  return true;
}

// An INS file is at most 16 MiB: a larger file, or one that never ends (a
// device), is no INS file and is refused rather than read without end.
inline constexpr std::size_t kMaxInsFile = std::size_t{16} << 20;

inline bool read_ins_file(const char* program, const std::string& path, std::string& bytes) {
  return read_input(program, path, kMaxInsFile, "not an INS file", bytes);
}

// Whether A and B name one file.
inline bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Whether writing OUTPUT would replace the file INPUT that the work reads
// ("-", standard input or output, names no file here).
inline bool replaces(const std::string& input, const std::string& output) {
  return !is_standard(input) && !is_standard(output) && same_file(input, output);
}

namespace detail {

// The permissions the file at PATH has, or those a file created there gets.
inline mode_t mode_for(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Where the file named PATH goes: PATH itself, or for a symbolic link the
// file at the end of its chain, so that the link stays a link. Fails with a
// message for an output that is no regular file (a device, a FIFO, a
// directory) and for a link that names no file: writing a file there would
// create it wherever the link points, or replace what is not a file.
inline bool resolve_output(const std::string& path, std::string& target, std::string& why) {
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
inline std::string dir_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes BYTES to a new file beside PATH and renames it into place, so a
// failed write never leaves half a file; false with errno set.
inline bool replace_file(const std::string& path, const std::string& bytes) {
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
  std::remove(temp.c_str());
  errno = saved;
  return false;
}

}  // namespace detail

// Whether a file can be written at PATH ("-": standard output) as
// write_output writes it; told as "PROGRAM: PATH: reason" when not, so that
// a tool can refuse an output before its work.
inline bool can_write(const char* program, const std::string& path) {
  if (is_standard(path)) return true;
  std::string target, why;
  if (detail::resolve_output(path, target, why)) return true;
  std::fprintf(stderr, "%s: %s: %s\n", program, path.c_str(), why.c_str());
  return false;
}

// Writes BYTES to PATH ("-": standard output). A file is written beside
// PATH under a temporary name and renamed into place, with the permissions
// of the file it replaces or those a new file gets; only a regular file is
// replaced, and a symbolic link stays while the file it names is replaced.
// False, told as "PROGRAM: PATH: reason", when it cannot be written.
inline bool write_output(const char* program, const std::string& path, const std::string& bytes) {
  if (is_standard(path)) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "%s: standard output: %s\n", program, std::strerror(errno));
      return false;
    }
    return true;
  }
  std::string target, why;
  if (!detail::resolve_output(path, target, why)) {
    std::fprintf(stderr, "%s: %s: %s\n", program, path.c_str(), why.c_str());
    return false;
  }
  if (!detail::replace_file(target, bytes)) {
    std::fprintf(stderr, "%s: %s: %s\n", program, path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace toolcli
