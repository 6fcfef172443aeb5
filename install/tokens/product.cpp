// Product files, copy, delete and rename (not built yet).
#include "core/machine.h"
#include "tokens/handlers.h"

namespace qv {

void tok_copy(Machine& m) { not_built(m); }
void tok_fetch(Machine& m) { not_built(m); }
void tok_open(Machine& m) { not_built(m); }
void tok_close(Machine& m) { not_built(m); }
void tok_delete(Machine& m) { not_built(m); }
void tok_rename(Machine& m) { not_built(m); }
void tok_screen_line(Machine& m) { not_built(m); }

}  // namespace qv
