/*
 * Reads a JSON report of a run's file changes back into a RunReport and refuses one that is
 * malformed or contradicts itself. read_report fetches the text once the opened file's owner, mode
 * and size pass; parse_report has Parser build a tree of Json values and then turns that tree into
 * typed fields. Parser signals trouble by returning false with a reason kept aside, while the
 * field helpers throw Refusal, which parse_report catches and hands back as its error text. The
 * run's directories must be filled in before its files, because the names in a file entry are
 * checked against them.
 */
#include "undo/report.h"

#include <algorithm>
#include <memory>
#include <cstdint>
#include <optional>
#include <utility>

#include "host/keys.h"

namespace qv {

namespace {

// ---- JSON ----

// A JSON value: what a report holds. Numbers are whole and not negative.
struct Json {
  // Declared here and defined below, since a Member holds a Json by value and so needs the
  // finished type; the vector of members can be declared before that.
  struct Member;
  // Says which of the fields below counts; the others keep their defaults. An empty string and a
  // missing one thus differ by type, not by text.
  enum Type { kNull, kBool, kNumber, kString, kArray, kObject } type = kNull;
  bool flag = false;
  std::uint64_t number = 0;
  std::string text;
  std::vector<Json> items;
  std::vector<Member> members;

  // The pointer points into this value's own members and lasts as long as they are neither changed
  // nor destroyed. Null means that the key is absent, which includes a value that is no object.
  const Json* get(std::string_view key) const;
};

struct Json::Member {
  std::string key;
  Json value;
};

const Json* Json::get(std::string_view key) const {
  // Members stay in the order of the text and duplicates are kept, so for a repeated key the first
  // one answers.
  for (const Member& m : members)
    if (m.key == key) return &m.value;
  return nullptr;
}

// Nesting deeper than a report's is refused before it can exhaust the stack.
constexpr int kMaxDepth = 16;

// Recursive descent over one text with a single cursor, at_. A function that succeeds leaves the
// cursor just past what it read; after a failure the cursor stays near the trouble, and parse puts
// it into the message. The text is viewed, not copied, and must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  bool parse(Json& out, std::string& error) {
    if (!value(out, 0)) {
      error = "not valid JSON at byte " + std::to_string(at_) + ": " + why_;
      return false;
    }
    space();
    // A whole value followed by anything but blanks is refused, so two reports joined together do
    // not pass as the first one.
    if (at_ != s_.size()) {
      error = "not valid JSON at byte " + std::to_string(at_) + ": text after the report";
      return false;
    }
    return true;
  }

 private:
  // Returns false so that a caller can note the reason and fail in one statement. The pointer is
  // kept as it is, which is why reasons are string literals.
  bool fail(const char* why) {
    why_ = why;
    return false;
  }
  void space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }
  // Skips blanks even when C does not follow; on false the cursor therefore stands at the next
  // character that is not blank, where the caller may try another one.
  bool take(char c) {
    space();
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    if (s_.substr(at_, w.size()) != w) return fail("an unknown word");
    at_ += w.size();
    return true;
  }

  // Picks the reader by the first character alone. DEPTH is 0 for the outermost value and grows by
  // one for each array or object around a value, so a value at depth 16 is read and one at 17 is
  // refused. A minus sign starts no value here.
  bool value(Json& v, int depth) {
    if (depth > kMaxDepth) return fail("nested too deep");
    space();
    if (at_ >= s_.size()) return fail("the text ends");
    const char c = s_[at_];
    if (c == '{') return object(v, depth);
    if (c == '[') return array(v, depth);
    if (c == '"') {
      v.type = Json::kString;
      return string(v.text);
    }
    if (c >= '0' && c <= '9') return number(v);
    if (c == 't' || c == 'f') {
      v.type = Json::kBool;
      v.flag = c == 't';
      // Checks just the letters of the word: in "truex" the x is left for the caller, which finds
      // no comma or closing bracket there and fails.
      return word(v.flag ? "true" : "false");
    }
    if (c == 'n') {
      v.type = Json::kNull;
      return word("null");
    }
    return fail("no value here");
  }

  bool number(Json& v) {
    v.type = Json::kNumber;
    std::uint64_t n = 0;
    const std::size_t start = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') {
      const unsigned d = static_cast<unsigned>(s_[at_++] - '0');
      // Tested before multiplying, as the product could wrap. With n = 1844674407370955161 a next
      // digit 5 gives exactly UINT64_MAX and passes; for 6 the bound drops to 1844674407370955160
      // and the number is refused.
      if (n > (UINT64_MAX - d) / 10) return fail("a number too big");
      n = n * 10 + d;
    }
    // A lone 0 is one digit long and passes; 007 is refused.
    if (at_ - start > 1 && s_[start] == '0') return fail("a number with a leading 0");
    if (at_ < s_.size() && (s_[at_] == '.' || s_[at_] == 'e' || s_[at_] == 'E')) return fail("a number that is not whole");
    v.number = n;
    return true;
  }

  // A string; a \u escape must stand for a byte (0000-00FF), as the report
  // writes a name's bytes.
  bool string(std::string& out) {
    // Callers have already seen the quote at the cursor, so it is skipped without a test.
    ++at_;  // the opening quote
    for (;;) {
      if (at_ >= s_.size()) return fail("a string that does not end");
      const char c = s_[at_++];
      if (c == '"') return true;
      // The cast matters where char is signed: bytes from 80h up would otherwise be negative and
      // be taken for control bytes.
      if (static_cast<unsigned char>(c) < 0x20) return fail("a control byte in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= s_.size()) return fail("a string that does not end");
      const char e = s_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned u = 0;
          for (int i = 0; i < 4; ++i) {
            const int d = at_ < s_.size() ? hex_digit(s_[at_]) : -1;
            if (d < 0) return fail("a \\u escape without four hexadecimal digits");
            u = u << 4 | static_cast<unsigned>(d);
            ++at_;
          }
          if (u > 0xFF) return fail("a \\u escape that is no byte");
          out += static_cast<char>(u);
          break;
        }
        default: return fail("an unknown escape");
      }
    }
  }

  bool array(Json& v, int depth) {
    v.type = Json::kArray;
    ++at_;
    // The empty array is settled before the loop; within the loop a comma must be followed by
    // another value, so a trailing comma is refused.
    if (take(']')) return true;
    for (;;) {
      v.items.emplace_back();
      // The item is parsed in its place in the vector. The reference stays good because the nested
      // call adds to the item's own vectors and not to this one.
      if (!value(v.items.back(), depth + 1)) return false;
      if (take(']')) return true;
      if (!take(',')) return fail("no , or ] after an item");
    }
  }

  bool object(Json& v, int depth) {
    v.type = Json::kObject;
    ++at_;
    if (take('}')) return true;
    for (;;) {
      space();
      if (at_ >= s_.size() || s_[at_] != '"') return fail("no name of a member");
      std::string key;
      if (!string(key)) return false;
      if (!take(':')) return fail("no : after a member's name");
      // The member is added before its value is read, so that the value too is parsed in place.
      v.members.push_back({std::move(key), Json{}});
      if (!value(v.members.back().value, depth + 1)) return false;
      if (take('}')) return true;
      if (!take(',')) return fail("no , or } after a member");
    }
  }

  std::string_view s_;
  std::size_t at_ = 0;
  const char* why_ = "";
};

// ---- the report's fields ----

// What is wrong with a field, for the refusal.
struct Refusal {
  // Thrown by the helpers below and caught in parse_report; one that is called outside that try
  // block would let it escape.
  std::string why;
};

// For fields a report must have: absence and a wrong type are both refused, so callers use the
// result without a check. The reference points into the parsed tree.
const Json& member(const Json& o, std::string_view key, Json::Type type) {
  const Json* v = o.get(key);
  if (!v) throw Refusal{"no \"" + std::string(key) + "\""};
  if (v->type != type) throw Refusal{"\"" + std::string(key) + "\" is not of its kind"};
  return *v;
}

// Null stands for an absent field; one that is present with the wrong type is still refused, not
// ignored.
const Json* optional_member(const Json& o, std::string_view key, Json::Type type) {
  const Json* v = o.get(key);
  if (v && v->type != type) throw Refusal{"\"" + std::string(key) + "\" is not of its kind"};
  return v;
}

// MAX_DIGITS bounds the value as well as the text: up to 16 digits fit the 64 bits, and callers
// that pass 8 or 2 can narrow the result without loss. "1f" gives 1, then 1 * 16 + 15 = 31. WHAT
// opens the refusal's text.
std::uint64_t hex_number(const std::string& s, std::size_t max_digits, const char* what) {
  if (s.empty() || s.size() > max_digits) throw Refusal{std::string(what) + " \"" + s + "\" is no hexadecimal number"};
  std::uint64_t n = 0;
  for (char c : s) {
    const int d = hex_digit(c);
    if (d < 0) throw Refusal{std::string(what) + " \"" + s + "\" is no hexadecimal number"};
    n = n << 4 | static_cast<unsigned>(d);
  }
  return n;
}

// Five digits leave room for a leading 0. "0644" gives 6 * 64 + 4 * 8 + 4 = 420, while "10000" is
// short enough but gives 4096, above 07777, and is refused.
unsigned octal_mode(const std::string& s) {
  if (s.empty() || s.size() > 5) throw Refusal{"mode \"" + s + "\" is no mode"};
  unsigned m = 0;
  for (char c : s) {
    if (c < '0' || c > '7') throw Refusal{"mode \"" + s + "\" is no mode"};
    m = m << 3 | static_cast<unsigned>(c - '0');
  }
  if (m > 07777) throw Refusal{"mode \"" + s + "\" is no mode"};
  return m;
}

// Two digits make a byte, so "0aff" gives 0Ah and FFh. An empty string gives no bytes, which is
// how a run that has bytes on one side alone is written.
std::vector<std::uint8_t> hex_bytes(const std::string& s) {
  if (s.size() % 2) throw Refusal{"a run's bytes are not whole bytes"};
  std::vector<std::uint8_t> b;
  b.reserve(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2)
    b.push_back(static_cast<std::uint8_t>(hex_number(s.substr(i, 2), 2, "a run's byte")));
  return b;
}

// A path the run could have reached: no "..", no empty part but a leading
// '/', no NUL.
bool clean(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos || path.back() == '/') return false;
  std::size_t start = path[0] == '/' ? 1 : 0;
  // END is the next slash or the end of the path. For "/a/b" the parts are "a" (1 to 2) and "b" (3
  // to 4); START then becomes 5, past the size of 4, and the loop ends.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part(path.data() + start, end - start);
    if (part.empty() || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// NAME as a path among the run's PLACES; refused outside them.
std::string place(const RunPlaces& places, const std::string& name) {
  if (!clean(name)) throw Refusal{"\"" + name + "\" is no name the run could give"};
  // A relative name is taken from the run's own directory, not from the one this program was
  // started in.
  const std::string path = name[0] == '/' ? name : places.directory + "/" + name;
  const std::string dir = dir_of(path);
  // The directory must equal a listed one as text; lying below a listed directory is not enough.
  if (std::find(places.directories.begin(), places.directories.end(), dir) == places.directories.end())
    throw Refusal{name + " lies outside the directories of the run"};
  return path;
}

// A user or group number: (uid_t)-1 is none, it says "leave as it is".
std::uint32_t owner_id(std::uint64_t n) {
  // The bound also turns away anything wider than 32 bits, so the cast keeps the number whole.
  if (n >= 0xFFFFFFFFu) throw Refusal{"owner " + std::to_string(n) + " is no user or group"};
  return static_cast<std::uint32_t>(n);
}

// Whether BACKUP is named as the run names the backups of NAME: NAME.orig,
// then NAME.orig.1, NAME.orig.2, ...
bool backup_name(const std::string& name, const std::string& backup) {
  const std::string stem = name + ".orig";
  if (backup.compare(0, stem.size(), stem) != 0) return false;
  if (backup.size() == stem.size()) return true;
  // The size test demands at least one digit after the dot, since the search for a character that
  // is no digit finds none in an empty rest.
  return backup.size() > stem.size() + 1 && backup[stem.size()] == '.' &&
         backup.find_first_not_of("0123456789", stem.size() + 1) == std::string::npos;
}

// Goes through the values and compares with undo_word, so the words are spelled in one place; a
// new way to undo must be added to this list or its word is refused.
FileChange::Undo undo_of(const std::string& word) {
  for (FileChange::Undo u :
       {FileChange::kCannot, FileChange::kFromRuns, FileChange::kFromBackup, FileChange::kFromRenamed, FileChange::kRemove})
    if (word == undo_word(u)) return u;
  throw Refusal{"undo \"" + word + "\" is no way to undo"};
}

FileChange::Kind kind_of(const std::string& word) {
  for (FileChange::Kind k : {FileChange::kCreated, FileChange::kChanged, FileChange::kDeleted})
    if (word == kind_word(k)) return k;
  throw Refusal{"change \"" + word + "\" is no change"};
}

// Builds one file entry, checking each claim against those read before it: the kind and the links
// decide which sizes are required, the sizes bound the runs, and the way to undo is matched last
// with what it needs.
RunReport::File file_of(const Json& f, const RunPlaces& places) {
  RunReport::File out;
  FileChange& c = out.change;
  c.name = member(f, "name", Json::kString).text;
  out.path = place(places, c.name);
  c.kind = kind_of(member(f, "change", Json::kString).text);
  c.undo = undo_of(member(f, "undo", Json::kString).text);
  // A side that is a symbolic link has its target instead of a size.
  for (auto [key, field] : {std::pair<const char*, std::string*>{"old_link", &c.old_link}, {"new_link", &c.new_link}})
    if (const Json* v = optional_member(f, key, Json::kString)) *field = v->text;
  if ((!c.old_link.empty() || !c.new_link.empty()) && c.undo != FileChange::kCannot)
    throw Refusal{c.name + ": a symbolic link, yet a way to undo it"};
  // A created file has no old side and a deleted one no new side; a side that is a link has no
  // size to ask for either.
  const bool old_side = c.kind != FileChange::kCreated && c.old_link.empty();
  const bool new_side = c.kind != FileChange::kDeleted && c.new_link.empty();
  // A file whose bytes could not be read has neither sizes nor checksums,
  // and cannot be undone.
  c.bytes_known = f.get("old_size") || f.get("new_size");
  if (!c.bytes_known && c.undo != FileChange::kCannot) throw Refusal{c.name + ": no sizes, yet a way to undo it"};
  if (c.bytes_known && old_side) {
    c.old_size = member(f, "old_size", Json::kNumber).number;
    c.old_mode = octal_mode(member(f, "old_mode", Json::kString).text);
    c.old_crc = static_cast<std::uint32_t>(hex_number(member(f, "old_crc32", Json::kString).text, 8, "a checksum"));
    // A report that names no owner (as the first of this form did not) is
    // undone but for the owner.
    if (f.get("old_uid") || f.get("old_gid")) {
      // Either number brings both into demand; a user without a group is refused.
      c.old_uid = owner_id(member(f, "old_uid", Json::kNumber).number);
      c.old_gid = owner_id(member(f, "old_gid", Json::kNumber).number);
      out.owner_known = true;
    }
  }
  if (c.bytes_known && new_side) {
    c.new_size = member(f, "new_size", Json::kNumber).number;
    c.new_mode = octal_mode(member(f, "new_mode", Json::kString).text);
    c.new_crc = static_cast<std::uint32_t>(hex_number(member(f, "new_crc32", Json::kString).text, 8, "a checksum"));
  }
  for (auto [key, field] : {std::pair<const char*, std::string*>{"copied_from", &c.copied_from},
                            {"renamed_from", &c.renamed_from},
                            {"renamed_to", &c.renamed_to},
                            {"backup", &c.backup}}) {
    if (const Json* v = optional_member(f, key, Json::kString)) {
      *field = v->text;
      // Called for its refusal alone; the field keeps the name as the report spells it, and the
      // path is dropped.
      place(places, v->text);
    }
  }
  if (!c.backup.empty()) {
    if (!backup_name(c.name, c.backup)) throw Refusal{c.name + ": its backup " + c.backup + " is not named as one of its backups"};
    out.backup_path = place(places, c.backup);
  }
  if (const Json* runs = optional_member(f, "runs", Json::kArray)) {
    // The mere presence of the list is refused for such a file, even when it is empty.
    if (c.kind != FileChange::kChanged || !c.bytes_known) throw Refusal{c.name + ": runs of a file that was not changed"};
    std::uint64_t end = 0;
    for (const Json& r : runs->items) {
      if (r.type != Json::kObject) throw Refusal{c.name + ": a run that is no object"};
      ByteRun run;
      run.offset = hex_number(member(r, "offset", Json::kString).text, 16, "an offset");
      run.old_bytes = hex_bytes(member(r, "old", Json::kString).text);
      run.new_bytes = hex_bytes(member(r, "new", Json::kString).text);
      // In order, apart, and within the file on either side.
      if (run.offset < end || (run.old_bytes.empty() && run.new_bytes.empty()) ||
          run.old_bytes.size() > c.old_size || run.offset > c.old_size - run.old_bytes.size() ||
          run.new_bytes.size() > c.new_size || run.offset > c.new_size - run.new_bytes.size())
        throw Refusal{c.name + ": a run that does not fit the file"};
      end = run.offset + run.size();
      c.runs.push_back(std::move(run));
    }
  }
  if (const Json* more = optional_member(f, "more_runs", Json::kObject)) {
    out.runs_summarised = true;
    // The count stands in for runs that are not listed, so an entry with this member cannot be
    // undone from its runs.
    c.more.count = member(*more, "count", Json::kNumber).number;
  }
  if (c.undo == FileChange::kFromRuns && (c.kind != FileChange::kChanged || out.runs_summarised))
    throw Refusal{c.name + ": undone from runs the report does not hold"};
  if (c.undo == FileChange::kFromBackup && c.backup.empty()) throw Refusal{c.name + ": undone from a backup it does not name"};
  if (c.undo == FileChange::kFromRenamed && (c.kind != FileChange::kDeleted || c.renamed_to.empty()))
    throw Refusal{c.name + ": undone from a file it was not renamed to"};
  if (c.undo == FileChange::kRemove && c.kind != FileChange::kCreated)
    throw Refusal{c.name + ": removed, though the run did not make it"};
  return out;
}

}  // namespace

// Compares names as the report spells them, not as full paths, and gives the first match. The
// pointer is into files and does not outlast a change to that vector.
const RunReport::File* RunReport::find(const std::string& name) const {
  for (const File& f : files)
    if (f.change.name == name) return &f;
  return nullptr;
}

bool parse_report(std::string_view text, RunReport& report, std::string& error) {
  // Starts from an empty report, so nothing of an earlier one remains. After a refusal it may be
  // partly filled, and callers should use it just when the result is true.
  report = RunReport{};
  if (text.size() > kMaxReportBytes) {
    error = "too big to be a report";
    return false;
  }
  Json top;
  if (!Parser(text).parse(top, error)) return false;
  try {
    if (top.type != Json::kObject) throw Refusal{"not a report: no object"};
    const Json* schema = top.get("schema");
    // Looked at before the other fields, so that a report of another schema is refused for its
    // version and not for a field it lacks.
    if (!schema || schema->type != Json::kNumber)
      throw Refusal{"a report without a schema version, which no program that undoes reads"};
    if (schema->number != static_cast<std::uint64_t>(kReportSchema))
      throw Refusal{"schema " + std::to_string(schema->number) + " is not one this program reads (it reads " +
                    std::to_string(kReportSchema) + ")"};
    report.dry_run = member(top, "dry_run", Json::kBool).flag;
    report.places.directory = member(top, "directory", Json::kString).text;
    for (const Json& d : member(top, "directories", Json::kArray).items) {
      if (d.type != Json::kString || !clean(d.text)) throw Refusal{"a directory that is no path"};
      report.places.directories.push_back(d.text);
    }
    const auto& dirs = report.places.directories;
    if (!clean(report.places.directory) || std::find(dirs.begin(), dirs.end(), report.places.directory) == dirs.end())
      throw Refusal{"the run's directory is not among its directories"};
    for (const Json& f : member(top, "files", Json::kArray).items) {
      if (f.type != Json::kObject) throw Refusal{"a file that is no object"};
      report.files.push_back(file_of(f, report.places));
    }
    // A second pass, because a file may be renamed to one that comes later in the list.
    for (const RunReport::File& f : report.files)
      if (f.change.undo == FileChange::kFromRenamed && !report.find(f.change.renamed_to))
        throw Refusal{f.change.name + ": renamed to a file the report does not name"};
  } catch (const Refusal& r) {
    error = r.why;
    return false;
  }
  return true;
}

// Has two ways to say no: a FileError when the file system failed, and REFUSED when the file was
// reached but is not accepted. A refusal returns no error and leaves TEXT empty, so callers must
// look at both.
FileError read_report(FileSystem& fs, const std::string& path, std::string& text, std::string& refused) {
  text.clear();
  refused.clear();
  std::unique_ptr<HostFile> f;
  FileInfo info;
  FileError e = fs.open(path, OpenFor::kReading, f);
  // Asks the opened file and not the path, so that owner, mode and size belong to the very file
  // that is read below.
  if (!e) e = f->stat(info);
  if (e) return e;
  // Reports of the current user and of user 0 are accepted.
  if (info.uid != fs.user() && info.uid != 0) {
    refused = "a report of another user (" + std::to_string(info.uid) + "), which only that user may undo";
  } else if (info.mode & 02) {
    // Bit 02 is write permission for others: mode 0646 has it, 0644 does not.
    refused = "a report that any user may write, which is not undone";
  } else if (info.size > kMaxReportBytes) {
    refused = "too big to be a report";
  }
  if (!refused.empty()) return {};
  // The size was bounded above, so a huge file never leads to a huge allocation here.
  text.resize(static_cast<std::size_t>(info.size));
  std::size_t got = 0;
  e = read_full(*f, 0, reinterpret_cast<std::uint8_t*>(text.data()), text.size(), got);
  // A file that became shorter since its size was taken gives fewer bytes; the text is cut to
  // those read, without zero bytes at its end.
  text.resize(got);
  f->close();
  return e;
}

}  // namespace qv
