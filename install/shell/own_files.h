// The files the user names for the program's own use (--report, --record,
// --answers, --graph) are never the files the run works on: not the INS
// file, not one another, not the product file nor any file the run reads
// or changes. What their names name is told by its identity (device and
// inode), taken before the run and again at its end.
#pragma once

#include <array>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "host/files.h"
#include "shell/options.h"

namespace qv {

class OwnFiles {
 public:
  // The files of CL's options, as their names name them now.
  explicit OwnFiles(const CommandLine& cl);
  OwnFiles(const OwnFiles&) = delete;
  OwnFiles& operator=(const OwnFiles&) = delete;

  // Before the run: whether none of them is the INS file that WORDS name,
  // and no two of them are one file. Told when not.
  bool apart(const std::vector<std::string>& words);

  // Has FILES tell which of them, as they were before the run, become
  // files of the run (read or changed).
  void watch(Files& files);
  // For OPTION's file: set once the file its name named before the run is
  // one the run read or changed; it may be read in a signal handler.
  const volatile std::sig_atomic_t* touched(const char* option) const;

  // At the end: whether OPTION's file, as its name names it now, is one the
  // run read or changed; for the answers, read before the run, also as it
  // was then. Told so, with OUTCOME after it. (A report or record whose
  // name names another file at the end than before the run is not written
  // either: see OutputFile.)
  bool the_runs(const Files& files, const char* option, const char* outcome) const;

 private:
  struct Own {
    const char* option = "";
    std::string name;             // "" when the option is not given
    std::optional<FileInfo> was;  // none: no such file before the run
    bool read_before = false;     // the program read it before the run
    volatile std::sig_atomic_t touched = 0;
  };
  const Own* find(const char* option) const;

  std::array<Own, 4> files_;
};

}  // namespace qv
