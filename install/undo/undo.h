// --undo: puts every file a run changed back as it was before that run, as
// the run's JSON report describes it (undo/report.h).
//
// Each file of the report is checked first, against the disk as it is now:
//   changed  it must still hold the run's new bytes (size and CRC-32); its
//            old bytes come from the report's runs (all of them listed) or
//            from the backup it names, which must hold them
//   created  (or copied) it is removed, when it still holds the run's bytes
//            (one no longer there is as before the run already)
//   deleted  (or renamed over) it must not be there again; its bytes come
//            from its backup, or from the file the run renamed it to while
//            that still holds them
// A file that is a symbolic link of another user is not touched; a backup
// or renamed file the old bytes come from must be a regular file of this
// user or of the file's owner before the run. Unless every file can be
// undone nothing changes (FORCE undoes those that can be and names the
// rest). Then all the old files are made beside their names and synced;
// only when every one is made do they take their names, each in one
// rename, the run's files put aside until all are in place, so that a
// failure on the way puts back what was done: the files are all as the
// run left them, or all as they were before it. No rename replaces a
// file: every file checked is held open, the one put aside must be it,
// and an old file takes its name only while no entry bears it.
// Set-id bits come back only as the file the bytes come from vouches for
// them (see setid_bits in undo.cpp).
#pragma once

#include <functional>
#include <string>

#include "host/files.h"
#include "undo/report.h"

namespace qv {

struct UndoOptions {
  bool dry_run = false;  // tell what would be done, change nothing
  bool force = false;    // undo what can be undone, name the rest
};

// Undoes REPORT on FS (whose paths are the report's). SAY gets one line for
// each file, naming it and what was done (or would be), or why not, and a
// last line when nothing was changed. Returns the exit status: 0 when every
// file was undone (or could be, in a dry run), 1 otherwise.
int undo_run(FileSystem& fs, const RunReport& report, const UndoOptions& options,
             const std::function<void(const std::string&)>& say);

}  // namespace qv
