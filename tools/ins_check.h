// The static check of an INS file (inscheck): every path that the listing
// follows (ins_disasm.h) is checked for what would end the installer's run
// (errors) or would not do what its author meant (warnings), without
// running anything.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ins {

struct Finding {
  std::size_t pos = 0;  // of the token (or field, entry, item) concerned
  bool error = false;   // would end the run or do the wrong thing; else a warning
  std::string what;     // its mnemonic, or the word the text form gives it
  std::string message;
};

// The findings for FILE, in the order of their positions.
std::vector<Finding> check(std::string_view file);

// One finding as a line: "NAME: 0042: error: jumpif: ..." (no line end).
std::string finding_line(std::string_view name, const Finding& finding);

}  // namespace ins
