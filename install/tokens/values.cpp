// Numeric variables, value entry and the current radix (not built yet).
#include "core/machine.h"
#include "tokens/handlers.h"

namespace qv {

void tok_read_word(Machine& m) { not_built(m); }
void tok_arith(Machine& m) { not_built(m); }
void tok_show_value(Machine& m) { not_built(m); }
void tok_read_byte(Machine& m) { not_built(m); }
void tok_read_code(Machine& m) { not_built(m); }
void tok_read_lookup(Machine& m) { not_built(m); }
void tok_radix(Machine& m) { not_built(m); }
void tok_read_char(Machine& m) { not_built(m); }
void tok_read_decimal(Machine& m) { not_built(m); }

}  // namespace qv
