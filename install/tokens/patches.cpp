// The patch list, the patch writer and the tokens that feed them.
//   23 F L(word) N S C [v | C bytes]   patch_: build a patch, file it, write
//   6  LO(word) HI(word)               write the pending patches labelled LO..HI
//   41 s0 s1 s2 s3 A(word) V X         find the signature, set the base offset
//
// A patch is a run of bytes for an address (its label) in a product
// program's memory image; it is written at label plus base offset into each
// product file whose bit it carries, once per file.
#include "tokens/patches.h"

#include <cstring>
#include <new>
#include <string>

#include "core/console.h"
#include "core/fatal.h"
#include "core/insfile.h"
#include "core/machine.h"
#include "format/ins_format.h"
#include "format/operands.h"
#include "tokens/handlers.h"
#include "tokens/product.h"

namespace qv {

namespace {

constexpr std::size_t kPadded = 40;    // literal and text patches are padded with blanks to here
constexpr int kSearchLimit = 1024;     // candidates for the signature's first byte
constexpr std::uint32_t kPatchesPerStep = 8;  // patches written that cost as much as a token
constexpr int kSignatureBytes = 4;

// What token 41 leaves in its variable: the signature not found, or found at
// an offset of a known layout of the product file, or at another one.
enum SignatureFound : std::int16_t {
  kNoSignature = 0,
  kFoundAfterHeader = 1,  // base offset 80h: the image starts 128 bytes into the file
  kFoundFrom100h = 2,     // base offset FF00h: the file holds the image from its address 100h on
  kFoundElsewhere = 9,
};
constexpr std::uint16_t kHeaderOffset = 0x80;
constexpr std::uint16_t kFrom100hOffset = 0xFF00;

void blanks(Machine& m, std::size_t n) { std::memset(m.input, ' ', n < kPadded ? kPadded : n); }

// Assembles a patch from variable V in the input buffer by KIND; returns the
// patch's byte count.
int from_variable(Machine& m, std::uint8_t kind, std::uint8_t v, std::uint8_t len) {
  switch (kind) {
    case kKindText: {
      // The text, then blanks: up to the 40th byte, and to LEN beyond it.
      const std::uint8_t* t = text_var(m, v);
      blanks(m, len);
      std::memcpy(m.input, t, text_len(t));
      if (m.report_patches) writef(m, "patch text variable = %d contains %s\n", v, std::string(text_view(t)).c_str());
      return len;
    }
    case kKindByte:
    case kKindWord: {
      std::uint16_t value = static_cast<std::uint16_t>(num_var(m, v));
      m.input[0] = static_cast<std::uint8_t>(value & 0xFF);
      if (kind == kKindWord) m.input[1] = static_cast<std::uint8_t>(value >> 8);
      if (m.report_patches) writef(m, "patch variable = %d contains %xH\n", v, static_cast<unsigned>(value));
      return kind == kKindWord ? 2 : 1;
    }
    case kKindCounted: {
      // The count byte and its bytes, as far as the variable holds them.
      const std::uint8_t* t = text_var(m, v);
      if (m.report_patches) writef(m, "patch length delimited string. textvar = %d\ncontains: ", v);
      int c = t[0];
      m.input[0] = t[0];
      if (m.report_patches) writef(m, "%02x", static_cast<unsigned>(c));
      if (c > kMaxText) c = kMaxText;
      for (int i = 1; i <= c; ++i) {
        m.input[i] = t[i];
        if (m.report_patches) writef(m, "%02x ", static_cast<unsigned>(t[i]));
      }
      if (m.report_patches) write_char(m, '\n');
      return c + 1;
    }
    default:
      // Whatever the input buffer holds, for instance the last answer.
      return kind;
  }
}

}  // namespace

std::uint8_t file_bit(const Machine& m) {
  if (m.fileno < 1 || m.fileno > 8) return 0;
  return static_cast<std::uint8_t>(1u << (m.fileno - 1));
}

std::uint16_t patch_position(const Machine& m, std::uint16_t label) { return static_cast<std::uint16_t>(label + m.base); }

void treeptch(Machine& m, std::uint8_t fileno, std::uint16_t label, std::int16_t count) {
  std::size_t n = count < 0 ? 0 : static_cast<std::size_t>(count);
  if (n > kInputSize) n = kInputSize;
  try {
    m.patches.file(fileno, label, m.input, n);
  } catch (const std::bad_alloc&) {
    fatal(m, kTreeMemory);
  }
}

void write_patches(Machine& m) {
  // With no product file open nothing is written anywhere, and every patch
  // stays pending for the next file that is opened.
  std::uint8_t bit = file_bit(m);
  if (!m.product || !bit) return;
  const std::uint32_t written = m.patches.take_pending(bit, m.range_lo, m.range_hi, [&](const PatchNode& node) {
    // A patch that fails to go in counts as written all the same and does
    // not stop the writer; the failure is kept for token 32 to report.
    m.product->seek(patch_position(m, node.label));
    if (FileError e = m.product->write(node.bytes.data(), node.bytes.size())) {
      if (!m.product_write_failed) tell_failure(m, e);
      m.product_write_failed = true;
    }
  });
  // Writing patches is work beyond the token that asks for it: every
  // kPatchesPerStep of them count as one token against the allowance
  // between two key reads (kStepsPerKey).
  spend(m, written / kPatchesPerStep);
}

void tok_patch(Machine& m) {
  const PatchHead h = PatchHead::at(tok_bytes(m, PatchHead::kBytes));
  if (m.report_patches)
    writef(m, "\nentering patch_\nformat = %d\nlabel = %xH\nlen = %d\nfileno = %d\ncount = %d\n", h.format, h.label,
           h.len, h.fileno, h.count);
  int n;
  if (h.from_variable()) {
    n = from_variable(m, h.count, tok_byte(m), h.len);
  } else {
    // Literal bytes, padded with blanks; LEN of them are the patch.
    blanks(m, h.len);
    for (int i = 0; i < h.count; ++i) m.input[i] = tok_byte(m);
    n = h.len;
    if (m.report_patches) {
      write_str(m, "hard coded patch contains: ");
      byte_dump(m, m.input, h.len);
    }
  }
  std::uint16_t label = h.label;
  if (h.label_variable()) label = static_cast<std::uint16_t>(num_var(m, label));
  treeptch(m, h.fileno, label, static_cast<std::int16_t>(n));
  write_patches(m);
}

void tok_wrpatch(Machine& m) {
  m.range_lo = tok_word(m);
  m.range_hi = tok_word(m);
  write_patches(m);
  m.range_lo = m.range_hi = 0;
}

void tok_signature(Machine& m) {
  m.num[kFailure] = 1;
  m.num[kEndOfFile] = 0;
  std::uint8_t sig[kSignatureBytes];
  for (std::uint8_t& s : sig) s = tok_byte(m);
  std::uint16_t a = tok_word(m);
  std::int16_t& v = num_var(m, tok_byte(m));
  tok_byte(m);  // spare
  v = kNoSignature;
  if (m.product) m.product->seek(0);
  // n counts the bytes consumed and is always the read position. A byte that
  // breaks a partial match is put back and is the next candidate for the
  // first byte; the bytes between are not looked at again.
  int n = 0;
  while (n < kSearchLimit) {
    int matched = 0;
    while (matched < kSignatureBytes) {
      int c = product_read(m);
      if (c < 0) {
        m.num[kEndOfFile] = 1;
        return;
      }
      ++n;
      if (c == sig[matched]) {
        ++matched;
        continue;
      }
      if (matched > 0) {
        m.product->putback();
        --n;
      }
      break;
    }
    if (matched == kSignatureBytes) {
      m.base = static_cast<std::uint16_t>(n - kSignatureBytes - a);
      v = m.base == kFrom100hOffset ? kFoundFrom100h : m.base == kHeaderOffset ? kFoundAfterHeader : kFoundElsewhere;
      break;
    }
  }
  m.num[kFailure] = 0;
}

}  // namespace qv
