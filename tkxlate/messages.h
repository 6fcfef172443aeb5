// The converter's messages, written by code, and the two ways a run ends
// early: a fatal error (message, " Program aborted.", clean-up, status 1) and
// a quit (clean-up, no message; status 0, or 3 when the input ended).
#pragma once

#include <string>

#include "files.h"

namespace tkx {

enum MessageCode : int {
  kMsgInvalidFilename = 1,
  kMsgNoInputFile = 2,
  kMsgOutputExists = 3,
  kMsgOutputIsInput = 4,
  kMsgDiskWrite = 5,
  kMsgDiskRead = 6,
  kMsgNoTableFile = 7,
  kMsgMarkerMismatch = 8,
  kMsgTooManyTables = 9,
  kMsgBadHeader = 10,
  kMsgNoTrailer = 11,
  kMsgBadNumber = 12,
  kMsgAborted = 13,
  kMsgTooManyEntries = 14,
  kMsgBadTableNumber = 15,
  kMsgEmptyTable = 17,
  kMsgReenter = 18,
  kMsgArgTooLong = 19,
  kMsgBadOption = 20,
  kMsgNoMemory = 22,
};

// The bytes written for a message: CR LF and its text, except for codes 13
// and 18, which continue the line. Unknown codes give an empty string.
std::string message(int code);

// Thrown to take the fatal-error path with the message of `code`. When a
// name is given, "tkxlate: NAME: REASON" follows the message on standard
// error: which file or argument it was, and why.
struct Fatal {
  int code;
  std::string name;
  std::string reason;
};

// The fatal error of `code` for a failed file operation.
Fatal fatal(int code, const FileError& e);

// Exit statuses: the program's own end or the user's choice; an error; the
// input ended before the program did (a script whose keys ran out).
inline constexpr int kExitDone = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitInputEnded = 3;

// Thrown to end the run through the clean-up without a message: Ctrl-C at a
// key read or option F (kExitDone), the end of standard input at a key read
// (kExitInputEnded).
struct Quit {
  int status = kExitDone;
};

// The Quit for a key read that found `key`: the end of input, or Ctrl-C.
Quit quit_at_key(int key);

}  // namespace tkx
