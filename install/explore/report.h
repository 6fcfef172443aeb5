// What an exploration found, for people and for programs: the text report
// (standard output), the same as JSON (--report FILE), and the dialogue as a
// Graphviz graph (--graph FILE).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "explore/explorer.h"

namespace qv {

std::string explore_text(const Exploration& x);
std::string explore_json(const Exploration& x);
std::string explore_dot(const Exploration& x);

// The keys of ROAD as a pipe gives them: keys as they stand, each line and
// its line feed. `qvinstall PRODUCT < FILE` with these runs the road.
std::string road_keys(const Road& road);

// ROAD as an answer file (host/answer_file.h) for the INS file explored:
// `qvinstall --answers FILE PRODUCT` runs it. OPENED is the INS file the
// road's run opened first (an index into x.inses) where its last answer
// came before it opened one (an end's ins).
std::string road_answers(const Exploration& x, const Road& road, int opened = -1);

// What the settings map says of one file: the bytes some road patches, and
// the places where roads write different bytes over the same byte, with
// every value written there and the shortest road that writes it.
struct Setting {
  std::uint64_t offset = 0, size = 0;
  struct Value {
    std::vector<int> bytes;  // over the place; -1 where this road writes nothing
    bool original = false;   // what the file holds there already
    const Road* road = nullptr;
  };
  std::vector<Value> values;
};
struct FileSettings {
  const Exploration::File* file = nullptr;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> patched;  // offset and size of each run of bytes
  std::vector<Setting> settings;
};
std::vector<FileSettings> settings_map(const Exploration& x);

// The token positions of the INS file explored that the path walk of the
// INS format reaches (format/ins_walk.h: what inscheck checks and insdis
// lists) and no road ran, in order; REACHABLE learns how many the walk
// reaches.
std::vector<std::size_t> unreached_tokens(const Exploration& x, std::size_t& reachable);

// How an end is named: "the program's end at 00B1h", "fatal error 10 (Bad
// token getitem) at 0123h", ...
std::string end_name(const Exploration::End& e);

// A place: "0123h menu" and its title's first line (after the name of its
// INS file when that is not the top-level one).
std::string place_name(const Exploration& x, const Exploration::Place& p);
// The same on two lines: the position and kind, then the title's first line.
std::string place_lines(const Exploration& x, const Exploration::Place& p);

}  // namespace qv
