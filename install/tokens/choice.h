// Choice lists: the walk over a field template (getrfld) and the apply step
// that turns a confirmed entry into patches.
#pragma once

#include <cstdint>
#include <optional>

#include "format/ins_format.h"

namespace qv {

struct Machine;

// Reads template fields from PC, passing over every field that is not WANTED
// together with its data at RPC. Returns the wanted field with PC after it
// and RPC at its data, or nothing, with PC just after it, when the
// template's end token 7 comes first (as it does for WANTED kEnd). Any token
// that cannot stand in a template ends the run with "Bad token getrfld".
std::optional<Field> getrfld(Machine& m, FieldKind wanted);

// Turns the entry at data position ENTRY, shaped by the template at token
// position TEMPLATE, into its name patch and its patch fields' patches, and
// runs the patch writer. Moves PC and RPC.
void apply_choice(Machine& m, std::uint16_t templ, std::uint16_t entry);

}  // namespace qv
