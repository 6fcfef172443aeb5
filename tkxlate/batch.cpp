#include "batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "common/pc_charset.h"
#include "console.h"
#include "files.h"
#include "messages.h"
#include "table.h"

namespace tkx {

namespace {

constexpr int kStdout = 1;
constexpr int kStderr = 2;
const char* const kStdoutName = "standard output";

// The table set-up's console: the option form names its table, so nothing
// is asked, and nothing is shown.
class NoConsole final : public Console {
 public:
  void write(std::string_view) override {}
  int read_key() override { return kEndOfInput; }
  void tell(std::string_view) override {}
};

// TKXLATE.TBL opened, or fd -1 once why not has been told.
TableFile open_tables(const std::string& data_folder) {
  TableFile file = open_table_file(data_folder);
  if (file.fd < 0) host::tell(file.error.name + ": " + file.error.reason());
  return file;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file that no name reaches, in $TMPDIR or /tmp: what a conversion that
// can fail half-way writes before standard output gets any of it.
int spool_file() {
  const char* dir = std::getenv("TMPDIR");
  std::string d = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  int fd = ::open(d.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = d + "/tkxlate.XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

// Where one input's result goes.
struct Target {
  enum Kind { kStandardOutput, kFile, kInto } kind = kStandardOutput;  // kInto: a FIFO or a device, written as it is
  std::string path;
};

class Batch {
 public:
  Batch(const Request& r, const Conversion& c, const std::string& data_folder)
      : r_(r), c_(c), data_folder_(data_folder) {
    // Messages go where the converted bytes do not.
    to_stdout_ = !r_.in_place && (r_.output ? *r_.output == "-" : !r_.suffix);
    messages_ = to_stdout_ ? kStderr : kStdout;
  }

  int run() {
    if (r_.output && *r_.output != "-" && r_.inputs.size() > 1 && !is_directory(*r_.output)) {
      return usage_error(*r_.output + ": not a directory, and -o names a file only for one input");
    }
    if (!read_table()) return kExitError;
    for (const std::string& input : r_.inputs) {
      convert_one(input);
      if (ended_) return kExitInputEnded;
    }
    return failed_ ? kExitError : kExitDone;
  }

 private:
  void fail(const std::string& line) {
    host::tell(line);
    failed_ = true;
  }

  bool read_table() {
    const Rule* rule = std::get_if<Rule>(&c_.how);
    if (rule == nullptr || table_use(*rule) == TableUse::kNone) return true;
    TableFile file = open_tables(data_folder_);
    if (file.fd < 0) return false;
    UniqueFd owned(file.fd);
    FdSource src(file.fd);
    NoConsole con;
    try {
      tkx::set_up_table(con, src, file.path, table_use(*rule) == TableUse::kReversed, r_.table, table_);
    } catch (const Fatal& f) {
      host::tell(f.name + ": " + f.reason);
      return false;
    } catch (const Quit&) {
      return false;
    }
    return true;
  }

  // Where the result of `input` goes.
  Target target_of(const std::string& input) {
    if (r_.in_place) return {Target::kFile, input};
    if (to_stdout_) return {Target::kStandardOutput, ""};
    const std::string name = r_.suffix ? with_extension(base_name(input), *r_.suffix) : base_name(input);
    std::string path;
    if (!r_.output) {
      path = input.substr(0, input.size() - base_name(input).size()) + name;
    } else if (is_directory(*r_.output)) {
      path = *r_.output + (r_.output->ends_with("/") ? "" : "/") + name;
    } else {
      path = *r_.output;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) return {Target::kInto, path};
    return {Target::kFile, path};
  }

  // Whether an existing output may be replaced: --yes, or asked on a
  // terminal; refused otherwise.
  bool may_replace(const std::string& path, bool input_from_stdin) {
    if (r_.yes || r_.in_place) return true;
    if (!isatty(0) || input_from_stdin) {
      fail(path + ": exists (--yes replaces it)");
      return false;
    }
    host::write_all(messages_, "tkxlate: replace " + path + "? (y/n) ");
    std::string answer;
    char c;
    for (;;) {
      ssize_t n = ::read(0, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The question's line is ended, so the shell's prompt starts on a
        // line of its own.
        if (isatty(messages_)) host::write_all(messages_, "\n");
        ended_ = true;
        return false;
      }
      if (c == '\n') break;
      answer.push_back(c);
    }
    const size_t first = answer.find_first_not_of(" \t");
    return first != std::string::npos && (answer[first] == 'y' || answer[first] == 'Y');
  }

  // Converts into `file`, from a thread that writes while the next block
  // is converted where that is quicker.
  ConvertStatus run_conversion(ByteSource& in, FdSink& file, TextError& bad) {
    const Rule* rule = std::get_if<Rule>(&c_.how);
    const bool threaded =
        rule ? writes_in_thread(*rule, file.in_memory()) : writes_in_thread(std::get<Utf8Way>(c_.how));
    std::optional<WriterThread> writer;
    ByteSink& out = threaded ? writer.emplace(file) : static_cast<ByteSink&>(file);
    // A file that ends inside a record ends its text there: the zero bytes
    // that the menu's options complete such a record with would be text in
    // the result (escaped 00h in a TK document, 00h bytes in a PC text).
    if (rule) return tkx::convert(*rule, table_, in, out, kBlockSize, Loops::kFast, ShortRecord::kAsItStands);
    return convert_utf8(std::get<Utf8Way>(c_.how), in, out, &bad);
  }

  // Whether the conversion can stop half-way at text it cannot take.
  bool can_fail_halfway() const {
    const Utf8Way* way = std::get_if<Utf8Way>(&c_.how);
    if (way == nullptr) return false;
    switch (*way) {
      case Utf8Way::kFromPc:
      case Utf8Way::kFromTk:
        return false;
      case Utf8Way::kToPc:
      case Utf8Way::kToTk:
        return true;
    }
    return true;
  }

  // Converts `in` into `out` (named `out_name`); false when that failed
  // (told).
  bool convert_into(const std::string& input, ByteSource& in, FdSink& out, const std::string& out_name) {
    TextError bad;
    switch (run_conversion(in, out, bad)) {
      case ConvertStatus::kOk: return true;
      case ConvertStatus::kNoMemory: fail(input + ": " + std::strerror(ENOMEM)); break;
      case ConvertStatus::kReadError: fail(input + ": " + std::strerror(in.error())); break;
      case ConvertStatus::kWriteError: fail(out_name + ": " + std::strerror(out.error())); break;
      case ConvertStatus::kBadText: fail(input + ":" + bad.describe()); break;
    }
    return false;
  }

  void convert_one(const std::string& input) {
    const bool from_stdin = input == "-";
    UniqueFd owned;
    int fd = 0;
    bool fifo = false;
    if (!from_stdin) {
      Opened o = open_input(input);
      if (o.fd < 0) return fail(o.error.name + ": " + o.error.reason());
      owned.reset(o.fd);
      fd = o.fd;
      fifo = o.fifo;
      struct stat st;
      if (const std::string* earlier = fstat(fd, &st) == 0 ? result_of(st) : nullptr) {
        return fail(input + ": the result of " + *earlier + " in this run, not converted again");
      }
    }
    Target t = target_of(input);
    if (t.kind != Target::kStandardOutput && from_stdin && !r_.output) {
      return fail("-: standard input has no name for its result (name one with -o)");
    }
    if (t.kind != Target::kStandardOutput && from_stdin && is_directory(*r_.output)) {
      return fail("-: standard input has no name for its result in " + *r_.output);
    }
    if (t.kind == Target::kFile) {
      struct stat st;
      if (stat(t.path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return fail(t.path + ": not a regular file, which the result could replace");
        if (const std::string* earlier = result_of(st)) {
          return fail(t.path + ": the result of " + *earlier + " in this run, not replaced by that of " + input);
        }
        if (!may_replace(t.path, from_stdin)) return;
      }
    }
    if (fifo) wait_for_writer(fd);
    FdSource src(fd);
    switch (t.kind) {
      case Target::kStandardOutput:
        return to_standard_output(input, src);
      case Target::kInto: {
        UniqueFd into(::open(t.path.c_str(), O_WRONLY | O_CLOEXEC));
        if (!into) return fail(t.path + ": " + std::strerror(errno));
        FdSink sink(into.get());
        if (convert_into(input, src, sink, t.path)) progress(input, t.path);
        return;
      }
      case Target::kFile: {
        TempFile temp;
        temp.create_for(t.path);
        FdSink sink(temp.fd());
        const std::string sink_name = temp.exists() ? temp.path() : temp.creation_error().name;
        if (!temp.exists()) return fail(sink_name + ": " + temp.creation_error().reason());
        if (!convert_into(input, src, sink, sink_name)) return;
        if (std::optional<FileError> e = temp.commit(t.path)) return fail(e->name + ": " + e->reason());
        if (std::optional<FileId> id = file_id(t.path)) results_[*id] = input;
        progress(input, t.path);
        return;
      }
    }
  }

  void to_standard_output(const std::string& input, ByteSource& src) {
    if (!can_fail_halfway()) {
      FdSink sink(kStdout);
      convert_into(input, src, sink, kStdoutName);
      return;
    }
    // Nothing of a text that turns out not to fit is written: it goes to a
    // spool file first.
    UniqueFd spool(spool_file());
    if (!spool) return fail(std::string("the spool file for ") + kStdoutName + ": " + std::strerror(errno));
    FdSink sink(spool.get());
    if (!convert_into(input, src, sink, "the spool file")) return;
    if (lseek(spool.get(), 0, SEEK_SET) != 0) return fail(std::string("the spool file: ") + std::strerror(errno));
    FdSource back(spool.get());
    FdSink out(kStdout);
    std::unique_ptr<std::uint8_t[]> buf(new (std::nothrow) std::uint8_t[kBlockSize]);
    if (!buf) return fail(input + ": " + std::strerror(ENOMEM));
    for (;;) {
      ptrdiff_t n = back.read(buf.get(), kBlockSize);
      if (n < 0) return fail(std::string("the spool file: ") + std::strerror(back.error()));
      if (n == 0) return;
      if (!out.write(buf.get(), static_cast<size_t>(n))) {
        return fail(std::string(kStdoutName) + ": " + std::strerror(out.error()));
      }
    }
  }

  // The input whose result this run wrote into the file `st` is, or null.
  // Such a file is neither converted again (two names of one input, or
  // the result of one among the inputs) nor replaced by another input's
  // result (two inputs of one name into -o DIR), --yes or not.
  const std::string* result_of(const struct stat& st) const {
    auto it = results_.find(FileId{st.st_dev, st.st_ino});
    return it == results_.end() ? nullptr : &it->second;
  }

  void progress(const std::string& input, const std::string& output) {
    if (r_.quiet) return;
    host::write_all(messages_, r_.in_place ? input + ": converted in place\n" : input + " -> " + output + "\n");
  }

  const Request& r_;
  const Conversion& c_;
  const std::string& data_folder_;
  TranslationTable table_{};
  bool to_stdout_ = false;
  int messages_ = kStdout;
  bool failed_ = false;
  bool ended_ = false;  // standard input ended at a question
  std::map<FileId, std::string> results_;  // the files written, and their inputs
};

}  // namespace

int run_batch(const Request& request, const Conversion& conversion, const std::string& data_folder) {
  return Batch(request, conversion, data_folder).run();
}

int list_tables(const std::string& data_folder) {
  TableFile file = open_tables(data_folder);
  if (file.fd < 0) return kExitError;
  UniqueFd owned(file.fd);
  FdSource src(file.fd);
  std::vector<TableInfo> tables;
  TableReader reader(src);
  try {
    tables = scan_tables(reader);
  } catch (const Fatal& f) {
    host::tell(file.path + ": " + f.reason);
    return kExitError;
  }
  // Titles are the file's text: on a terminal, its control bytes are shown.
  const bool tty = isatty(kStdout);
  const bool utf8 = tty && pccharset::locale_is_utf8();
  std::string out = "Tables of " + file.path + ":\n";
  out += "No.  Options  Unmapped 00h-7Fh  80h-FFh  Title\n";
  for (size_t n = 1; n <= tables.size(); ++n) {
    TranslationTable t{};
    std::string use = "-";
    char counts[40];
    std::snprintf(counts, sizeof counts, "%16s  %7s", "-", "-");
    std::string trouble;
    try {
      build_table(reader, tables, static_cast<int>(n), false, t);
      // Option C looks up a byte's low seven bits: a table whose entries
      // all start below 80h serves C and D as well as E.
      bool seven_bit = true;
      int low = 0, high = 0;
      for (int b = 0; b < 256; ++b) {
        if (t[static_cast<size_t>(b)] == 0) {
          ++(b < 0x80 ? low : high);
        } else if (b >= 0x80) {
          seven_bit = false;
        }
      }
      use = seven_bit ? "C D E" : "E";
      std::snprintf(counts, sizeof counts, "%16d  %7d", low, high);
    } catch (const Fatal& f) {
      trouble = "  (" + f.reason + ")";  // no option can use it
    }
    char head[24];
    std::snprintf(head, sizeof head, "%02zu   %-9s", n, use.c_str());
    const std::string& field = tables[n - 1].title;
    const size_t from = std::min(field.find_first_not_of(' '), field.size());
    const size_t to = field.find_last_not_of(' ') + 1;
    std::string title;
    for (size_t k = from; k < to; ++k) {
      const char ch = field[k];
      title.append(tty ? pccharset::terminal_form(static_cast<std::uint8_t>(ch), utf8).view() : std::string_view(&ch, 1));
    }
    out += std::string(head) + counts + "  " + title + trouble + "\n";
  }
  if (!host::write_all(kStdout, out)) return kExitError;
  return kExitDone;
}

}  // namespace tkx
