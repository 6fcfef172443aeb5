#include "core/insfile.h"

#include "core/fatal.h"
#include "core/machine.h"
#include "host/files.h"

namespace qv {

namespace {

// One byte through a cursor; at the end of the file the last byte becomes -1
// and the run ends with ERROR, the cursor left where the read was tried.
std::uint8_t read_at(Machine& m, std::uint32_t& pos, std::int16_t& last, int error) {
  if (pos >= m.ins.bytes.size()) {
    last = -1;
    fatal(m, error);
  }
  std::uint8_t b = m.ins.bytes[pos++];
  last = b;
  return b;
}

}  // namespace

void tok_fetch_failed(Machine& m, std::uint32_t pc) {
  // A read cut by the end of the file takes the bytes there are first.
  const auto end = static_cast<std::uint32_t>(m.ins.bytes.size());
  m.ins.pc = pc > end ? pc : end;
  m.ins.last_tok = -1;
  fatal(m, kTokenFetch);
}

void tok_failed(Machine& m, std::uint32_t pc, std::int16_t last, int error) {
  m.ins.pc = pc;
  m.ins.last_tok = last;
  fatal(m, error);
}

void tok_back(Machine& m) {
  if (m.ins.pc == 0) fatal(m, kTokenSeek);
  --m.ins.pc;
}

std::uint8_t data_byte(Machine& m) { return read_at(m, m.ins.rpc, m.ins.last_data, kDataFetch); }

void data_seek(Machine& m, std::uint16_t pos) { m.ins.rpc = pos; }

std::uint16_t data_tell(const Machine& m) { return static_cast<std::uint16_t>(m.ins.rpc); }

void data_back(Machine& m) {
  if (m.ins.rpc == 0) fatal(m, kDataSeek);
  --m.ins.rpc;
}

InsBytes ins_view(const Machine& m) { return m.ins.bytes; }

namespace {

void pass(Machine& m, std::uint32_t& pos, std::int16_t& last, std::optional<std::size_t> end, int error) {
  if (!end || *end > m.ins.bytes.size()) {
    // The bytes are read up to the end of the file, and the read there fails.
    if (pos < m.ins.bytes.size()) pos = static_cast<std::uint32_t>(m.ins.bytes.size());
    read_at(m, pos, last, error);
    return;
  }
  if (*end > pos) last = m.ins.bytes[*end - 1];
  pos = static_cast<std::uint32_t>(*end);
}

}  // namespace

void tok_pass(Machine& m, std::optional<std::size_t> end) { pass(m, m.ins.pc, m.ins.last_tok, end, kTokenFetch); }

void data_pass(Machine& m, std::optional<std::size_t> end) { pass(m, m.ins.rpc, m.ins.last_data, end, kDataFetch); }

bool read_header(Machine& m) {
  // The cursor ends where a reader taking the header byte by byte stops:
  // after the version word, after the byte that should have been the 1Ah,
  // or at the end of the file, where the read fails.
  const InsBytes f = ins_view(m);
  if (auto header = ins_header(f)) {
    tok_pass(m, header->end);
    return header->current();
  }
  if (auto mark = ins_header_mismark(f)) {
    tok_pass(m, *mark + 1);
    return false;
  }
  tok_pass(m, std::nullopt);  // ends the run
  return false;
}

FileError open_ins(Machine& m, const char* name) {
  std::vector<std::uint8_t> bytes;
  if (FileError e = m.files->read_ins(name, bytes, kInsReach)) return e;
  m.ins.bytes = std::move(bytes);
  m.ins.pc = 0;
  m.ins.rpc = 0;
  m.con->ins_opened(name, m.ins.bytes);
  return {};
}

}  // namespace qv
