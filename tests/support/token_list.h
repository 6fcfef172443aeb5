// The tokens written out apart from the opcode table, for the tests to hold
// the table, xcute and the letter menu's scan to: which token values the
// installer runs, and how many operand bytes the scan passes after each
// token of fixed operands. A token added to the table is added here too.
#pragma once

#include <vector>

namespace testsupport {

struct FixedOperands {
  int bytes;
  std::vector<int> tokens;
};

inline const std::vector<FixedOperands> kFixedOperands = {
    {0, {5, 15, 27, 28, 32, 52}},
    {1, {8, 9, 10, 11, 25, 31, 33, 34, 36, 43, 44, 45, 47, 48, 51}},
    {2, {2, 3, 14, 16, 17, 18, 19, 26, 35, 37, 40}},
    {3, {42, 49}},
    {4, {6, 38, 39, 46}},
    {6, {12}},
    {7, {21}},
    {8, {4, 13, 41}},
};

// One past the last token value that the installer runs; of those below it,
// 0, 1 and 11 are not run either.
inline constexpr int kTokenEnd = 54;

inline bool runs(int token) { return token > 1 && token < kTokenEnd && token != 11; }

}  // namespace testsupport
