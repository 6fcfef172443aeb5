// Nested INS files.
//   51 V   run the INS file named in text V ([d:]name.ext, taken as it stands)
//          until its token 52, then go on after V in this file
//
// The nested file gets both cursors, the current INS file name and ten fresh
// local variables 60-69; everything else is shared both ways. The caller's
// file stays in memory while the nested one runs, so it comes back exactly as
// it was read, even when the nested program deletes, renames or overwrites it
// on disk; its token cursor returns to just after V and its data cursor to 0.
// The fatal report keeps naming the top-level file.
#include <cstring>
#include <string>
#include <utility>

#include "core/fatal.h"
#include "core/insfile.h"
#include "core/machine.h"
#include "core/xcute.h"
#include "core/console.h"
#include "tokens/handlers.h"
#include "tokens/product.h"

namespace qv {

namespace {

constexpr std::size_t kMaxName = sizeof(Machine::cur_ins_name) - 1;  // 15 characters
constexpr int kLocals = kNumVars - kLocalFirst;

// ERROR: why the file could not be read, told when it is there.
[[noreturn]] void not_found(Machine& m, const std::string& name, const FileError& error = {}) {
  writef(m, "dofile: file not found: %s\n", name.c_str());
  tell_refused(m, error);
  fatal(m, kDofile);
}

// What the caller needs back: its file with the cursor just after V, its
// name and its locals. Put back when the nested file has ended and also when
// a fatal end unwinds through, so every level leaves the machine as its
// caller had it.
class CallerFrame {
 public:
  explicit CallerFrame(Machine& m) : m_(m), file_(std::move(m.ins)), back_(file_.pc) {
    std::memcpy(name_, m.cur_ins_name, sizeof name_);
    std::memcpy(locals_, m.num + kLocalFirst, sizeof locals_);
    std::memset(m.num + kLocalFirst, 0, sizeof locals_);
    // The last bytes read run on across the swap, both ways.
    m.ins = InsFile{};
    m.ins.last_tok = file_.last_tok;
    m.ins.last_data = file_.last_data;
  }
  ~CallerFrame() { restore(); }
  CallerFrame(const CallerFrame&) = delete;
  CallerFrame& operator=(const CallerFrame&) = delete;

  // Puts the caller back (once).
  void restore() {
    if (restored_) return;
    restored_ = true;
    const std::int16_t last_tok = m_.ins.last_tok;
    const std::int16_t last_data = m_.ins.last_data;
    m_.ins = std::move(file_);
    m_.ins.pc = back_;
    m_.ins.rpc = 0;
    m_.ins.last_tok = last_tok;
    m_.ins.last_data = last_data;
    std::memcpy(m_.cur_ins_name, name_, sizeof name_);
    std::memcpy(m_.num + kLocalFirst, locals_, sizeof locals_);
  }

  const char* name() const { return name_; }

 private:
  Machine& m_;
  InsFile file_;
  // The full cursor, not a 16-bit position: a V that is the last byte of a
  // 64 KB file comes back to the end of the file instead of wrapping to 0.
  std::uint32_t back_;
  char name_[sizeof(Machine::cur_ins_name)];
  std::int16_t locals_[kLocals];
  bool restored_ = false;
};

}  // namespace

void tok_dofile(Machine& m) {
  const std::string name(text_view(text_var(m, tok_byte(m))));
  // The current INS file name holds at most 15 characters; a longer name is
  // refused as a file that cannot be found, so no name is ever cut.
  if (name.size() > kMaxName) not_found(m, name);

  CallerFrame caller(m);
  std::memcpy(m.cur_ins_name, name.c_str(), name.size() + 1);
  if (const FileError e = open_ins(m, name.c_str())) {
    // Nothing of the nested file was read: the report shows the caller's
    // cursors.
    caller.restore();
    not_found(m, name, e);
  }

  if (!read_header(m)) {
    write_str(m, "dofile: version mismatch in INS file\n");
    fatal(m, kDofile);
  }
  if (m.trace) writef(m, "[EXECUTING %s]", name.c_str());
  if (xcute(m) != Leave::kExit) fatal(m, kDofile);
  if (m.trace) writef(m, "[RETURNING TO %s]", caller.name());
}

}  // namespace qv
