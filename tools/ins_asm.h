// Assembly of the text form of an INS file (docs/ins-format.md) into its bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ins {

struct AsmError {
  int line = 0;  // from 1
  std::string message;
  int column = 0;  // from 1, in characters, where the error names one
};

struct Assembly {
  std::string bytes;             // meaningful only without errors
  std::vector<AsmError> errors;  // in line order
};

// Assembles TEXT. Every error found is reported, each with its line. The
// text is UTF-8: a character of a string that the PC character set holds in
// its bytes 80h-FFh becomes that byte; \xHH gives any byte.
Assembly assemble(std::string_view text);

}  // namespace ins
