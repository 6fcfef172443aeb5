/*
 * Resets, guards and measures the variables of a run.
 */
#include "core/machine.h"

#include <cstring>

#include "core/fatal.h"

namespace qv {

void reset_variables(Machine& m) {
  std::memset(m.num, 0, sizeof(m.num[0]) * kFailure);
  // Stops short of kLocalFirst, so numbers 60-69 keep their values across a reset.
  std::memset(m.num + kFailure, 0, sizeof(m.num[0]) * (kLocalFirst - kFailure));
  std::memset(m.text, 0, sizeof m.text);
  m.confirm = "\n   Confirm  ";
}

void bad_variable(Machine& m) { fatal(m, kBadVariable); }

std::size_t text_len(const std::uint8_t* t) {
  std::size_t n = 0;
  while (n < kTextSize && t[n]) ++n;
  return n;
}

}  // namespace qv
