#include "undo/undo.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "host/crc32.h"

namespace qv {

namespace {

constexpr std::size_t kBlock = 65536;

// Why a file cannot be undone.
struct Unfit {
  std::string why;
};

// A file the undo opened, and what it was as opened: held open from the
// check to the end, so that what is read, put aside or copied from is the
// file that was checked, not whatever its name names by then.
struct Held {
  std::unique_ptr<HostFile> file;
  FileInfo info;
  std::uint32_t crc = 0;  // of its bytes as checked
};

// Where the file of PATH really is: PATH itself, or, for a symbolic link of
// this user or of its directory's owner, what it leads to. A link of
// another user is not followed, neither PATH nor any link it leads through.
std::string real_path(FileSystem& fs, const std::string& path, const FileInfo& link) {
  if (!link.symlink) return path;
  FileInfo dir;
  if (fs.stat(dir_of(path), dir) || !may_follow(link, dir, fs.user())) throw Unfit{"it is a symbolic link of another user"};
  if (may_write_through(fs, path).code == kForeignLink) throw Unfit{"it leads through a symbolic link of another user"};
  std::string real;
  if (FileError e = fs.resolve(path, real)) throw Unfit{"its link leads nowhere (" + e.reason() + ")"};
  return real;
}

// The regular file PATH itself (never through a link), its identity and
// CRC-32; nothing when PATH names nothing. WHAT names it in a refusal.
std::optional<Held> hold(FileSystem& fs, const std::string& path, const std::string& what) {
  Held h;
  FileError e = fs.open(path, OpenFor::kReadingEntry, h.file);
  if (e.code == ENOENT) return std::nullopt;
  if (e.code == ELOOP) throw Unfit{what + " is a symbolic link"};
  if (!e) e = h.file->stat(h.info);
  if (e) throw Unfit{what + " cannot be read (" + e.reason() + ")"};
  std::vector<std::uint8_t> buf(kBlock);
  for (std::uint64_t at = 0; at < h.info.size;) {
    std::size_t got = 0;
    if (FileError r = read_full(*h.file, at, buf.data(), buf.size(), got)) throw Unfit{what + " cannot be read (" + r.reason() + ")"};
    if (got == 0) break;
    h.crc = crc32(std::span(buf.data(), got), h.crc);
    at += got;
  }
  return h;
}

bool holds(const std::optional<Held>& h, std::uint64_t size, std::uint32_t crc) {
  return h && h->info.size == size && h->crc == crc;
}

// A file whose bytes become F's old file must be this user's or belong to
// whom F belonged before the run (a backup is given to the original's
// owner where the run could): a report alone never makes the undo copy
// another user's file into place.
void vouched(FileSystem& fs, const RunReport::File& f, const FileInfo& from, const std::string& what) {
  if (from.uid == fs.user() || (f.owner_known && from.uid == f.change.old_uid)) return;
  throw Unfit{what + " belongs to another user"};
}

// One file's undo, once checked.
struct Step {
  const RunReport::File* file = nullptr;
  enum What { kRestore, kRemove, kNothing } what = kNothing;
  std::string target;  // the path to put back or remove
  std::optional<Held> now;   // the run's file at TARGET, as checked
  std::optional<Held> from;  // the old bytes' source, when not the runs on NOW
  bool from_backup = false;
  std::string done, would;  // what is said of it
  // Carried out:
  std::unique_ptr<NewFile> made;  // the old bytes, made beside the target
  FileInfo made_info;
  bool setid_dropped = false;  // the report's set-id bits not given back
  std::string aside;           // where the run's file was put aside
  bool placed = false;         // the old bytes took the target's name
};

std::string why_cannot(const RunReport::File& f) {
  const FileChange& c = f.change;
  if (!c.bytes_known) return "the run could not read its bytes";
  if (c.kind == FileChange::kDeleted) return "the run kept no backup of it (--backup keeps one)";
  if (f.runs_summarised) return "the report sums up its runs and names no backup";
  return "the report says it cannot be undone";
}

// Checks F against the disk now: what its undo will do, or Unfit.
Step check(FileSystem& fs, const RunReport& report, const RunReport::File& f) {
  const FileChange& c = f.change;
  Step s;
  s.file = &f;
  if (c.undo == FileChange::kCannot) throw Unfit{why_cannot(f)};
  FileInfo link;
  const FileError le = fs.lstat(f.path, link);
  if (le && le.code != ENOENT) throw Unfit{"it cannot be looked at (" + le.reason() + ")"};
  const bool there = !le;
  if (c.kind == FileChange::kDeleted) {
    if (there) throw Unfit{"there is a file of that name again"};
    s.target = f.path;
  } else if (c.kind == FileChange::kCreated && !there) {
    s.done = s.would = "not there, as before the run";
    return s;
  } else {
    if (!there) throw Unfit{"it is gone"};
    s.target = real_path(fs, f.path, link);
    s.now = hold(fs, s.target, "it");
    if (!s.now) throw Unfit{"it is gone"};
    if (!holds(s.now, c.new_size, c.new_crc)) throw Unfit{"it has changed since the run"};
  }
  switch (c.undo) {
    case FileChange::kRemove:
      s.what = Step::kRemove;
      s.done = "removed (the run had made it)";
      s.would = "would be removed (the run made it)";
      return s;
    case FileChange::kFromRuns:
      s.what = Step::kRestore;
      s.done = "put back as it was before the run";
      s.would = "would be put back as it was before the run";
      return s;
    case FileChange::kFromBackup: {
      const std::string what = "its backup " + c.backup;
      s.from = hold(fs, f.backup_path, what);
      if (!s.from) throw Unfit{what + " is not there"};
      vouched(fs, f, s.from->info, what);
      if (!holds(s.from, c.old_size, c.old_crc)) throw Unfit{what + " does not hold its bytes from before the run"};
      s.from_backup = true;
      s.what = Step::kRestore;
      s.done = "put back from " + c.backup;
      s.would = "would be put back from " + c.backup;
      return s;
    }
    case FileChange::kFromRenamed: {
      const RunReport::File* to = report.find(c.renamed_to);
      const std::string what = c.renamed_to + ", which the run renamed it to,";
      FileInfo l;
      if (FileError e = fs.lstat(to->path, l)) throw Unfit{what + " is gone"};
      s.from = hold(fs, real_path(fs, to->path, l), what);
      if (!s.from) throw Unfit{what + " is gone"};
      vouched(fs, f, s.from->info, what);
      if (!holds(s.from, c.old_size, c.old_crc)) throw Unfit{what + " no longer holds its bytes"};
      s.what = Step::kRestore;
      s.done = "put back from " + c.renamed_to + " (the run had renamed it)";
      s.would = "would be put back from " + c.renamed_to + " (the run renamed it)";
      return s;
    }
    case FileChange::kCannot: break;
  }
  throw Unfit{why_cannot(f)};
}

// The set-id bits of S's old file: those the report gives it, as far as
// the file its bytes come from vouches for them. A file of the run or one
// it renamed must hold them itself; a backup holds none (it is not a
// program to run) and stands for its original's. Either way the bits come
// back only on a file of the same owner (set-user-ID) or group
// (set-group-ID) as the file they come from, so that no report makes a
// program run as a user whose file it was not.
unsigned setid_bits(const Step& s, const FileInfo& from) {
  unsigned bits = s.file->change.old_mode & 06000u;
  if (!s.from_backup) bits &= from.mode;
  if (from.uid != s.made_info.uid) bits &= ~04000u;
  if (from.gid != s.made_info.gid) bits &= ~02000u;
  return bits;
}

// The old bytes of S's file into S.made: from its source, or from the file
// as the run left it with the old bytes of every run put back. They must
// come to the size and CRC-32 the report gives the file before the run.
FileError make_old(FileSystem& fs, Step& s) {
  const FileChange& c = s.file->change;
  Held& from = s.from ? *s.from : *s.now;
  s.made = std::make_unique<NewFile>(fs, s.target);
  // No set-id bit until the file is whole and its owner's.
  if (FileError e = s.made->create(c.old_mode & 0777u)) return e;
  const std::uint64_t from_size = from.info.size;
  std::vector<std::uint8_t> buf(kBlock);
  std::uint32_t crc = 0;
  std::size_t run = 0;
  for (std::uint64_t at = 0; at < c.old_size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, c.old_size - at));
    std::fill(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n), 0);
    if (at < from_size) {
      std::size_t got = 0;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, from_size - at));
      if (FileError e = read_full(*from.file, at, buf.data(), want, got)) return e;
      if (got != want) return FileError{FileOp::kRead, from.file->path(), EIO};
    }
    if (!s.from) {
      const auto& runs = c.runs;
      while (run < runs.size() && runs[run].offset + runs[run].old_bytes.size() <= at) ++run;
      for (std::size_t r = run; r < runs.size() && runs[r].offset < at + n; ++r) {
        const ByteRun& br = runs[r];
        const std::uint64_t lo = std::max<std::uint64_t>(br.offset, at);
        const std::uint64_t hi = std::min<std::uint64_t>(br.offset + br.old_bytes.size(), at + n);
        for (std::uint64_t p = lo; p < hi; ++p) buf[static_cast<std::size_t>(p - at)] = br.old_bytes[static_cast<std::size_t>(p - br.offset)];
      }
    }
    crc = crc32(std::span(buf.data(), n), crc);
    if (FileError e = s.made->file().write(buf.data(), n)) return e;
    at += n;
  }
  if (crc != c.old_crc) return FileError{FileOp::kRead, from.file->path(), EILSEQ};
  // Whose it was, where this process may give a file away (as a commit
  // does); then the mode, which a change of owner may have cut.
  if (s.file->owner_known) s.made->file().set_owner(c.old_uid, c.old_gid);
  if (FileError e = s.made->file().stat(s.made_info)) return e;
  const unsigned setid = setid_bits(s, from.info);
  s.setid_dropped = setid != (c.old_mode & 06000u);
  if (FileError e = s.made->file().set_mode((c.old_mode & ~06000u) | setid)) return e;
  return s.made->file().sync();
}

// Puts the file of PATH aside under a hidden name of its directory that no
// entry bears; that name, or the failure.
FileError put_aside(FileSystem& fs, const std::string& path, std::string& aside) {
  const std::string dir = dir_of(path);
  std::string base = ".";
  base += base_of(path);
  base += ".qvundo";
  for (int n = 0; n < 1000; ++n) {
    aside = dir + "/" + base + (n ? std::to_string(n) : std::string());
    FileError e = fs.rename_new(path, aside);
    if (e.code == EEXIST) continue;
    if (e) aside.clear();
    return e;
  }
  aside.clear();
  return FileError{FileOp::kRename, path, EEXIST};
}

// Puts the run's file of S aside, and makes sure it is the one that was
// checked: another file put at its name since goes back there, and S is
// not undone.
FileError set_aside(FileSystem& fs, Step& s) {
  if (FileError e = put_aside(fs, s.target, s.aside)) return e;
  FileInfo moved;
  FileError e = fs.lstat(s.aside, moved);
  if (!e && moved.same_file(s.now->info)) return {};
  if (!e) e = FileError{FileOp::kRename, s.target, kChangedMeanwhile};
  if (!fs.rename_new(s.aside, s.target)) s.aside.clear();
  return e;
}

// Puts back what the steps before END did, last first: the old file that
// took a name goes (when that name still names it), and the run's file
// comes back from where it was put aside, taking its name only while no
// other file has it. Returns what could not be put back, told.
std::vector<std::string> roll_back(FileSystem& fs, std::vector<Step*>& steps, std::size_t end) {
  std::vector<std::string> left;
  for (std::size_t i = end; i-- > 0;) {
    Step& s = *steps[i];
    const std::string& name = s.file->change.name;
    FileInfo there;
    if (s.placed && !fs.lstat(s.target, there) && there.same_file(s.made_info)) fs.remove(s.target);
    if (!s.aside.empty()) {
      if (FileError e = fs.rename_new(s.aside, s.target))
        left.push_back(name + ": the run's file is left as " + base_of(s.aside) + " (" + e.reason() + ")");
    }
    s.aside.clear();
    s.placed = false;
  }
  return left;
}

std::string told(const FileError& e, const std::string& name) {
  if (e.code == EILSEQ) return name + ": its old bytes did not come out as the run found them: not undone";
  if (e.code == kChangedMeanwhile) return name + ": another file took its name during the undo: not undone";
  if (e.code == EEXIST && e.op == FileOp::kLink) return name + ": a file of that name was made during the undo: not undone";
  return name + ": " + e.told();
}

}  // namespace

int undo_run(FileSystem& fs, const RunReport& report, const UndoOptions& options,
             const std::function<void(const std::string&)>& say) {
  std::vector<Step> steps;
  std::vector<std::string> refused;
  // The directories must be where the run found them, not links put there
  // since.
  for (const std::string& dir : report.places.directories) {
    std::string real;
    if (!fs.resolve(dir, real) && real != dir) refused.push_back(dir + ": not the directory the run worked in");
  }
  for (const RunReport::File& f : report.files) {
    try {
      steps.push_back(check(fs, report, f));
    } catch (const Unfit& u) {
      refused.push_back(f.change.name + ": cannot be undone: " + u.why);
    }
  }
  if (options.dry_run) {
    for (const Step& s : steps) say(s.file->change.name + ": " + s.would);
    for (const std::string& r : refused) say(r);
    return refused.empty() ? 0 : 1;
  }
  if (!refused.empty() && !options.force) {
    for (const std::string& r : refused) say(r);
    say("Nothing was changed.");
    return 1;
  }

  // The old files made beside their names, every one before any takes its
  // name.
  std::vector<Step*> work;
  for (Step& s : steps)
    if (s.what != Step::kNothing) work.push_back(&s);
  for (Step* s : work) {
    if (s->what != Step::kRestore) continue;
    if (FileError e = make_old(fs, *s)) {
      for (const std::string& r : refused) say(r);
      say(told(e, s->file->change.name));
      say("Nothing was changed.");
      return 1;
    }
  }
  // Then each in its place, the run's files put aside until all are. No
  // step replaces a file: the old one takes a name only while no entry
  // bears it, so that a file made there meanwhile is never lost.
  for (std::size_t i = 0; i < work.size(); ++i) {
    Step& s = *work[i];
    FileError e;
    if (s.now) e = set_aside(fs, s);
    if (!e && s.what == Step::kRestore) {
      e = s.made->put_as_new(s.target);
      // Once renamed, only the directory's sync can fail: the name is
      // taken.
      s.placed = !e || e.op == FileOp::kSyncDir;
    }
    if (e) {
      for (const std::string& r : refused) say(r);
      say(told(e, s.file->change.name));
      const std::vector<std::string> left = roll_back(fs, work, i + 1);
      for (const std::string& line : left) say(line);
      if (left.empty()) say("Nothing was changed: every file is as the run left it.");
      return 1;
    }
  }
  for (Step& s : steps) {
    std::string line = s.file->change.name + ": " + s.done;
    if (s.setid_dropped) line += " (without its set-id bits: only the report says it had them)";
    if (!s.aside.empty()) {
      if (FileError e = fs.remove(s.aside)) line += " (the run's copy is left as " + base_of(s.aside) + ": " + e.reason() + ")";
    }
    say(line);
  }
  for (const std::string& dir : report.places.directories) fs.sync_dir(dir);
  for (const std::string& r : refused) say(r);
  return refused.empty() ? 0 : 1;
}

}  // namespace qv
