// The converter's messages, written by code, and the two ways a run ends
// early: a fatal error (message, " Program aborted.", clean-up, status 1) and
// a quit (clean-up, no message, status 0).
#pragma once

#include <string>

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

// Thrown to take the fatal-error path with the message of `code`.
struct Fatal {
  int code;
};

// Thrown to end the run through the clean-up without a message: Ctrl-C or
// the end of standard input at a key read, option F.
struct Quit {};

}  // namespace tkx
