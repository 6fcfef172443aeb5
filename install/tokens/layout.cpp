// Line feeds and centred text (not built yet).
#include "core/machine.h"
#include "tokens/handlers.h"

namespace qv {

void tok_line_feeds(Machine& m) { not_built(m); }
void tok_centre(Machine& m) { not_built(m); }

}  // namespace qv
