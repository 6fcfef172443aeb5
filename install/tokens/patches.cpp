// The patch list and the patch writer (not built yet).
#include "tokens/patches.h"

#include "core/machine.h"
#include "tokens/handlers.h"

namespace qv {

void treeptch(Machine&, std::uint8_t, std::uint16_t, std::int16_t) {}
void write_patches(Machine&) {}

void tok_write_range(Machine& m) { not_built(m); }
void tok_patch(Machine& m) { not_built(m); }
void tok_signature(Machine& m) { not_built(m); }

}  // namespace qv
