// Disassembly of an INS file into its text form (docs/ins-format.md).
#pragma once

#include <string>
#include <string_view>

namespace ins {

// The listing of FILE: the header, then every byte from the first token on,
// each as part of a token, a letter menu, a choice list, a choice list's
// entries, a name table or a db line. Tokens are found by following the
// program from its first token through every jump, call and menu body; what
// is never reached, or cannot be decoded, is listed as db. Assembling the
// listing gives FILE back byte for byte.
std::string disassemble(std::string_view file);

}  // namespace ins
