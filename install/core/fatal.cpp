/*
 * Ends the run by throwing ProgramEnd; the fatal path first prints a report from the machine's
 * stored cursors, so a TokenCursor must hand its values back beforehand.
 */
#include "core/fatal.h"

#include "core/insfile.h"
#include "core/machine.h"
#include "core/console.h"

namespace qv {

void fatal(Machine& m, int error) {
  writef(m,
         "\n\n  A fatal error occured while processing %s"
         "\n  This error may be due to a disk problem, or perhaps"
         "\n  the device definition  file you  are using has been"
         "\n  corrupted. In any case this session cannot continue"
         "\n  so you are being returned to the operating system.\n\n",
         m.ins_name);
  if (m.debug) {
    writef(m, "  Error: %s\n", fatal_text(error));
    // After a failed read the last byte is -1; the 16-bit cast makes it print as ffffh, not
    // ffffffffh.
    writef(m, "   PC  = %04xh *PC  = %02xh\n", tok_tell(m), static_cast<unsigned>(static_cast<std::uint16_t>(m.ins.last_tok)));
    writef(m, "   RPC = %04xh *RPC = %02xh\n\n", data_tell(m),
           static_cast<unsigned>(static_cast<std::uint16_t>(m.ins.last_data)));
  }
  throw ProgramEnd{kStatusError, true, error, tok_tell(m)};
}

// Leaves midway at false: this end was not cut short.
void end_program(int status) { throw ProgramEnd{status}; }

void end_midway(int status) { throw ProgramEnd{status, true}; }

}  // namespace qv
