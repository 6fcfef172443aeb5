// The two cursors over the INS file. A failed read or refused seek ends the
// run through the fatal report; nothing here returns an error.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "format/ins_format.h"
#include "format/operands.h"

#include "core/machine.h"

namespace qv {

// Token stream, through PC. Every token and operand comes through a
// TokenCursor: PC and the last byte read, copied out of the machine with
// the bytes they read, so that xcute keeps them in registers while it runs
// tokens. put() hands them back; whatever else reads or moves PC runs only
// after it. The reads are inline over the file in memory; only the end of
// the file is out of line: a read there hands back PC where the failed read
// leaves it (at the end of the file, or where it was when already past
// it), the last byte -1, and ends the run through the fatal report.
[[noreturn]] void tok_fetch_failed(Machine& m, std::uint32_t pc);
// Ends the run through the fatal report with ERROR, PC and the last byte
// as a cursor held them.
[[noreturn]] void tok_failed(Machine& m, std::uint32_t pc, std::int16_t last, int error);

class TokenCursor {
 public:
  explicit TokenCursor(Machine& m) : m_(m) { get(); }

  // From the machine, and back to it.
  void get() {
    bytes_ = m_.ins.bytes.data();
    size_ = m_.ins.bytes.size();
    pc_ = m_.ins.pc;
    last_ = m_.ins.last_tok;
  }
  void put() const {
    m_.ins.pc = static_cast<std::uint32_t>(pc_);
    m_.ins.last_tok = last_;
  }

  std::uint8_t byte() {
    if (pc_ >= size_) [[unlikely]]
      tok_fetch_failed(m_, static_cast<std::uint32_t>(pc_));
    const std::uint8_t b = bytes_[pc_++];
    last_ = b;
    return b;
  }

  // Low byte first. A word cut by the end of the file fails after its low
  // byte, as two byte reads do.
  std::uint16_t word() {
    if (pc_ + 2 > size_) [[unlikely]]
      tok_fetch_failed(m_, static_cast<std::uint32_t>(pc_));
    const std::uint8_t* p = bytes_ + pc_;
    pc_ += 2;
    std::uint16_t w;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&w, p, 2);  // one read: a jump's next PC waits on nothing else
    } else {
      w = word_at(p);
    }
    last_ = static_cast<std::int16_t>(w >> 8);
    return w;
  }

  // The next N operand bytes at once (N of 1 or more, read with nothing
  // done between them), PC moved past them. Where the file ends first, the
  // run ends as N byte reads would end it.
  const std::uint8_t* bytes(unsigned n) {
    if (pc_ + n > size_) [[unlikely]]
      tok_fetch_failed(m_, static_cast<std::uint32_t>(pc_));
    const std::uint8_t* p = bytes_ + pc_;
    pc_ += n;
    last_ = p[n - 1];
    return p;
  }

  void seek(std::uint16_t pos) { pc_ = pos; }
  // The full cursor, 0-65536: a position kept to come back to.
  std::uint32_t pos() const { return static_cast<std::uint32_t>(pc_); }
  void set_pos(std::uint32_t pos) { pc_ = pos; }

  // Ends the run through the fatal report with ERROR, PC handed back first.
  // Always inline, with the cursor's values passed on: a cursor whose
  // address went to a call could not be kept in registers.
  [[noreturn, gnu::always_inline]] void fail(int error) const {
    tok_failed(m_, static_cast<std::uint32_t>(pc_), last_, error);
  }

 private:
  Machine& m_;
  const std::uint8_t* bytes_;
  // Positions as wide as a pointer, so that the reads index the bytes with
  // no widening between them. PC is 0-65536 all the same.
  std::size_t size_;
  std::size_t pc_;
  std::int16_t last_;
};

// The reads for a handler, through a cursor of its own.
inline std::uint8_t tok_byte(Machine& m) {
  TokenCursor c(m);
  const std::uint8_t b = c.byte();
  c.put();
  return b;
}

inline std::uint16_t tok_word(Machine& m) {
  TokenCursor c(m);
  const std::uint16_t w = c.word();
  c.put();
  return w;
}

inline const std::uint8_t* tok_bytes(Machine& m, unsigned n) {
  TokenCursor c(m);
  const std::uint8_t* p = c.bytes(n);
  c.put();
  return p;
}

inline void tok_seek(Machine& m, std::uint16_t pos) { m.ins.pc = pos; }
inline std::uint16_t tok_tell(const Machine& m) { return static_cast<std::uint16_t>(m.ins.pc); }
// The position of the token whose handler runs, called before the handler
// reads any operand (PC just after the token's byte).
inline std::int32_t token_at(const Machine& m) { return static_cast<std::int32_t>(m.ins.pc) - 1; }
void tok_back(Machine& m);

// Data stream, through RPC.
std::uint8_t data_byte(Machine& m);
void data_seek(Machine& m, std::uint16_t pos);
std::uint16_t data_tell(const Machine& m);
void data_back(Machine& m);

// The bytes of the INS file, for the rules of the format (format/ins_format.h)
// to find positions in.
InsBytes ins_view(const Machine& m);

// Move a cursor to END, a position that a rule of the format found from the
// cursor on, as though every byte up to it had been read. Without an END (the
// file ends first) the run ends as such a read would, at the end of the file.
void tok_pass(Machine& m, std::optional<std::size_t> end);
void data_pass(Machine& m, std::optional<std::size_t> end);

// Reads the header at the start of the INS file just opened (PC at 0): true
// with PC at the first token,
// false when the byte after its text block is not 1Ah or its version word
// is not the current one.
bool read_header(Machine& m);

// Opens the INS file of that name ([d:]name.ext, looked up on its drive) as
// both streams, cursors at 0. Fails when it cannot be found or read; the
// streams are then left as they were.
FileError open_ins(Machine& m, const char* name);

}  // namespace qv
