#pragma once

#include <cstdint>

namespace qv {

struct Machine;

// Scans from PC to the next item of the current menu level: returns its key
// (upper case) with PC at the item's text, or 0 with PC just after the
// menu's end token. Nested menus are passed over whole.
std::uint8_t getitem(Machine& m);

}  // namespace qv
