// The product file at the end of the run.
#pragma once

namespace qv {

struct Machine;

// Closes the product file still open when the run ends by STATUS, its
// working copy put in its place, as every end that the program takes itself
// does. Returns the run's exit status.
int close_product_at_end(Machine& m, int status);

}  // namespace qv
