#include "core/insfile.h"

#include "core/fatal.h"
#include "core/machine.h"
#include "host/files.h"

namespace qv {

namespace {

constexpr std::size_t kReachable = 65536;

}  // namespace

std::uint8_t tok_byte(Machine& m) {
  InsFile& f = m.ins;
  if (f.pc >= f.bytes.size()) {
    f.last_tok = -1;
    fatal(m, kTokenFetch);
  }
  std::uint8_t b = f.bytes[f.pc++];
  f.last_tok = b;
  return b;
}

std::uint16_t tok_word(Machine& m) {
  unsigned lo = tok_byte(m);
  unsigned hi = tok_byte(m);
  return static_cast<std::uint16_t>(lo | hi << 8);
}

void tok_seek(Machine& m, std::uint16_t pos) { m.ins.pc = pos; }

std::uint16_t tok_tell(const Machine& m) { return static_cast<std::uint16_t>(m.ins.pc); }

void tok_back(Machine& m) {
  if (m.ins.pc == 0) fatal(m, kTokenSeek);
  --m.ins.pc;
}

std::uint8_t data_byte(Machine& m) {
  InsFile& f = m.ins;
  if (f.rpc >= f.bytes.size()) {
    f.last_data = -1;
    fatal(m, kDataFetch);
  }
  std::uint8_t b = f.bytes[f.rpc++];
  f.last_data = b;
  return b;
}

void data_seek(Machine& m, std::uint16_t pos) { m.ins.rpc = pos; }

std::uint16_t data_tell(const Machine& m) { return static_cast<std::uint16_t>(m.ins.rpc); }

void data_back(Machine& m) {
  if (m.ins.rpc == 0) fatal(m, kDataSeek);
  --m.ins.rpc;
}

bool open_ins(Machine& m, const char* name) {
  auto path = host_path(name);
  if (!path) return false;
  std::vector<std::uint8_t> bytes;
  if (!read_file(*path, bytes, kReachable)) return false;
  m.ins.bytes = std::move(bytes);
  m.ins.pc = 0;
  m.ins.rpc = 0;
  return true;
}

}  // namespace qv
