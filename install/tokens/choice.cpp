// Choice lists (not built yet).
#include "core/machine.h"
#include "tokens/handlers.h"

namespace qv {

void tok_choice(Machine& m) { not_built(m); }

}  // namespace qv
