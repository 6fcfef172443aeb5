// The product file at the end of the run, and the line that tells a file
// operation that failed.
#pragma once

#include "host/files.h"

namespace qv {

struct Machine;

// Writes "Cannot write NAME: reason" ("Cannot read" when reading failed) on
// a line of its own; the run then ends with status 1.
void tell_failure(Machine& m, const FileError& error);

// Tells ERROR when it is more than a name that names no file: a file that
// is there and cannot be changed, or a directory that cannot be searched.
// A name that names no file is the INS program's to answer from its flags.
void tell_unless_absent(Machine& m, const FileError& error);

// Tells on standard error, as "qvinstall: NAME: reason", a file that is
// there but could not be opened or read (ERROR), so that it is never taken
// for one that is not there; the run then ends with status 1. A name that
// names no file is told nothing: the screen's own text (or the INS
// program, from its flags) answers it.
void tell_refused(Machine& m, const FileError& error);

// The next byte of the product file: -1 at its end and with none open, as
// for a read that failed, which is told (tell_refused): a file that cannot
// be read is never one that has ended.
int product_read(Machine& m);

// Notes that the run changed the file NAME (DELETED: the name is gone).
void note_changed(Machine& m, std::string_view name, bool deleted = false);

// Closes the product file still open when the run ends by STATUS, its
// working copy put in its place, as every end that the program takes itself
// does. Returns the run's exit status.
int close_product_at_end(Machine& m, int status);

}  // namespace qv
