/*
 * Turns message codes into the bytes shown to the user and builds the two objects thrown to end a
 * run early. Shell::run catches both: for a Fatal it writes the text of its code and then that of
 * kMsgAborted, while a Quit only passes on its status.
 */
#include "messages.h"

#include "console.h"

namespace tkx {

std::string message(int code) {
  const char* text = nullptr;
  switch (code) {
    case kMsgInvalidFilename: text = "Invalid filename. "; break;
    case kMsgNoInputFile: text = "Cannot find input file. "; break;
    case kMsgOutputExists: text = "Output file exists. OVERWRITE (Y/N) ? "; break;
    case kMsgOutputIsInput: text = "Output file same as Input file. Continue (Y/N) ? "; break;
    case kMsgDiskWrite: text = "Disk write error."; break;
    // Not in the old program, which never tested its reads.
    case kMsgDiskRead: text = "Disk read error."; break;
    case kMsgNoTableFile: text = "Cannot find TKXLATE.TBL."; break;
    case kMsgMarkerMismatch: text = "Mismatch on Beginning and End table markers."; break;
    case kMsgTooManyTables: text = "Number of tables in TKXLATE.TBL exceeds maximum."; break;
    case kMsgBadHeader: text = "Invalid header in TKXLATE.TBL."; break;
    case kMsgNoTrailer: text = "Missing trailer in TKXLATE.TBL."; break;
    case kMsgBadNumber: text = "Invalid number in conversion table."; break;
    case kMsgAborted: return " Program aborted.";
    case kMsgTooManyEntries: text = "Number of entries in table exceeds maximum length."; break;
    case kMsgBadTableNumber: text = "Invalid table number."; break;
    case kMsgEmptyTable: text = "Selected table contains no entries. "; break;
    case kMsgReenter: return " Please re-enter? ";
    case kMsgArgTooLong: text = "Argument too long."; break;
    case kMsgBadOption: text = "Invalid conversion option."; break;
    case kMsgNoMemory: text = "Insufficient Memory."; break;
    default: return {};
  }
  // Each case that breaks has set text, so it is not null here; a new case must set it too, or
  // return as codes 13 and 18 do to go without the CR LF.
  return std::string("\r\n") + text;
}

Fatal fatal(int code, const FileError& e) { return Fatal{code, e.name, e.reason()}; }

// Any key but kEndOfInput gives status 0, so callers test for Ctrl-C or the end of input first.
Quit quit_at_key(int key) { return Quit{key == kEndOfInput ? kExitInputEnded : kExitDone}; }

}  // namespace tkx
