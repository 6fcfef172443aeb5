// qvinstall --explore: runs the INS program again and again, in memory,
// giving at each place where it reads the user's input one of the answers
// that place takes (explore/offers.h), and so walks the tree of answers
// depth first. Each run starts from the start-up, in this process, over a
// view of the disk read once (explore/frozen_files.h) with its own overlay
// for what it changes: the runs share nothing but that view and the
// exploration's record, and nothing on disk changes.
//
// The answers of a road already walked are given again up to the place
// where the road branches (the interpreter keeps its calls and menus on the
// C++ stack, so a run can only be taken up again from its start); there the
// run goes on, each new place taking its first answer, until the program
// ends, a bound is met, or it reaches a state met before (explore/state.h):
// from there every answer has been or will be followed once, so a loop back
// to the main menu costs one run, not a tree.
//
// What the runs found is the Exploration: every place of the dialogue with
// the answers given there, every distinct end with the shortest road to it,
// the positions of the INS file that some road ran, and for each file the
// bytes each end leaves in it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "explore/offers.h"
#include "host/answer_file.h"
#include "host/change_log.h"
#include "host/console.h"
#include "host/files.h"

namespace qv {

struct Machine;

struct ExploreLimits {
  std::uint64_t runs = 200000;  // runs of the program, at most
  int depth = 60;               // answers on one road, at most
  double seconds = 30;          // time the exploration may take
  // False: no two roads are taken for one state, so that every road up to
  // the depth is walked as a tree (for holding the merged walk to it).
  bool merge = true;
};

struct ExploreProgress {
  std::uint64_t runs = 0;
  std::uint64_t states = 0;
  std::uint64_t ends = 0;
  double seconds = 0;
};

// One answer of a road: the place, as it was asked, and what was answered;
// the INS file the run had opened first by then (index into
// Exploration::inses, -1 before one is open).
struct RoadStep {
  const Ask* ask = nullptr;
  const Offer* offer = nullptr;
  int ins = -1;
};
using Road = std::vector<RoadStep>;

struct Exploration {
  // Why the exploration stopped before every road was walked (kDone: it
  // did not; kUnsteady: a road did not run the same way twice).
  enum class Stop { kDone, kRuns, kSeconds, kInterrupted, kMemory, kUnsteady };
  Stop stopped = Stop::kDone;
  std::uint64_t runs = 0;
  std::uint64_t states = 0;     // distinct states at places
  std::uint64_t cut = 0;        // roads cut by the depth bound
  std::uint64_t refused = 0;    // answers a place did not take (it read again)
  std::uint64_t answers = 0;    // answers given in all runs, those given again included
  double seconds = 0;
  ExploreLimits limits;

  // A place of the dialogue: a read place of the INS file (or of the
  // start-up), with every item it offered and whether a road chose it.
  struct Item {
    std::uint8_t key = 0;
    std::string text;
    int page = 0;  // of a choice list's entry
    bool chosen = false;
  };
  struct Place {
    Ask::Kind kind = Ask::Kind::kPause;
    std::string file;
    std::int32_t at = -1;
    std::string title;
    std::vector<Item> items;  // of menus and choice lists
  };
  std::vector<Place> places;

  // An end of the program: its own end (status 0, at the token that ended
  // it, or in the start-up), a fatal error (its number and PC; for the
  // endless loop, the place after which the loop began), a failure told
  // ("Cannot write NAME: reason"), any other end with status 1 (the
  // start-up's), or memory running out.
  enum class EndKind { kEnd, kFatal, kFailure, kError, kMemory };
  struct End {
    EndKind kind = EndKind::kEnd;
    int status = 0;
    int error = 0;
    std::int32_t where = -1;
    std::string file;  // the INS file WHERE is in, when it is not ins_name (a nested one)
    std::string message;
    Road road;  // the shortest road that ends so
    // The INS file the run had opened first when it ended (an index into
    // inses; -1: none), which a road whose last answer came before the run
    // opened it does not tell.
    int ins = -1;
  };
  std::vector<End> ends;

  // Every patch a road wrote into a product file: the bytes at a file
  // position, with the shortest road that writes them so.
  struct Write {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
    Road road;
  };
  struct File {
    std::string name;                    // as the change report names it
    std::vector<std::uint8_t> original;  // its bytes on disk
    std::vector<Write> writes;           // by offset, then bytes
  };
  std::vector<File> files;  // by name

  // Every file the runs looked at or read, by device and inode, with the
  // name they asked for it by: the exploration's own output is never one of
  // them.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> seen;

  // The INS files that runs opened first (more than one where the start-up
  // lets the user choose), as their answer files' headers name them.
  std::vector<AnswersFor> inses;

  // The top-level INS file (the first one opened), and which of its
  // positions a road ran a token at.
  std::string ins_name;
  std::vector<std::uint8_t> ins;
  std::vector<bool> reached;

  // The dialogue as a graph: from a place, the answers that lead to another
  // place or to an end (to = index into places or ends); refused answers;
  // answers whose road a bound cut.
  struct Link {
    int from = 0;
    bool to_end = false;
    int to = 0;
    std::vector<std::string> labels;
  };
  std::vector<Link> links;
  struct Refusal {
    int place = 0;
    std::vector<std::string> labels;
  };
  std::vector<Refusal> refusals;

 private:
  friend class Explorer;
  // What the roads point into.
  std::vector<std::unique_ptr<Ask>> asks_;
  std::vector<std::vector<Offer>> offers_;
};

// Explores the program that RUN runs on a machine (the start-up with its
// words), over the files of DISK. PROGRESS is told of the counts now and
// then; STOP, when it returns true, ends the exploration with what was
// found so far (a Ctrl-C).
Exploration explore(FileSystem& disk, const std::function<void(Machine&)>& run, const ExploreLimits& limits,
                    const std::function<void(const ExploreProgress&)>& progress, const std::function<bool()>& stop);

}  // namespace qv
