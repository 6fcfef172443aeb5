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
// entries, a name table or a db line. Tokens are those the path walk of the
// INS format decodes (format/ins_walk.h), following the program from its
// first token through every jump, call and menu body; what is never
// reached, or cannot be decoded, is listed as db. Assembling the
// listing gives FILE back byte for byte. The bytes 80h-FFh of strings are
// written as STRINGS says.
std::string disassemble(std::string_view file, Strings strings = Strings::kUtf8);

}  // namespace ins
