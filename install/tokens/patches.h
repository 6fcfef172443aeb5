// The patch list and the patch writer, shared by token 23 and the apply step
// of a confirmed choice-list entry.
#pragma once

#include <cstdint>

namespace qv {

struct Machine;

// Puts a patch into the patch list: its COUNT bytes stand at the start of
// the input buffer. A later patch for the same label replaces an earlier one.
void treeptch(Machine& m, std::uint8_t fileno, std::uint16_t label, std::int16_t count);

// The bit of the open product file in a patch's fileno; 0 for file numbers
// outside 1-8, which so never receive a patch.
std::uint8_t file_bit(const Machine& m);

// Where the writer puts the patch for LABEL in the product file: at label
// plus base offset, in 16 bits.
std::uint16_t patch_position(const Machine& m, std::uint16_t label);

// Writes every pending patch meant for the open product file (and within the
// patch range, when its high label is not 0) at label plus base offset.
void write_patches(Machine& m);

}  // namespace qv
