// An installer machine in memory for handler tests: an INS file given as
// bytes, keys scripted in a string, every byte of output collected, files in
// a file system in memory (its own, or one the test shares with it).
#pragma once

#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/fatal.h"
#include "core/machine.h"
#include "core/xcute.h"
#include "core/insfile.h"
#include "format/ins_format.h"
#include "format/opcodes.h"
#include "tokens/product.h"
#include "host/console.h"
#include "host/files.h"
#include "host/memory_files.h"
#include "support/process.h"
#include "tokens/dispatch.h"

namespace testsupport {

class MemoryConsole : public qv::HostConsole {
 public:
  explicit MemoryConsole(std::string keys = "") : keys_(std::move(keys)) {}
  void write(const char* bytes, std::size_t n) override {
    if (!discard) out.append(bytes, n);
  }
  void flush() override {}
  // A 0 byte and the byte after it are one key, the code, as the old
  // keyboard sent its function keys.
  int read_key() override {
    int k = next_byte();
    if (k == 0) k = next_byte();
    return k;
  }
  bool read_line(std::string& line, std::size_t max) override {
    line.clear();
    if (next_ >= keys_.size()) return false;
    while (next_ < keys_.size()) {
      char c = keys_[next_++];
      if (c == '\n') break;
      line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > max) line.resize(max);
    return true;
  }
  bool break_pending() const override { return ctrl_c; }
  void asking(const qv::Ask& a) override { asks.push_back(a); }
  void error_line(std::string_view text) override {
    err.append(text);
    err += '\n';
  }
  // Keys not read yet.
  std::string rest() const { return keys_.substr(next_); }
  std::string out;
  std::vector<qv::Ask> asks;  // every place where input was read, in order
  std::string err;            // the lines for standard error
  bool ctrl_c = false;  // a Ctrl-C typed while the program is busy
  bool discard = false;  // output is dropped, not kept in out

 private:
  int next_byte() {
    if (next_ >= keys_.size()) return -1;
    return static_cast<unsigned char>(keys_[next_++]);
  }

  std::string keys_;
  std::size_t next_ = 0;
};

// The state as start-up leaves it before the INS program runs: variables
// cleared, the confirm prompt set, the INS file open with PC on its first
// token when it has a standard header (otherwise PC at 0).
class InsMachine {
 public:
  explicit InsMachine(const std::string& file, std::string keys = "", qv::FileSystem* fs = nullptr)
      : con(std::move(keys)), files(fs ? *fs : mem), m(std::make_unique<qv::Machine>()) {
    m->con = &con;
    m->files = &files;
    m->handlers = &qv::kHandlers;
    qv::reset_variables(*m);
    std::strcpy(m->ins_name, "TEST.INS");
    std::strcpy(m->cur_ins_name, "TEST.INS");
    m->ins.bytes.assign(file.begin(), file.end());
    if (m->ins.bytes.size() > 65536) m->ins.bytes.resize(65536);
    m->ins.pc = first_token();
  }

  // Runs xcute from PC. Returns its result, or -1 when the run ended
  // (fatal error, Ctrl-C, token 5...), with the exit status in `status`.
  int run() {
    try {
      return static_cast<int>(qv::xcute(*m));
    } catch (const qv::ProgramEnd& e) {
      status = e.status;
      return -1;
    }
  }

  // The end of the run as the main routine takes it: the product file still
  // open is closed. Returns the exit status.
  int end() { return qv::close_product_at_end(*m, status >= 0 ? status : 0); }

  // Runs any piece of the installer the same way.
  template <typename F>
  bool ends(F&& f) {
    try {
      f(*m);
      return false;
    } catch (const qv::ProgramEnd& e) {
      status = e.status;
      return true;
    }
  }

  std::string out() const { return con.out; }
  std::string text(int v) const { return std::string(reinterpret_cast<const char*>(m->text[v]), qv::text_len(m->text[v])); }

  MemoryConsole con;
  qv::MemoryFileSystem mem;  // the files, unless the test gives a file system of its own
  qv::Files files;
  std::unique_ptr<qv::Machine> m;
  int status = -1;

 private:
  // After the header, whatever its version word holds.
  std::uint32_t first_token() const {
    const auto header = qv::ins_header(m->ins.bytes);
    return header ? static_cast<std::uint32_t>(header->end) : 0;
  }
};

// Sets text variable V to S (at most 40 bytes), the rest of its slot zeroed.
inline void set_text(InsMachine& im, int v, std::string_view s) {
  std::memset(im.m->text[v], 0, qv::kTextSize);
  std::memcpy(im.m->text[v], s.data(), s.size() < qv::kTextSize ? s.size() : qv::kTextSize);
}

// Runs the one token at PC; false when the run ended there.
inline bool step(InsMachine& im) {
  return !im.ends([](qv::Machine& m) { (*m.handlers)[qv::tok_byte(m)](m); });
}

// The open product file as the INS program sees it: its working copy, the
// patches so far in it. The file itself waits for the close.
inline std::string product_bytes(InsMachine& im) {
  std::string s;
  im.m->product->seek(0);
  for (int c; (c = im.m->product->read()) >= 0;) s += static_cast<char>(c);
  return s;
}

// The status flags 50-59 as one character each: the digit of the value, or
// '.' for a flag left as preset_flags() set it.
inline std::string flags(const qv::Machine& m) {
  std::string s;
  for (int i = qv::kFailure; i <= qv::kRenameError; ++i) s += m.num[i] == 7 ? '.' : static_cast<char>('0' + m.num[i]);
  return s;
}
inline void preset_flags(qv::Machine& m) {
  for (int i = qv::kFailure; i <= qv::kRenameError; ++i) m.num[i] = 7;
}

// The current directory of a file system in memory, with the calls of a
// scratch directory; machines made with &dir.fs see its files.
struct MemoryDir {
  qv::MemoryFileSystem fs;
  void write(const std::string& name, const std::string& bytes) { fs.put(name, bytes); }
  std::string read(const std::string& name) const { return fs.get(name).value_or("<no such file>"); }
  bool exists(const std::string& name) const { return fs.exists(name); }
  std::vector<std::string> list() const { return fs.names(); }
};

// A fresh scratch directory that is the current directory while this object
// lives: names without a drive are files there.
class ScratchCwd {
 public:
  ScratchCwd() {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf) || chdir(dir.path().c_str()) != 0) throw std::runtime_error("cannot enter scratch dir");
    home_ = buf;
  }
  ~ScratchCwd() {
    if (chdir(home_.c_str()) != 0) std::perror("chdir back");
  }
  ScratchCwd(const ScratchCwd&) = delete;
  ScratchCwd& operator=(const ScratchCwd&) = delete;

  ScratchDir dir;

 private:
  std::string home_;
};

}  // namespace testsupport
