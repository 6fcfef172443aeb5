#include "core/machine.h"

#include <cstring>

#include "core/fatal.h"

namespace qv {

void reset_variables(Machine& m) {
  std::memset(m.num, 0, sizeof(m.num[0]) * kFailure);
  std::memset(m.num + kFailure, 0, sizeof(m.num[0]) * (kLocalFirst - kFailure));
  std::memset(m.text, 0, sizeof m.text);
  m.confirm = "\n   Confirm  ";
}

std::uint8_t* text_var(Machine& m, unsigned n) {
  if (n >= kTextVars) fatal(m, kBadVariable);
  return m.text[n];
}

std::int16_t& num_var(Machine& m, unsigned n) {
  if (n >= kNumVars) fatal(m, kBadVariable);
  return m.num[n];
}

std::size_t text_len(const std::uint8_t* t) {
  std::size_t n = 0;
  while (n < kTextSize && t[n]) ++n;
  return n;
}

}  // namespace qv
