// qvinstall --explore PRODUCT: every road through the INS program's
// answers tried in memory (explore/explorer.h), then the report on standard
// output, as JSON with --report FILE and the dialogue with --graph FILE.
#pragma once

#include "host/files.h"
#include "shell/options.h"

namespace qv {

// Explores the installation the command line names, on the files of DISK
// (the current directory entered as the command line asks); returns the
// exit status: 0 when every end found is the program's own, 1 when a road
// ends in an error (or a report cannot be written, or the exploration
// failed).
int run_explore(const CommandLine& cl, FileSystem& disk);

}  // namespace qv
