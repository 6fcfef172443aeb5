// Disassembly of an INS file into its text form (docs/ins-format.md).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ins_text.h"

namespace ins {

// The listing of FILE: the header, then every byte from the first token on,
// each as part of a token, a letter menu, a choice list, a choice list's
// entries, a name table or a db line. Tokens are found by following the
// program from its first token through every jump, call and menu body; what
// is never reached, or cannot be decoded, is listed as db. Assembling the
// listing gives FILE back byte for byte. The bytes 80h-FFh of strings are
// written as STRINGS says.
std::string disassemble(std::string_view file, Strings strings = Strings::kUtf8);

// The token program that the listing's path walk decodes, in the order the
// walk reaches it: each token, or each whole letter menu or choice list, as
// its first position and the position after it. Paths stop where the
// listing stops them, so what is not here was never reached or could not
// be decoded. Empty for a file without a proper header.
using Span = std::pair<std::size_t, std::size_t>;
std::vector<Span> decoded_program(std::string_view file);

}  // namespace ins
