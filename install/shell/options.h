// The installer's command line: the long options taken out wherever they
// stand, the rest left to the old rules as words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

struct CommandLine {
  // The words the old rules read: the other arguments joined and split
  // again at blanks and tabs (the command line knows no quoting).
  std::vector<std::string> words;
  bool dry_run = false;
  bool force = false;
  bool backup = false;
  bool help = false;
  bool version = false;
  std::string report;  // --report FILE ("" when not given)
  std::string record;  // --record FILE
  std::string answers;  // --answers FILE
  std::string undo;     // --undo REPORT
  // -C DIR and --directory=DIR, in their order: entered one after another.
  std::vector<std::string> directories;
  // The directory of a product named by a path (path/to/NAME.INS), entered
  // after them; words[0] is then NAME.INS alone ("" for a path that ends
  // in '/').
  std::string product_dir;
  // --explore: every road through the answers tried in memory, with its
  // bounds (--max-runs N, --max-depth N, --max-seconds S; 0 when not
  // given) and --graph FILE.
  bool explore = false;
  std::uint64_t max_runs = 0;
  std::uint64_t max_depth = 0;
  double max_seconds = 0;
  std::string graph;
  // Set when the command line is wrong: what is wrong with it.
  std::string error;
};

// ARGS without the program name. A long option is --dry-run, --backup,
// --force, --help, --version, --explore, or one with a value: --report
// FILE, --record FILE, --answers FILE, --undo FILE, --directory DIR,
// --graph FILE, --max-runs N, --max-depth N, --max-seconds S (the value the
// next argument, or joined as --report=FILE; a number whole and above 0);
// -C DIR is one too. It is taken out wherever it stands: as an argument of
// its own (FILE then the next argument whole) or as a word of one (FILE the
// next word). "--" alone ends them: what follows
// is words. Any other word beginning with "--", a value missing or not a
// number where one is asked, or --explore with --record, --answers or
// --backup, makes the command line wrong.
CommandLine parse_command_line(const std::vector<std::string>& args);

}  // namespace qv
