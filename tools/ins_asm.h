// Assembly of the text form of an INS file (docs/ins-format.md) into its bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ins {

struct AsmError {
  int line = 0;  // from 1
  std::string message;
};

struct Assembly {
  std::string bytes;             // meaningful only without errors
  std::vector<AsmError> errors;  // in line order
};

// Assembles TEXT. Every error found is reported, each with its line.
Assembly assemble(std::string_view text);

}  // namespace ins
