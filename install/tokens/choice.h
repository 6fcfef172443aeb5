// Choice lists: the walk over a field template (getrfld) and the apply step
// that turns a confirmed entry into patches.
#pragma once

#include <cstdint>

namespace qv {

struct Machine;

// Entries a choice list offers at most: nine pages of twelve.
constexpr int kMaxChoices = 108;

// Reads template tokens from PC, skipping every field that is not WANTED (7,
// 23 or 24) together with its data at RPC. Returns 0 with PC just after the
// wanted token (its operands and data not read yet), or -1 when the
// template's end token 7 comes first. Any token that cannot stand in a
// template ends the run with "Bad token getrfld".
int getrfld(Machine& m, std::uint8_t wanted);

// Turns the entry at data position ENTRY, shaped by the template at token
// position TEMPLATE, into its name patch and its patch fields' patches, and
// runs the patch writer. Moves PC and RPC.
void apply_choice(Machine& m, std::uint16_t templ, std::uint16_t entry);

}  // namespace qv
