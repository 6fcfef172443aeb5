#pragma once

#include "format/opcodes.h"

namespace qv {

struct Machine;

// Runs the token program from PC until a leave token of this level; returns
// its result with PC just after it. Handler tokens run the handlers of the
// machine's handler table.
Leave xcute(Machine& m);

}  // namespace qv
