#pragma once

#include <cstdint>

#include "format/opcodes.h"

namespace qv {

struct Machine;

// Runs the token program from PC until a leave token of this level; returns
// its result with PC just after it. Builtin tokens run in xcute itself,
// handler tokens through the machine's handler table.
Leave xcute(Machine& m);

// A call, for a handler: PC to TARGET one level deeper, so that the stretch
// there runs once the handler has returned, in the loop that runs the
// handler, as far as its leave token (whatever its result); PC then comes
// back to where it is now.
void call_stretch(Machine& m, std::uint16_t target);

}  // namespace qv
