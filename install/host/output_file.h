// A file the user names for the run's own output (the --report FILE). Its
// bytes replace the file whole at the end, through a new file beside it
// that is renamed into place, so that a run that ends before leaves the
// file that was there as it was, never an empty or a half-written one. A
// symbolic link there stays and the file it names is replaced (a link of
// the user's or of the directory's owner only); a device, a FIFO or any
// other entry that is not a file is written into as it stands (/dev/stdout,
// a pipe to another program). The name must name at the end what it named
// at the start: where the run (or anyone) has put another file in its
// place, made one where there was none or taken it away, nothing is
// written, so that the output never takes the place of a file the run made
// (a product file put in place, a copy, a backup).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/disk_files.h"
#include "host/files.h"

namespace qv {

// Whether the user's own output may go where PATH leads: not through a
// symbolic link that another user planted (the rule of may_follow), which
// would have the run write over a file it was never named. Fails with
// kForeignLink for such a link.
FileError may_write_through(DiskFileSystem& disk, const std::string& path);

class OutputFile {
 public:
  // At the start of the run: whether PATH can be written, its new file made
  // now. Failures are named PATH.
  FileError open(const std::string& path);
  // At the end: BYTES in the file's place, unless PATH names another file
  // than at the start (kChangedMeanwhile).
  FileError write(const std::string& bytes);
  // What PATH names now, following links (ENOENT: nothing yet).
  FileError stat(FileInfo& info);

 private:
  DiskFileSystem disk_;
  std::string path_;    // as the user gave it
  std::string target_;  // the file that is replaced (where a link leads)
  std::unique_ptr<NewFile> replacement_;  // null when written in place
  std::optional<FileInfo> start_;         // what PATH named at the start (none: nothing)
};

}  // namespace qv
