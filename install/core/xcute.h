#pragma once

namespace qv {

struct Machine;

// Deepest nesting of xcute activations (calls, menu bodies, nested files).
constexpr int kMaxDepth = 200;

// Runs the token program from PC until a leave token of this level; returns
// its result (0, 1 or 2) with PC just after it.
int xcute(Machine& m);

}  // namespace qv
