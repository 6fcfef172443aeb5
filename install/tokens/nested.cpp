// Nested INS files (not built yet).
#include "core/machine.h"
#include "tokens/handlers.h"

namespace qv {

void tok_dofile(Machine& m) { not_built(m); }

}  // namespace qv
