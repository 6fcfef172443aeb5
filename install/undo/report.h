// The JSON report that --report writes, read back for --undo. A report is
// outside input: anything that is not valid JSON, not of the known schema,
// or not a sound record of a run (a name outside the directories of its
// run, a ".." in a path, a run of bytes that does not fit its file) is
// refused with the reason, before anything is looked at on the disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/change_log.h"

namespace qv {

// A report as the undo reads it: the run's places and its files, each
// with its name made into a path (the run's directory and the name).
struct RunReport {
  bool dry_run = false;
  RunPlaces places;
  struct File {
    FileChange change;
    std::string path;         // where the file lies
    std::string backup_path;  // where its backup lies ("" without one)
    bool runs_summarised = false;
    bool owner_known = false;  // the report gives the file's old owner
  };
  std::vector<File> files;

  // The file of the report named NAME, or null.
  const File* find(const std::string& name) const;
};

// Reads TEXT. False, with ERROR saying why ("not valid JSON at byte 12",
// "schema 1 is not one this program reads", ...), when it is refused.
bool parse_report(std::string_view text, RunReport& report, std::string& error);

// The largest report read: more than a run can write.
constexpr std::size_t kMaxReportBytes = std::size_t{1} << 30;

// Reads the report file PATH of FS into TEXT. A file that cannot be read
// is the FileError. A report names the files to write and what to write
// into them, so only one this user or root wrote, and no other user may
// write, is read: any other is REFUSED (the reason; TEXT stays empty).
FileError read_report(FileSystem& fs, const std::string& path, std::string& text, std::string& refused);

}  // namespace qv
