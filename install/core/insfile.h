// The two cursors over the INS file. A failed read or refused seek ends the
// run through the fatal report; nothing here returns an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "format/ins_format.h"
#include "format/operands.h"

#include "core/machine.h"

namespace qv {

// Token stream, through PC. Every token and operand comes through here, so
// the reads are inline over the file in memory; only the end of the file
// (the last byte -1, then the fatal report) is out of line.
[[noreturn]] void tok_fetch_failed(Machine& m);

inline std::uint8_t tok_byte(Machine& m) {
  InsFile& f = m.ins;
  if (f.pc >= f.bytes.size()) [[unlikely]]
    tok_fetch_failed(m);
  const std::uint8_t b = f.bytes[f.pc++];
  f.last_tok = b;
  return b;
}

// Low byte first. A word cut by the end of the file fails after its low
// byte, as two byte reads do.
inline std::uint16_t tok_word(Machine& m) {
  InsFile& f = m.ins;
  if (f.pc + 2 > f.bytes.size()) [[unlikely]] {
    const unsigned lo = tok_byte(m);
    return static_cast<std::uint16_t>(lo | tok_byte(m) << 8);
  }
  const std::uint8_t* p = f.bytes.data() + f.pc;
  f.pc += 2;
  f.last_tok = p[1];
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// The next N operand bytes at once (N of 1 or more, read with nothing done
// between them), PC moved past them. Where the file ends first, the run ends
// as N byte reads would end it.
[[noreturn]] void tok_fetch_cut(Machine& m);

inline const std::uint8_t* tok_bytes(Machine& m, unsigned n) {
  InsFile& f = m.ins;
  if (f.pc + n > f.bytes.size()) [[unlikely]]
    tok_fetch_cut(m);
  const std::uint8_t* p = f.bytes.data() + f.pc;
  f.pc += n;
  f.last_tok = p[n - 1];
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
