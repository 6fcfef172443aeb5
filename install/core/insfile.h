// The two cursors over the INS file. A failed read or refused seek ends the
// run through the fatal report; nothing here returns an error.
#pragma once

#include <cstdint>

namespace qv {

struct Machine;

// Token stream, through PC.
std::uint8_t tok_byte(Machine& m);
std::uint16_t tok_word(Machine& m);  // low byte first
void tok_seek(Machine& m, std::uint16_t pos);
std::uint16_t tok_tell(const Machine& m);
void tok_back(Machine& m);

// Data stream, through RPC.
std::uint8_t data_byte(Machine& m);
void data_seek(Machine& m, std::uint16_t pos);
std::uint16_t data_tell(const Machine& m);
void data_back(Machine& m);

// Opens the INS file of that name ([d:]name.ext, looked up on its drive) as
// both streams, cursors at 0. False when it cannot be found or read; the
// streams are then left as they were.
bool open_ins(Machine& m, const char* name);

}  // namespace qv
