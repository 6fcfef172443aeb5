#pragma once

#include <string>
#include <vector>

namespace qv {

struct Machine;

// The whole run of the installer for the command-line WORDS (the program
// name not included): banner, options, the product name or the chooser, the
// INS file's header, then its program. Ends by throwing ProgramEnd.
[[noreturn]] void run_install(Machine& m, const std::vector<std::string>& words);

// The INS file that run_install opens first for the command-line WORDS
// (the product name's drive and name, with .INS); empty when they name
// none.
std::string command_line_ins(const std::vector<std::string>& words);

// Splits a command line into words at blanks and tabs.
std::vector<std::string> split_words(const std::string& line);

// Lists the INS files of the current directory and reads the user's choice
// into the INS file name.
void choose_ins_file(Machine& m);

// Most names the chooser lists.
constexpr int kChooserMax = 499;

}  // namespace qv
