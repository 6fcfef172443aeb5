// Ends of the run. Every end unwinds to the main routine, which closes the
// files, restores the terminal and exits with the status carried here.
#pragma once

#include <cstdint>

#include "format/fatal_errors.h"

namespace qv {

struct Machine;

// Exit statuses: 0 the program's own end or the user's choice, 1 an error
// (the fatal report, a file that could not be written), 3 the input ended
// before the program did.
constexpr int kStatusError = 1;
constexpr int kStatusInputEnded = 3;

// Thrown by every end of the program; caught only by the main routine (and
// by tests, and the explorer, which tells the ends apart).
struct ProgramEnd {
  int status;
  // The run was cut short: by Ctrl-C, by the end of its input, by the
  // fatal report, not by the INS program's own end or the user's answer.
  bool midway = false;
  int error = 0;         // the fatal report's error number, 0 for any other end
  std::uint16_t pc = 0;  // with it, PC as the report shows it
};

// Writes the fatal error report of ERROR (format/fatal_errors.h) and ends
// the run with status 1.
[[noreturn]] void fatal(Machine& m, int error);

// Ends the run with STATUS, without a message.
[[noreturn]] void end_program(int status);
// The same for a run cut short (ProgramEnd::midway).
[[noreturn]] void end_midway(int status);

}  // namespace qv
