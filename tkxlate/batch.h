// The option form at work: each input converted into its output (a file
// beside it or in a directory, the input itself, or standard output), the
// questions about existing outputs, the progress lines, the errors of each
// input told while the others go on; and the list of the tables.
#pragma once

#include <string>

#include "options.h"

namespace tkx {

// Runs a request whose conversion is `conversion`; `data_folder` is where
// TKXLATE.TBL is looked for after the current directory. Returns the exit
// status: 0 when every input was converted (or left by the user's choice),
// 1 when any failed, 3 when standard input ended at a question.
int run_batch(const Request& request, const Conversion& conversion, const std::string& data_folder);

// Writes the tables of TKXLATE.TBL to standard output: the file read, and
// for each table its number, the options it serves, how many bytes of each
// half it leaves unmapped, and its title. Returns the exit status.
int list_tables(const std::string& data_folder);

}  // namespace tkx
