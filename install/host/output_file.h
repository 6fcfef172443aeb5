// A file the user names for the run's own output (the --report FILE, the
// --record FILE). Its bytes replace the file whole at the end, through a new
// file beside it that is renamed into place, so that a run that ends before
// leaves the file that was there as it was, never an empty or a
// half-written one. A symbolic link there stays and the file it names is
// replaced (a link of the user's or of the directory's owner only); a
// device, a FIFO or any other entry that is not a file is written into as
// it stands (/dev/stdout, a pipe to another program). The name must name at
// the end what it named at the start: where the run (or anyone) has put
// another file in its place, made one where there was none or taken it
// away, nothing is written, so that the output never takes the place of a
// file the run made (a product file put in place, a copy, a backup).
#pragma once

#include <csignal>
#include <memory>
#include <optional>
#include <string>

#include "host/disk_files.h"
#include "host/files.h"

namespace qv {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // At the start of the run: whether PATH can be written, its new file made
  // now. A STREAMED file takes its bytes as the run goes (append), a device
  // or FIFO opened now for them. Failures are named PATH.
  FileError open(const std::string& path, bool streamed = false);
  // At the end: BYTES in the file's place, unless PATH names another file
  // than at the start (kChangedMeanwhile).
  FileError write(const std::string& bytes);
  // (Streamed) N more BYTES, written at once.
  FileError append(const char* bytes, std::size_t n);
  // (Streamed) At the end: what was appended in the file's place, as
  // write() puts its bytes.
  FileError finish();
  // (Streamed) The new file removed: PATH stays as it was.
  void drop();

  // (Streamed) From now on a signal from outside that ends the run puts the
  // new file in place with what it holds by then (see at_ending_signal):
  // only while the file it replaces is still the one that was there at
  // open() (or there is still none) and *KEEP_OUT is 0, which the caller
  // sets once that file is one it must not replace. Before finish() or
  // drop(), disarm() ends it; one file at a time.
  void arm(const volatile std::sig_atomic_t* keep_out);
  static void disarm();
  // The step for at_ending_signal.
  static void place_armed();

 private:
  // Fails (kChangedMeanwhile) when PATH names another file than at open().
  FileError unchanged();

  DiskFileSystem disk_;
  std::string path_;    // as the user gave it
  std::string target_;  // the file that is replaced (where a link leads)
  std::unique_ptr<NewFile> replacement_;  // null when written in place
  std::optional<FileInfo> start_;         // what PATH named at the start (none: nothing)
  int fd_ = -1;  // a streamed device's, open from the start
};

}  // namespace qv
