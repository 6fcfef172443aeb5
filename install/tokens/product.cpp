// Product files: open, close, fetch, the screen line, copy, delete, rename.
//   31 V                  open the file named in text V as the product file
//   32                    close the product file
//   12 K I V P(word) X    fetch kind K at P (I not 0: at numeric P) into V
//   47 V                  show 80 cells at numeric V on the bottom line
//   2  A B                copy the file named in text B to text A's name
//   34 V                  delete the file named in text V
//   35 A B                rename the file named in text A to text B's name
//
// None of them shows a message when it fails: each leaves its outcome in the
// status flags 50-59, and writes only the flags that belong to it. Every
// position in the product file is the operand plus the base offset, modulo
// 65536.
#include "tokens/product.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/console.h"
#include "core/fatal.h"
#include "core/insfile.h"
#include "core/machine.h"
#include "format/operands.h"
#include "host/files.h"
#include "tokens/handlers.h"

namespace qv {

namespace {

constexpr std::size_t kCopyBuffer = 1024;
constexpr int kScreenBlock = 161;  // 80 cells of character and attribute, and a 0
constexpr std::size_t kScreenCells = 80;

long position(const Machine& m, std::uint16_t at) { return static_cast<std::uint16_t>(at + m.base); }

bool name_ok(Machine& m, const std::uint8_t* t) { return filename_check(m, text_view(t)) == 0; }

// Opening, copying, deleting or renaming a file takes as long as thousands
// of tokens, and a copy longer with every block. Both count against the
// tokens xcute may run before the next key read (kStepsPerKey), so that a
// token program that works on files in a loop without reading a key ends as
// an endless loop instead of running for hours. Between two key reads this
// allows some 16000 file operations, or 2 GB copied.
constexpr std::uint32_t kStepsPerFileOp = 4096;
constexpr std::uint32_t kStepsPerBlock = 32;  // each kCopyBuffer bytes copied

bool text_char(int c) { return (c >= 32 && c <= 126) || c == 9 || c == 10 || c == 13; }

// Kind 0: a text of at most 39 bytes, ended by the first byte that is not
// printable, a tab, a line feed or a carriage return (read and dropped).
void fetch_text(Machine& m, std::uint8_t* v) {
  std::uint8_t buf[kTextSize] = {};
  for (std::size_t n = 0; n < kMaxText;) {
    int c = product_read(m);
    if (c < 0) {
      m.num[kEndOfFile] = 1;
      break;
    }
    if (!text_char(c)) break;
    buf[n++] = static_cast<std::uint8_t>(c);
  }
  std::memcpy(v, buf, kTextSize);
}

// Kinds 1 and 2: one byte, or a word low byte first. A file that ends
// before the value is whole leaves FFFFh, the mark of no value.
void fetch_number(Machine& m, std::int16_t& v, int bytes) {
  int lo = product_read(m);
  int hi = bytes == 2 && lo >= 0 ? product_read(m) : 0;
  if (lo < 0 || hi < 0) {
    m.num[kEndOfFile] = 1;
    v = -1;
    return;
  }
  v = static_cast<std::int16_t>(lo | hi << 8);
}

// Kind 3: a counted string, the length byte first, no 0 after it. The
// variable holds at most the length byte and 39 bytes: of a longer string
// all bytes are read (and traced), the first 39 kept, and the length byte
// stored says 39, so that the variable stays a counted string that fits.
// Bytes not read because the file ended are left 0.
void fetch_counted(Machine& m, std::uint8_t* v) {
  std::uint8_t buf[kTextSize] = {};
  int n = product_read(m);
  if (n < 0) {
    m.num[kEndOfFile] = 1;
  } else {
    if (m.report_patches) writef(m, "\nString fetched: %02x ", static_cast<unsigned>(n));
    buf[0] = static_cast<std::uint8_t>(n < kTextSize ? n : kMaxText);
    for (int i = 1; i <= n; ++i) {
      int c = product_read(m);
      if (c < 0) {
        m.num[kEndOfFile] = 1;
        break;
      }
      if (m.report_patches) writef(m, "%02x ", static_cast<unsigned>(c));
      if (i < kTextSize) buf[i] = static_cast<std::uint8_t>(c);
    }
  }
  std::memcpy(v, buf, kTextSize);
}

}  // namespace

void tok_open(Machine& m) {
  std::uint8_t v = tok_byte(m);
  std::uint8_t* t = text_var(m, v);
  m.num[kFailure] = 1;
  m.num[kBadName] = 0;
  m.num[kNotOpened] = 0;
  spend(m, kStepsPerFileOp);
  if (m.product) {
    // The open file stays the product file, and so keeps its file number:
    // taking the new one would send the patches meant for the file not
    // opened into the one that is.
    m.num[kNotOpened] = 1;
    return;
  }
  m.fileno = v;
  if (!name_ok(m, t)) {
    m.num[kBadName] = 1;
    return;
  }
  if (const FileError e = m.files->open_product(text_view(t), m.product)) {
    m.num[kNotOpened] = 1;
    tell_refused(m, e);
    return;
  }
  m.product_write_failed = false;
  m.num[kFailure] = 0;
}

namespace {

// Closes the open product file, its working copy put in its place: a
// failure is told (a patch that failed was told already), a file changed
// noted. Whether the file holds what the INS program wrote: not when a patch
// could not be written into it, or its working copy could not take its
// place.
bool close_product(Machine& m) {
  const FileError e = m.product->commit();
  if (e && !m.product_write_failed) tell_failure(m, e);
  if (!e && m.product->changed()) note_changed(m, m.product->name());
  m.product.reset();
  return !e && !m.product_write_failed;
}

}  // namespace

void tok_close(Machine& m) {
  m.num[kFailure] = 1;
  m.num[kEndOfFile] = 0;
  m.num[kWriteError] = 0;
  if (!m.product) {
    m.num[kNotOpened] = 1;
    return;
  }
  // The file is closed either way; one that does not hold what the INS
  // program wrote is no success.
  if (!close_product(m)) {
    m.num[kWriteError] = 1;
    return;
  }
  m.num[kFailure] = 0;
}

void tok_fetch(Machine& m) {
  m.num[kFailure] = 1;
  m.num[kBadName] = 0;
  m.num[kNotOpened] = 0;
  m.num[kEndOfFile] = 0;
  const Fetch f = Fetch::at(tok_bytes(m, Fetch::kBytes));
  std::uint16_t p = f.address;
  if (f.indirect) p = static_cast<std::uint16_t>(num_var(m, p));
  if (m.product) {
    m.product->seek(position(m, p));
  } else {
    // Nothing to read: the token fails as a read at the end of a file does.
    m.num[kNotOpened] = 1;
  }
  switch (f.kind) {
    case kKindText: fetch_text(m, text_var(m, f.var)); break;
    case kKindByte: fetch_number(m, num_var(m, f.var), 1); break;
    case kKindWord: fetch_number(m, num_var(m, f.var), 2); break;
    case kKindCounted: fetch_counted(m, text_var(m, f.var)); break;
    default: break;  // reads and stores nothing
  }
  if (m.num[kEndOfFile] || !m.product) return;
  m.num[kFailure] = 0;
}

void tok_screen(Machine& m) {
  std::uint16_t at = static_cast<std::uint16_t>(num_var(m, tok_byte(m)));
  if (m.product) m.product->seek(position(m, at));
  std::uint8_t block[kScreenBlock];
  for (std::uint8_t& b : block) {
    int c = product_read(m);
    if (c < 0) {
      m.num[kEndOfFile] = 1;
      return;
    }
    b = static_cast<std::uint8_t>(c);
  }
  m.num[kFailure] = 0;
  std::size_t cells = 0;
  while (cells < kScreenCells && block[2 * cells]) ++cells;
  if (cells == 0) return;
  // The escape sequences are output too: they count as the bytes of a text.
  spend(m, m.con->draw_cells(block, cells));
}

void tell_failure(Machine& m, const FileError& error) {
  write_char(m, '\n');
  write_str(m, error.told());
  write_char(m, '\n');
  m.failure_told = true;
}

void note_changed(Machine& m, std::string_view name, bool deleted) {
  for (Machine::Changed& c : m.changed) {
    if (c.name == name) {
      c.deleted = deleted;
      return;
    }
  }
  m.changed.push_back({std::string(name), deleted});
}

void tell_refused(Machine& m, const FileError& error) {
  if (!error || error.absent()) return;
  m.con->error_line("qvinstall: " + error.name + ": " + error.reason());
  m.failure_told = true;
}

int product_read(Machine& m) {
  if (!m.product) return -1;
  const int c = m.product->read();
  if (c < 0) tell_refused(m, m.product->take_read_error());
  return c;
}

void tell_unless_absent(Machine& m, const FileError& error) {
  if (error && !error.absent()) tell_failure(m, error);
}

int close_product_at_end(Machine& m, int status) {
  if (m.product) close_product(m);
  // A failure told ends the run as an error, also one whose input ran out.
  if (m.failure_told && (status == 0 || status == kStatusInputEnded)) status = kStatusError;
  return status;
}

void tok_copy(Machine& m) {
  std::uint8_t* a = text_var(m, tok_byte(m));
  std::uint8_t* b = text_var(m, tok_byte(m));
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kCopyBuffer]);
  if (!buffer) fatal(m, kCopyMemory);
  m.num[kFailure] = 1;
  m.num[kNotCreated] = 0;
  m.num[kNotOpened] = 0;
  m.num[kBadName] = 0;
  m.num[kEndOfFile] = 0;
  m.num[kWriteError] = 0;
  m.num[kSpareFlag] = 0;
  if (!name_ok(m, a) || !name_ok(m, b)) {
    m.num[kBadName] = 1;
    return;
  }
  std::uint64_t copied = 0;
  FileError error;
  // A Ctrl-C typed during a long copy gives it up at the next block and
  // ends the run as one typed at a key read (not in radix 3, where the next
  // key read takes it as a key). While the copy runs the signal waits held
  // back; once the copy's new file is gone it reaches its handler, which
  // marks it as typed (check_break) or, sent by another program, ends the run.
  const CopyResult result =
      m.files->copy(text_view(b), text_view(a), buffer.get(), kCopyBuffer, copied, error, m.product.get(),
                    [&m] { return m.radix != kRadixChars && (m.con->break_pending() || interrupt_waiting()); });
  spend(m, kStepsPerFileOp + copied / kCopyBuffer * kStepsPerBlock);
  switch (result) {
    case CopyResult::kDone:
      m.num[kFailure] = 0;
      note_changed(m, text_view(a));
      break;
    case CopyResult::kNoSource:
      m.num[kNotOpened] = 1;
      tell_refused(m, error);
      return;
    // A file copied onto itself would be emptied before it is read.
    case CopyResult::kSameFile:
    case CopyResult::kNotCreated: m.num[kNotCreated] = 1; break;
    case CopyResult::kIncomplete: m.num[kWriteError] = 1; break;
    case CopyResult::kStopped: check_break(m); break;
  }
  // The INS program learns of a copy that failed from its flags; the user,
  // who may never hear of it from the INS program, from this line.
  tell_unless_absent(m, error);
}

void tok_delete(Machine& m) {
  std::uint8_t* v = text_var(m, tok_byte(m));
  m.num[kFailure] = 1;
  m.num[kBadName] = 0;
  m.num[kDeleteError] = 0;
  spend(m, kStepsPerFileOp);
  if (!name_ok(m, v)) {
    m.num[kBadName] = 1;
    return;
  }
  if (FileError e = m.files->remove(text_view(v))) {
    m.num[kDeleteError] = 1;
    tell_unless_absent(m, e);
    return;
  }
  note_changed(m, text_view(v), true);
  m.num[kFailure] = 0;
}

void tok_rename(Machine& m) {
  std::uint8_t* a = text_var(m, tok_byte(m));
  std::uint8_t* b = text_var(m, tok_byte(m));
  m.num[kFailure] = 1;
  m.num[kBadName] = 0;
  m.num[kRenameError] = 0;
  spend(m, kStepsPerFileOp);
  if (!name_ok(m, a) || !name_ok(m, b)) {
    m.num[kBadName] = 1;
    return;
  }
  if (FileError e = m.files->rename(text_view(a), text_view(b))) {
    m.num[kRenameError] = 1;
    tell_unless_absent(m, e);
    return;
  }
  note_changed(m, text_view(a), true);
  note_changed(m, text_view(b));
  m.num[kFailure] = 0;
}

}  // namespace qv
