// The answers the explorer tries at a place where the program reads the
// user's input (host/console.h, Ask): a small set that takes every road the
// place can open, and the edges of what it takes.
//   - letter menus and choice list pages: every key that fits (the first
//     item of a key, as the place takes it; another page's digit, <RETURN>);
//   - questions: Y and N (<RETURN> answers as Y does);
//   - the key pause: one key;
//   - lines: the empty line, an ordinary word, a line at the place's limit,
//     a line holding a control character (which the terminal's line editor
//     does not take);
//   - file names: <RETURN> alone, an ordinary name, one at the limit, one
//     with a character the entry refuses; the chooser's listed names too;
//   - drives: <RETURN> alone, A:, P: and Q:, which the entry refuses;
//   - value entries: 0, the largest value and one past it (in decimal), the
//     largest in hexadecimal, a control character (in the character radix),
//     each after its radix key unless the entry is in that radix; the
//     decimal entry the first three alone, the character entry a letter and
//     a control character, the lookup entry every name of its table and one
//     that is not there as well.
#pragma once

#include <string>
#include <vector>

#include "host/console.h"

namespace qv {

struct Offer {
  // The input: the keys that key reads take one by one, or (line) the line.
  std::string input;
  bool line = false;
  // How reports and the graph show it.
  std::string label;
  // The item of the place it chooses (index into Ask::items), or -1.
  int item = -1;
};

std::vector<Offer> offers(const Ask& a);

// The answer O at place A as reports and the graph name it: its keys, and
// for a menu's item or a list's entry its text ("A  Terminal", "B ANSI
// screen").
std::string answer_label(const Ask& a, const Offer& o);

// A key or a line as reports show it: printable ASCII as it stands, <RETURN>,
// ^A for a control character, \xNN for other bytes.
std::string shown_keys(std::string_view keys);

}  // namespace qv
