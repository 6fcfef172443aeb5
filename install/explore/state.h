// The state of a run at a place where it reads the user's input, as a
// digest: two runs with equal digests there go on alike for every answer,
// so the explorer follows the answers from there once.
//
// What decides a run's future lies in three places: the machine (its
// variables, buffers, cursors, flags, the open product file and its
// working copy, the patch list, and where each call running goes back to),
// the files (what the run has changed of them), and the C++ stack, where
// every handler that is running waits: a menu for the end of its body, a
// nested INS file's caller for its file, name and local variables. The
// explorer runs the handlers through a table of its own that notes each
// handler as it starts (Frame), so that the stack is known too; the place
// itself (host/console.h, Ask) tells what its handler holds for the read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "explore/digest.h"
#include "explore/road_files.h"
#include "host/console.h"

namespace qv {

struct Machine;

// A handler that is running: its token's position and byte, the depth it
// runs at (a menu's body, a nested file, runs one deeper); for a nested INS
// file's, a digest of what the caller gets back when it ends (its file, its
// name, its local variables).
struct Frame {
  std::int32_t at = 0;
  std::uint8_t token = 0;
  int depth = 0;
  Digest::Value caller;
};

// The digest of the INS file bytes the machine runs now.
Digest::Value file_digest(const Machine& m);

// The digest of the caller's side of a nested INS file, taken as token 51
// starts (PC just after its byte); FILE the digest of the caller's file.
Digest::Value caller_digest(const Machine& m, const Digest::Value& file);

// The state at place A: the machine, the files, the handlers running (in
// FRAMES, outermost first) and the place. NESTED: whether the machine runs a
// nested INS file (whose bytes then count too; the top-level file is the
// same in every run).
//
// CONTENTS: whether the bytes of the files the run changed count (the
// product file's working copy, the files changed in memory), or only their
// names, sizes and modes. Until the program reads back bytes a run changed,
// bytes that differ only by the order of earlier answers (a shorter setting
// leaving the tail of a longer one chosen before it) decide nothing.
//
// INPUT: whether the input buffer counts. Every token that reads it writes
// it first, but for a patch taking the buffer as it stands
// (variable_patch_reads_input); without one the bytes an earlier answer
// left there decide nothing.
Digest::Value state_digest(const Machine& m, RoadFiles& files, const std::vector<Frame>& frames, bool nested,
                           bool contents, bool input, const Ask& a);

// Everything of the machine and of the handlers running (FRAMES) that
// decides what its tokens do from here on while no key is read and no file
// or patch changes, appended to OUT: a stretch of tokens that comes back to
// the same bytes has to go round again, the same way, until its tokens run
// out. The product file and the patches count by which they are, not by
// their contents.
void loop_state(const Machine& m, const std::vector<Frame>& frames, std::string& out);
// Whether the numeric variables of M are those that the loop state STATE
// begins with: when not, the states differ, and nothing need be made of the
// rest (a loop that counts is told apart at the cost of one comparison).
bool loop_numbers_match(const Machine& m, const std::string& state);

// Whether the patch token whose operands begin at PC takes its bytes from
// the input buffer as it stands (variable format, a kind past the text,
// numeric and counted ones).
bool variable_patch_reads_input(const Machine& m);

// The place alone: everything it tells.
Digest::Value ask_digest(const Ask& a);

}  // namespace qv
