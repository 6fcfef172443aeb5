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
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/fatal.h"
#include "core/insfile.h"
#include "core/machine.h"
#include "host/files.h"
#include "shell/console.h"
#include "tokens/handlers.h"

namespace qv {

namespace {

constexpr std::size_t kCopyBuffer = 1024;
constexpr int kScreenBlock = 161;  // 80 cells of character and attribute, and a 0
constexpr int kScreenCells = 80;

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

void charge(Machine& m, std::uint64_t steps) {
  m.steps_left = steps < m.steps_left ? static_cast<std::uint32_t>(m.steps_left - steps) : 0;
}

bool text_char(int c) { return (c >= 32 && c <= 126) || c == 9 || c == 10 || c == 13; }

// Kind 0: a text of at most 39 bytes, ended by the first byte that is not
// printable, a tab, a line feed or a carriage return (read and dropped).
void fetch_text(Machine& m, std::uint8_t* v) {
  std::uint8_t buf[kTextSize] = {};
  for (std::size_t n = 0; n < kTextSize - 1;) {
    int c = product_read(m.product);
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
  int lo = product_read(m.product);
  int hi = bytes == 2 && lo >= 0 ? product_read(m.product) : 0;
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
  int n = product_read(m.product);
  if (n < 0) {
    m.num[kEndOfFile] = 1;
  } else {
    if (m.report_patches) writef(m, "\nString fetched: %02x ", static_cast<unsigned>(n));
    buf[0] = static_cast<std::uint8_t>(n < kTextSize ? n : kTextSize - 1);
    for (int i = 1; i <= n; ++i) {
      int c = product_read(m.product);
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

// The PC's glyph for each character byte, as Unicode (the code page of the
// PC's text screen). Bytes 20h-7Eh stand for themselves; no byte of the
// product file reaches the terminal as a control code.
constexpr char16_t kGlyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640,
    0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026,
    0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033,
    0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040,
    0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D,
    0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A,
    0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074,
    0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC,
    0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4,
    0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF,
    0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C,
    0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584,
    0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398,
    0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7,
    0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void put_glyph(std::string& out, std::uint8_t c) {
  unsigned u = kGlyphs[c];
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | u >> 6));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | u >> 12));
    out.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

// The PC numbers its eight colours blue-green-red from bit 0 up, the
// terminal red-green-blue: bits 0 and 2 change places.
unsigned ansi_colour(unsigned pc) { return (pc & 1) << 2 | (pc & 2) | (pc & 4) >> 2; }

// Cell K at row 25 (1-based) in its colours: the attribute's low four bits
// are the foreground (8-15 the bright colours), bits 4-6 the background,
// bit 7 blinking.
void put_cell(std::string& out, int k, std::uint8_t ch, std::uint8_t attr) {
  unsigned fg = attr & 0x0F, bg = attr >> 4 & 7;
  char seq[48];
  std::snprintf(seq, sizeof seq, "\x1b[25;%dH\x1b[0;%u;%u%sm", k + 1, (fg < 8 ? 30 : 90) + ansi_colour(fg & 7),
                40 + ansi_colour(bg), attr & 0x80 ? ";5" : "");
  out += seq;
  put_glyph(out, ch);
}

}  // namespace

void tok_open(Machine& m) {
  std::uint8_t v = tok_byte(m);
  std::uint8_t* t = text_var(m, v);
  m.num[kFailure] = 1;
  m.num[kBadName] = 0;
  m.num[kNotOpened] = 0;
  charge(m, kStepsPerFileOp);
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
  m.product = open_product(text_view(t));
  if (!m.product) {
    m.num[kNotOpened] = 1;
    return;
  }
  m.product_write_failed = false;
  m.num[kFailure] = 0;
}

void tok_close(Machine& m) {
  m.num[kFailure] = 1;
  m.num[kEndOfFile] = 0;
  m.num[kWriteError] = 0;
  if (!m.product) {
    m.num[kNotOpened] = 1;
    return;
  }
  bool written = close_product(m.product) && !m.product_write_failed;
  m.product = nullptr;
  // The file is closed either way. When a patch could not be written into
  // it, or the close could not write out what was pending, the file does not
  // hold what the INS program wrote: no success.
  if (!written) {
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
  std::uint8_t kind = tok_byte(m);
  std::uint8_t indirect = tok_byte(m);
  std::uint8_t v = tok_byte(m);
  std::uint16_t p = tok_word(m);
  tok_byte(m);  // spare
  if (indirect) p = static_cast<std::uint16_t>(num_var(m, p));
  if (!m.product) {
    // Nothing to read: the token fails as a read at the end of a file does.
    m.num[kNotOpened] = 1;
  } else if (!product_seek(m.product, position(m, p))) {
    fatal(m, kPatchSeek);
  }
  switch (kind) {
    case 0: fetch_text(m, text_var(m, v)); break;
    case 1: fetch_number(m, num_var(m, v), 1); break;
    case 2: fetch_number(m, num_var(m, v), 2); break;
    case 3: fetch_counted(m, text_var(m, v)); break;
    default: break;  // reads and stores nothing
  }
  if (m.num[kEndOfFile] || !m.product) return;
  m.num[kFailure] = 0;
}

void tok_screen_line(Machine& m) {
  std::uint16_t at = static_cast<std::uint16_t>(num_var(m, tok_byte(m)));
  product_seek(m.product, position(m, at));
  std::uint8_t block[kScreenBlock];
  for (std::uint8_t& b : block) {
    int c = product_read(m.product);
    if (c < 0) {
      m.num[kEndOfFile] = 1;
      return;
    }
    b = static_cast<std::uint8_t>(c);
  }
  m.num[kFailure] = 0;
  std::string out;
  int last = -1;
  for (int k = 0; k < kScreenCells && block[2 * k]; ++k) {
    put_cell(out, k, block[2 * k], block[2 * k + 1]);
    last = k;
  }
  if (last < 0) return;
  char tail[24];
  std::snprintf(tail, sizeof tail, "\x1b[0m\x1b[25;%dH", last + 1);
  out += tail;
  write_str(m, out);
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
  m.num[kFlag55] = 0;
  if (!name_ok(m, a) || !name_ok(m, b)) {
    m.num[kBadName] = 1;
    return;
  }
  std::uint64_t copied = 0;
  const CopyResult result = copy_file(text_view(b), text_view(a), buffer.get(), kCopyBuffer, &copied);
  charge(m, kStepsPerFileOp + copied / kCopyBuffer * kStepsPerBlock);
  switch (result) {
    case CopyResult::kDone: m.num[kFailure] = 0; break;
    case CopyResult::kNoSource: m.num[kNotOpened] = 1; break;
    // A file copied onto itself would be emptied before it is read.
    case CopyResult::kSameFile:
    case CopyResult::kNotCreated: m.num[kNotCreated] = 1; break;
    case CopyResult::kIncomplete: m.num[kWriteError] = 1; break;
  }
}

void tok_delete(Machine& m) {
  std::uint8_t* v = text_var(m, tok_byte(m));
  m.num[kFailure] = 1;
  m.num[kBadName] = 0;
  m.num[kDeleteError] = 0;
  charge(m, kStepsPerFileOp);
  if (!name_ok(m, v)) {
    m.num[kBadName] = 1;
    return;
  }
  if (!delete_file(text_view(v))) {
    m.num[kDeleteError] = 1;
    return;
  }
  m.num[kFailure] = 0;
}

void tok_rename(Machine& m) {
  std::uint8_t* a = text_var(m, tok_byte(m));
  std::uint8_t* b = text_var(m, tok_byte(m));
  m.num[kFailure] = 1;
  m.num[kBadName] = 0;
  m.num[kRenameError] = 0;
  charge(m, kStepsPerFileOp);
  if (!name_ok(m, a) || !name_ok(m, b)) {
    m.num[kBadName] = 1;
    return;
  }
  if (!rename_file(text_view(a), text_view(b))) {
    m.num[kRenameError] = 1;
    return;
  }
  m.num[kFailure] = 0;
}

}  // namespace qv
