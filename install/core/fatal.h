// Ends of the run. Every end unwinds to the main routine, which closes the
// files, restores the terminal and exits with the status carried here.
#pragma once

namespace qv {

struct Machine;

// Exit statuses: 0 the program's own end or the user's choice, 1 an error
// (the fatal report, a file that could not be written), 3 the input ended
// before the program did.
constexpr int kStatusError = 1;
constexpr int kStatusInputEnded = 3;

// Thrown by every end of the program; caught only by the main routine (and
// by tests).
struct ProgramEnd {
  int status;
};

// Error numbers of the fatal report.
enum FatalError : int {
  kTokenFetch = 1,
  kDataFetch = 2,
  kTokenSeek = 3,
  kDataSeek = 4,
  kCopyMemory = 5,
  kTreeMemory = 6,
  kPatchSeek = 7,
  kBadTokenXcute = 9,
  kBadTokenGetitem = 10,
  kBadTokenGetrfld = 11,
  kBadRadix = 12,
  kDofile = 13,
  kTooDeep = 14,      // calls, menus or nested files nested beyond the bound
  kBadVariable = 15,  // a variable number outside the tables
  kEndless = 16,      // tokens run on and on without a key read
};

// The text of an error number ("" where it has none).
const char* fatal_text(int error);

// Writes the fatal error report and ends the run with status 1.
[[noreturn]] void fatal(Machine& m, int error);

// Ends the run with STATUS, without a message.
[[noreturn]] void end_program(int status);

}  // namespace qv
