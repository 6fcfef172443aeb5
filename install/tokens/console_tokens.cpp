// Console tokens.
//   8  V      file-name entry into text variable V
//   15        key pause
//   24 line   write the line that follows (up to its 0 byte), no line end
#include "core/insfile.h"
#include "core/machine.h"
#include "core/console.h"
#include "tokens/handlers.h"

namespace qv {

void tok_fname(Machine& m) {
  const std::int32_t at = token_at(m);
  filename_entry(m, text_var(m, tok_byte(m)), {.kind = Ask::Kind::kFileName, .at = at});
}

void tok_pause(Machine& m) { key_pause(m, token_at(m)); }

void tok_print(Machine& m) { write_text_line(m); }

}  // namespace qv
