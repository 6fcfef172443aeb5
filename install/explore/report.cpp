/*
 * Turns a finished Exploration into a text report and a JSON document, and supplies the names of
 * places and ends that both use. explore_text() and explore_json() each walk the ends, then ask
 * unreached_tokens(), unchosen() and settings_map() for what was missed and what the roads write,
 * so the two outputs rest on the same findings. road_answers() writes a road as an answer file,
 * while road_keys() gives its raw input. Nothing here changes the Exploration, but Unchosen,
 * FileSettings and Setting values hold pointers into it, so it must outlive them.
 */
#include "explore/report.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "format/ins_walk.h"
#include "format/opcodes.h"
#include "host/answer_file.h"
#include "host/change_log.h"

namespace qv {

namespace {

using Kind = Ask::Kind;

// The text report lists at most this many tokens that no road ran (the
// JSON all of them).
constexpr std::size_t kUnreachedLines = 40;

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::kPause: return "pause";
    case Kind::kMenu: return "menu";
    case Kind::kChoice: return "choice list";
    case Kind::kChoiceConfirm: return "choice confirmation";
    case Kind::kConfirm: return "confirm";
    case Kind::kCorrect: return "correct";
    case Kind::kQuestion: return "question";
    case Kind::kLine: return "line";
    case Kind::kCodeLine: return "code line";
    case Kind::kFileName: return "file name";
    case Kind::kInsFile: return "INS file";
    case Kind::kDrive: return "drive";
    case Kind::kValue: return "value";
  }
  // The switch has no default, so that a compiler can warn when a new kind lacks a name; this line
  // serves a value outside the enumeration.
  return "?";
}

// At least four digits and an h: 300 becomes 012Ch. The JSON output takes the first four
// characters to leave out the h.
std::string hex4(std::int64_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04Xh", static_cast<unsigned>(v));
  return buf;
}

// Eight digits is the least width, not the greatest: an offset beyond 32 bits comes out longer.
std::string hex8(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%08llX", static_cast<unsigned long long>(v));
  return buf;
}

// A value of a setting as hexadecimal digits, two a byte, "--" for a byte
// the road does not write.
std::string value_hex(const std::vector<int>& b) {
  std::string s;
  char buf[4];
  for (const int c : b) {
    // For -1 the digits do not fit and are cut to the buffer, which does no harm because the next
    // line then appends "--" instead.
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(c));
    s += c < 0 ? "--" : buf;
  }
  return s;
}

// The same with the bytes as text: "41 6E 64 \"And\"".
std::string value_text(const std::vector<int>& b) {
  // Builds both columns in one pass. The bytes 41h and -1 give 41 -- in the first and "A." in the
  // second, so an unwritten byte keeps its position in the text.
  std::string hex, text;
  for (const int c : b) {
    const std::string one = value_hex({c});
    hex += (hex.empty() ? "" : " ") + one;
    text += c < 0 ? std::string(".") : readable(std::string(1, static_cast<char>(c)));
  }
  return hex + "  \"" + text + "\"";
}

// The first line of a title, without the blanks around it.
std::string first_line(std::string_view title) {
  std::string_view line = title;
  // A silent menu's title is empty; a titled one may begin with blank lines.
  while (!line.empty()) {
    // Takes the lines in turn until one holds something other than blanks: a title of an empty
    // line followed by "  Setup  " gives "Setup".
    const std::string_view l = line.substr(0, line.find('\n'));
    const std::size_t a = l.find_first_not_of(' ');
    if (a != std::string_view::npos) return std::string(l.substr(a, l.find_last_not_of(' ') + 1 - a));
    // This was the last line, with no line end after it; going on would remove one character more
    // than is left.
    if (l.size() == line.size()) break;
    line.remove_prefix(l.size() + 1);
  }
  return "";
}

// FILE: the place's INS file, when it is not the top-level one. SEP goes
// between the place and its title.
std::string where_name(const std::string& file, std::int32_t at, Kind kind, std::string_view title,
                       std::string_view sep = " ") {
  // A negative position stands for the start-up. The next line then leaves the file out too, even
  // if one was given.
  std::string s = at < 0 ? std::string("start-up") : hex4(at);
  if (at >= 0 && !file.empty()) s = readable(file) + " " + s;
  s += std::string(" ") + kind_name(kind);
  const std::string t = first_line(title);
  if (!t.empty()) s += std::string(sep) + "\"" + readable(t) + "\"";
  return s;
}

// The INS file of place FILE as a name shows it: none for the top-level one.
std::string nested_file(const Exploration& x, const std::string& file) { return file == x.ins_name ? "" : file; }

std::string ask_name(const Exploration& x, const Ask& a) { return where_name(nested_file(x, a.file), a.at, a.kind, a.title); }

// The answer of a step and the item it chose, as a road shows it.
std::string answer_name(const RoadStep& s) { return readable(answer_label(*s.ask, *s.offer)); }

// Joins the labels for people to read. Two different inputs can look alike here, so sorting and
// the JSON keys use road_keys() instead.
std::string road_line(const Road& road) {
  std::string s;
  for (const RoadStep& step : road) s += (s.empty() ? "" : " ") + step.offer->label;
  return s;
}

// S as a JSON string (host/change_log.h).
std::string json(std::string_view s) {
  std::string out;
  json_string(out, std::string(s));
  return out;
}

const char* end_kind_name(Exploration::EndKind k) {
  switch (k) {
    case Exploration::EndKind::kEnd: return "end";
    case Exploration::EndKind::kFatal: return "fatal";
    case Exploration::EndKind::kFailure: return "failure";
    case Exploration::EndKind::kError: return "error";
    case Exploration::EndKind::kMemory: return "memory";
  }
  return "?";
}

std::string stop_text(const Exploration& x) {
  using Stop = Exploration::Stop;
  char buf[160];
  switch (x.stopped) {
    // With roads cut by the depth limit the empty text keeps explore_text() from claiming
    // completeness; it prints its own line about the cut roads.
    case Stop::kDone: return x.cut ? "" : "Every road was walked.";
    case Stop::kRuns:
      std::snprintf(buf, sizeof buf, "Stopped at --max-runs %llu: some roads were not walked.",
                    static_cast<unsigned long long>(x.limits.runs));
      return buf;
    case Stop::kSeconds:
      std::snprintf(buf, sizeof buf, "Stopped at --max-seconds %g: some roads were not walked.", x.limits.seconds);
      return buf;
    case Stop::kInterrupted: return "Stopped by Ctrl-C: some roads were not walked.";
    case Stop::kMemory: return "Stopped: memory ran out, some roads were not walked.";
    case Stop::kUnsteady: return "Stopped: a road did not run the same way twice (did a file change meanwhile?).";
  }
  return "";
}

const char* stop_name(Exploration::Stop s) {
  using Stop = Exploration::Stop;
  switch (s) {
    case Stop::kDone: return "";
    case Stop::kRuns: return "max-runs";
    case Stop::kSeconds: return "max-seconds";
    case Stop::kInterrupted: return "interrupt";
    case Stop::kMemory: return "memory";
    case Stop::kUnsteady: return "unsteady";
  }
  return "";
}

// Whether the exploration walked every road.
bool complete(const Exploration& x) { return x.stopped == Exploration::Stop::kDone && x.cut == 0; }

struct Unchosen {
  const Exploration::Place* place;
  const Exploration::Item* item;
};
// Collects the items of one kind of place that no road chose, in the order of the places. An empty
// result can also mean that there was no place of that kind at all.
std::vector<Unchosen> unchosen(const Exploration& x, Kind kind) {
  std::vector<Unchosen> out;
  for (const Exploration::Place& p : x.places)
    if (p.kind == kind)
      for (const Exploration::Item& item : p.items)
        if (!item.chosen) out.push_back({&p, &item});
  return out;
}

std::string item_name(const Unchosen& u) {
  std::string s;
  // Page 0 means that the item has no page to name. An item B on page 2 with the text ANSI
  // becomes: page 2 B "ANSI".
  if (u.item->page) s += "page " + std::to_string(u.item->page) + " ";
  s += std::string(1, static_cast<char>(u.item->key));
  const std::string t = first_line(u.item->text);
  if (!t.empty()) s += " \"" + readable(t) + "\"";
  return s;
}

}  // namespace

std::string place_name(const Exploration& x, const Exploration::Place& p) {
  return where_name(nested_file(x, p.file), p.at, p.kind, p.title);
}

// Differs from place_name() in the separator alone: the title goes on a second line, which suits
// the label of a graph node.
std::string place_lines(const Exploration& x, const Exploration::Place& p) {
  return where_name(nested_file(x, p.file), p.at, p.kind, p.title, "\n");
}

std::string end_name(const Exploration::End& e) {
  using K = Exploration::EndKind;
  // Built once for the kinds that tell a position: "at 012Ch" for position 300, with the file
  // added when the end carries one.
  std::string at = e.where < 0 ? std::string("in the start-up") : "at " + hex4(e.where);
  if (e.where >= 0 && !e.file.empty()) at += " of " + readable(e.file);
  switch (e.kind) {
    case K::kEnd: return "the program's end " + at;
    case K::kFatal:
      // For error 16 the position is worded as that of the place before the error, not as the spot
      // where it struck.
      if (e.error == 16) return "fatal error 16 (" + e.message + ") after the place " + at;
      return "fatal error " + std::to_string(e.error) + (e.message.empty() ? "" : " (" + e.message + ")") + " " + at;
    case K::kFailure: return "a failure told: " + readable(e.message);
    case K::kError: return "an end with status " + std::to_string(e.status) + " in the start-up";
    case K::kMemory: return "memory ran out";
  }
  return "";
}

// The input exactly as the road gave it, with a line end after each answer that is a whole line.
// settings_map() also orders roads of equal length by this string, so a change here can change
// which road is shown for a value.
std::string road_keys(const Road& road) {
  std::string s;
  for (const RoadStep& step : road) s += step.offer->line ? step.offer->input + "\n" : step.offer->input;
  return s;
}

// Returns the positions of tokens without a mark in x.reached and sets reachable to the count of
// all tokens considered, whatever it held before. A position past the end of x.reached counts as
// not run, so a short or empty vector is no error.
std::vector<std::size_t> unreached_tokens(const Exploration& x, std::size_t& reachable) {
  const std::vector<std::size_t> tokens = decoded_tokens(x.ins);
  reachable = tokens.size();
  std::vector<std::size_t> out;
  for (const std::size_t p : tokens)
    if (p >= x.reached.size() || !x.reached[p]) out.push_back(p);
  return out;
}

std::string road_answers(const Exploration& x, const Road& road, int opened) {
  // The header names the INS file the road's run opened first, as a record
  // of the run does (a road in the start-up alone opens none).
  AnswersFor top;
  // The last step knows best which INS file was open. If it has none, or the road is empty, the
  // caller's opened is used, and a negative index means none.
  const int ins = !road.empty() && road.back().ins >= 0 ? road.back().ins : opened;
  if (ins >= 0 && static_cast<std::size_t>(ins) < x.inses.size()) {
    top = x.inses[static_cast<std::size_t>(ins)];
  } else if (road.empty() && !x.ins_name.empty()) {
    // Without any answer and without an index the header can still be made from the explored file
    // itself.
    top = answers_for(x.ins_name, x.ins);
  }
  std::string s = answers_header(top);
  for (const RoadStep& step : road) {
    const Ask& a = *step.ask;
    std::string_view input = step.offer->input;
    // An entry's <RETURN> is implied, a line's line end too; the empty
    // answer of either is written \r.
    if (!a.takes_key() && !step.offer->line && input.size() > 1 && input.back() == '\r') input.remove_suffix(1);
    std::vector<int> keys;
    // Going through unsigned char keeps bytes from 80h up positive; a plain char could give
    // negative key codes.
    for (const char c : input) keys.push_back(static_cast<unsigned char>(c));
    // An empty line has no key to write, so it is recorded as \r. Thus an entry of A: and <RETURN>
    // is written as A:, and <RETURN> alone as \r.
    if (keys.empty()) keys.push_back('\r');
    // The key is passed on where the place reads a single key, so that the comment can depend on
    // it; -1 tells place_comment() that there is none.
    s += answer_line(answer_text(keys), place_comment(a, a.takes_key() ? keys.front() : -1, top.ins));
  }
  return s;
}

// Works file by file in three passes: gather the values written to each byte, find the stretches
// where roads disagree, then list what each write puts there. Take writes of 1 2 and 1 3 at offset
// 10 and of 4 at offset 12. Bytes 10 to 12 form one patched run, but the one setting is offset 10
// with size 2, having the values 1 2 and 1 3; byte 12 gets the same value from all who write it
// and is no setting.
std::vector<FileSettings> settings_map(const Exploration& x) {
  std::vector<FileSettings> out;
  for (const Exploration::File& f : x.files) {
    FileSettings fs;
    fs.file = &f;
    // Every byte some road writes, with the values written there.
    std::map<std::uint64_t, std::vector<std::uint8_t>> written;
    for (const Exploration::Write& w : f.writes)
      for (std::size_t i = 0; i < w.bytes.size(); ++i) {
        // Each byte collects its distinct values, so a list longer than one means that two writes
        // disagree there.
        auto& values = written[w.offset + i];
        if (std::find(values.begin(), values.end(), w.bytes[i]) == values.end()) values.push_back(w.bytes[i]);
      }
    for (const auto& [offset, values] : written) {
      // The map runs in order of offsets, so it is enough to look at the last run: one at 10 with
      // size 2 grows when offset 12 comes, and offset 13 starts a new one.
      if (!fs.patched.empty() && fs.patched.back().first + fs.patched.back().second == offset)
        ++fs.patched.back().second;
      else
        fs.patched.push_back({offset, 1});
    }
    // A place is a stretch that writes overlap one another in, where two of
    // them put different bytes on one byte.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // offset, end
    for (const Exploration::Write& w : f.writes)
      if (!w.bytes.empty()) spans.push_back({w.offset, w.offset + w.bytes.size()});
    // Sorted by start, a span can overlap no stretch but the last one, which lets the loop below
    // merge in a single pass.
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> places;
    for (const auto& sp : spans) {
      // The strict comparison keeps neighbours apart: 10 to 12 and 12 to 13 merely touch, while 10
      // to 12 and 11 to 14 become 10 to 14. The larger end is taken because a span may lie wholly
      // inside the stretch before it.
      if (!places.empty() && sp.first < places.back().second)
        places.back().second = std::max(places.back().second, sp.second);
      else
        places.push_back(sp);
    }
    for (const auto& [from, to] : places) {
      bool differ = false;
      // Walks just the written bytes from the start of the stretch to its end and stops at the
      // first one with two values.
      for (auto it = written.lower_bound(from); it != written.end() && it->first < to && !differ; ++it)
        differ = it->second.size() > 1;
      if (differ) fs.settings.push_back({from, to - from, {}});
    }
    // Each place's values: what each write puts there, the shortest road
    // first.
    std::vector<const Exploration::Write*> writes;
    // Pointers are sorted instead of the writes, which leaves the exploration's own order as it is
    // and lets a value point to its road.
    for (const Exploration::Write& w : f.writes) writes.push_back(&w);
    // Roads as long come in the order of their answers.
    std::stable_sort(writes.begin(), writes.end(), [](auto* a, auto* b) {
      if (a->road.size() != b->road.size()) return a->road.size() < b->road.size();
      return road_keys(a->road) < road_keys(b->road);
    });
    for (Setting& s : fs.settings) {
      for (const Exploration::Write* w : writes) {
        // Starts as all -1, so a write that covers part of the setting leaves the other bytes
        // marked as not written.
        std::vector<int> bytes(static_cast<std::size_t>(s.size), -1);
        bool wrote = false, original = true;
        for (std::size_t i = 0; i < w->bytes.size(); ++i) {
          const std::uint64_t at = w->offset + i;
          // A write may lie in another stretch altogether; then nothing is copied, wrote stays
          // false and no value is added.
          if (at < s.offset || at >= s.offset + s.size) continue;
          bytes[static_cast<std::size_t>(at - s.offset)] = w->bytes[i];
          wrote = true;
          // Stays true while every byte copied equals the file's own. A byte past the end of the
          // original makes it false, as the file had nothing there.
          original = original && at < f.original.size() && f.original[static_cast<std::size_t>(at)] == w->bytes[i];
        }
        auto same = [&](const Setting::Value& v) { return v.bytes == bytes; };
        // Equal values are listed once, and since the shortest roads come first, the one kept is
        // the shortest that leads there. Bytes of -1 take part in the comparison, so a partial
        // write counts as a value of its own.
        if (wrote && std::none_of(s.values.begin(), s.values.end(), same)) s.values.push_back({bytes, original, &w->road});
      }
    }
    out.push_back(std::move(fs));
  }
  return out;
}

// Builds the report from top to bottom: the counts, why it stopped, the ends with their answers,
// what was not reached or not taken, and the settings map last.
std::string explore_text(const Exploration& x) {
  std::string s;
  char buf[256];
  std::snprintf(buf, sizeof buf, "Explored %s: %zu end%s, %llu run%s of the program, %llu state%s, %.2f s.\n",
                x.ins_name.empty() ? "the start-up" : readable(x.ins_name).c_str(), x.ends.size(),
                x.ends.size() == 1 ? "" : "s", static_cast<unsigned long long>(x.runs), x.runs == 1 ? "" : "s",
                static_cast<unsigned long long>(x.states), x.states == 1 ? "" : "s", x.seconds);
  s += buf;
  const std::string stop = stop_text(x);
  // An empty text means there is nothing to say, and then no blank line is left either.
  if (!stop.empty()) s += stop + "\n";
  if (x.cut) {
    std::snprintf(buf, sizeof buf, "%llu %s cut at --max-depth %d: what lies beyond was not walked.\n",
                  static_cast<unsigned long long>(x.cut), x.cut == 1 ? "road was" : "roads were", x.limits.depth);
    s += buf;
  }

  for (std::size_t i = 0; i < x.ends.size(); ++i) {
    const Exploration::End& e = x.ends[i];
    std::snprintf(buf, sizeof buf, "\n%zu. %s, exit status %d, by %zu answer%s:\n", i + 1, end_name(e).c_str(), e.status,
                  e.road.size(), e.road.size() == 1 ? "" : "s");
    s += buf;
    const std::string answers = road_answers(x, e.road, e.ins);
    for (std::size_t from = 0; from < answers.size();) {
      // The answer file comes as one string; it is split at its line ends to indent each line
      // under its end.
      const std::size_t end = answers.find('\n', from);
      s += "     " + answers.substr(from, end - from) + "\n";
      from = end + 1;
    }
  }

  std::size_t reachable = 0;
  const std::vector<std::size_t> unreached = unreached_tokens(x, reachable);
  if (unreached.empty()) {
    std::snprintf(buf, sizeof buf, "\nEvery token of the %zu that the walk of the INS file reaches was run.\n", reachable);
    s += buf;
  } else {
    std::snprintf(buf, sizeof buf, "\nTokens that no road ran (%zu of the %zu that the walk of the INS file reaches):\n",
                  unreached.size(), reachable);
    s += buf;
    for (std::size_t i = 0; i < unreached.size() && i < kUnreachedLines; ++i)
      s += "  " + hex4(static_cast<std::int64_t>(unreached[i])) + " " + opcode(x.ins[unreached[i]]).mnemonic + "\n";
    // With 43 unreached tokens the loop lists 40 and this line tells of 3 more.
    if (unreached.size() > kUnreachedLines)
      s += "  ... and " + std::to_string(unreached.size() - kUnreachedLines) + " more\n";
  }
  const auto items = unchosen(x, Kind::kMenu);
  const auto entries = unchosen(x, Kind::kChoice);
  s += items.empty() ? "Every menu item was chosen.\n" : "Menu items never chosen:\n";
  for (const Unchosen& u : items) s += "  " + place_name(x, *u.place) + ": " + item_name(u) + "\n";
  s += entries.empty() ? "Every choice list entry was chosen.\n" : "Choice list entries never chosen:\n";
  for (const Unchosen& u : entries) s += "  " + place_name(x, *u.place) + ": " + item_name(u) + "\n";
  if (!x.refusals.empty()) s += "Answers a place did not take (it asked again):\n";
  for (const Exploration::Refusal& r : x.refusals) {
    // A refusal holds its place as an index into x.places, so that vector must keep the order it
    // had when the refusals were recorded.
    s += "  " + place_name(x, x.places[static_cast<std::size_t>(r.place)]) + ":";
    for (const std::string& l : r.labels) s += " " + l;
    s += "\n";
  }

  const std::vector<FileSettings> map = settings_map(x);
  s += map.empty() ? "\nNo road writes a patch.\n" : "\nThe patches the roads write (the settings map):\n";
  for (const FileSettings& fs : map) {
    std::uint64_t bytes = 0;
    for (const auto& p : fs.patched) bytes += p.second;
    std::snprintf(buf, sizeof buf, "%s: %llu byte%s written by some road", readable(fs.file->name).c_str(),
                  static_cast<unsigned long long>(bytes), bytes == 1 ? "" : "s");
    s += buf;
    std::string at;
    for (const auto& [offset, size] : fs.patched)
      at += (at.empty() ? "" : ", ") + hex8(offset) + (size > 1 ? "-" + hex8(offset + size - 1) : "");
    s += at.empty() ? "\n" : " (" + at + ")\n";
    for (const Setting& st : fs.settings) {
      std::snprintf(buf, sizeof buf, "  %s-%s (%llu byte%s), %zu values:\n", hex8(st.offset).c_str(),
                    hex8(st.offset + st.size - 1).c_str(), static_cast<unsigned long long>(st.size),
                    st.size == 1 ? "" : "s", st.values.size());
      s += buf;
      for (const Setting::Value& v : st.values)
        s += "    " + value_text(v.bytes) + (v.original ? " (as it was)" : "") + " by: " + road_line(*v.road) + "\n";
    }
  }
  return s;
}

// The document is put together by hand: separators go before each element but the first, and free
// text passes through json() for its quotes and escapes. The order of the members follows the
// order of the statements.
std::string explore_json(const Exploration& x) {
  std::string s = "{\n";
  char buf[256];
  s += "  \"explored\": " + json(x.ins_name) + ",\n";
  s += std::string("  \"complete\": ") + (complete(x) ? "true" : "false") + ",\n";
  // null says that no limit or interruption ended the walk. Roads cut by depth do not show here,
  // so "complete" can be false beside a null.
  s += "  \"stopped_by\": " + (x.stopped == Exploration::Stop::kDone ? std::string("null") : json(stop_name(x.stopped))) + ",\n";
  std::snprintf(buf, sizeof buf,
                "  \"runs\": %llu,\n  \"states\": %llu,\n  \"cut_by_depth\": %llu,\n  \"refused_answers\": %llu,\n"
                "  \"answers\": %llu,\n  \"seconds\": %.3f,\n  \"limits\": {\"max_runs\": %llu, \"max_depth\": %d, \"max_seconds\": %g},\n",
                static_cast<unsigned long long>(x.runs), static_cast<unsigned long long>(x.states),
                static_cast<unsigned long long>(x.cut), static_cast<unsigned long long>(x.refused),
                static_cast<unsigned long long>(x.answers), x.seconds,
                static_cast<unsigned long long>(x.limits.runs), x.limits.depth, x.limits.seconds);
  s += buf;
  s += "  \"ends\": [";
  for (std::size_t i = 0; i < x.ends.size(); ++i) {
    const Exploration::End& e = x.ends[i];
    s += i ? ",\n" : "\n";
    s += "    {\"kind\": " + json(end_kind_name(e.kind)) + ", \"status\": " + std::to_string(e.status);
    if (e.kind == Exploration::EndKind::kFatal) s += ", \"error\": " + std::to_string(e.error);
    if (!e.message.empty()) s += ", \"message\": " + json(e.message);
    // The position is left out for an end in the start-up, where it is negative.
    if (e.where >= 0) s += ", \"position\": " + json(hex4(e.where).substr(0, 4));
    if (e.where >= 0 && !e.file.empty()) s += ", \"file\": " + json(e.file);
    s += ", \"description\": " + json(end_name(e));
    s += ", \"keys\": " + json(road_keys(e.road)) + ", \"answers\": " + json(road_answers(x, e.road, e.ins)) +
         ", \"road\": [";
    for (std::size_t k = 0; k < e.road.size(); ++k) {
      const RoadStep& step = e.road[k];
      s += k ? ", " : "";
      s += "{\"place\": " + json(ask_name(x, *step.ask)) + ", \"answer\": " + json(answer_name(step)) +
           "}";
    }
    s += "]}";
  }
  // With no ends the bracket closes on the line that opened it; otherwise it goes on a line of its
  // own.
  s += x.ends.empty() ? "],\n" : "\n  ],\n";
  // Writes one array under the given name, with a comma after it, so another member has to follow
  // each call.
  auto unchosen_json = [&](const char* name, Kind kind) {
    const auto list = unchosen(x, kind);
    s += std::string("  \"") + name + "\": [";
    for (std::size_t i = 0; i < list.size(); ++i) {
      s += i ? ", " : "";
      s += "{\"place\": " + json(place_name(x, *list[i].place)) + ", \"key\": " +
           json(std::string(1, static_cast<char>(list[i].item->key))) + ", \"text\": " +
           json(list[i].item->text);
      // Page 0 is no page, and the member is then missing instead of being 0.
      if (list[i].item->page) s += ", \"page\": " + std::to_string(list[i].item->page);
      s += "}";
    }
    s += "],\n";
  };
  std::size_t reachable = 0;
  const std::vector<std::size_t> unreached = unreached_tokens(x, reachable);
  s += "  \"reachable_tokens\": " + std::to_string(reachable) + ",\n  \"unreached\": [";
  for (std::size_t i = 0; i < unreached.size(); ++i)
    s += std::string(i ? ", " : "") + "{\"position\": " + json(hex4(static_cast<std::int64_t>(unreached[i])).substr(0, 4)) +
         ", \"token\": " + json(opcode(x.ins[unreached[i]]).mnemonic) + "}";
  s += "],\n";
  unchosen_json("items_never_chosen", Kind::kMenu);
  unchosen_json("entries_never_chosen", Kind::kChoice);
  s += "  \"refused\": [";
  for (std::size_t i = 0; i < x.refusals.size(); ++i) {
    s += i ? ", " : "";
    s += "{\"place\": " + json(place_name(x, x.places[static_cast<std::size_t>(x.refusals[i].place)])) +
         ", \"answers\": [";
    for (std::size_t k = 0; k < x.refusals[i].labels.size(); ++k)
      s += (k ? ", " : "") + json(x.refusals[i].labels[k]);
    s += "]}";
  }
  s += "],\n  \"files\": [";
  const std::vector<FileSettings> map = settings_map(x);
  for (std::size_t i = 0; i < map.size(); ++i) {
    const FileSettings& fs = map[i];
    s += i ? ",\n" : "\n";
    s += "    {\"name\": " + json(fs.file->name) + ", \"patched\": [";
    for (std::size_t k = 0; k < fs.patched.size(); ++k)
      s += std::string(k ? ", " : "") + "{\"offset\": " + json(hex8(fs.patched[k].first)) +
           ", \"size\": " + std::to_string(fs.patched[k].second) + "}";
    s += "], \"settings\": [";
    for (std::size_t k = 0; k < fs.settings.size(); ++k) {
      const Setting& st = fs.settings[k];
      s += std::string(k ? ", " : "") + "{\"offset\": " + json(hex8(st.offset)) +
           ", \"size\": " + std::to_string(st.size) + ", \"values\": [";
      for (std::size_t v = 0; v < st.values.size(); ++v)
        s += std::string(v ? ", " : "") + "{\"bytes\": " + json(value_hex(st.values[v].bytes)) +
             ", \"original\": " + (st.values[v].original ? "true" : "false") +
             ", \"keys\": " + json(road_keys(*st.values[v].road)) + "}";
      s += "]}";
    }
    s += "]}";
  }
  // The list of files is the last member, so unlike the arrays before it this one closes without a
  // comma.
  s += map.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return s;
}

}  // namespace qv
