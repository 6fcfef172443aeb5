#include "undo/undo.h"

#include <unistd.h>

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

// What a file is now: its size and CRC-32, read from the file that PATH
// names; nothing when PATH names nothing.
struct Now {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

// Where the file of PATH really is: PATH itself, or, for a symbolic link of
// this user or of its directory's owner, what it leads to. A link of
// another user is not followed.
std::string real_path(FileSystem& fs, const std::string& path, const FileInfo& link) {
  if (!link.symlink) return path;
  FileInfo dir;
  const bool ours = link.uid == ::geteuid() || (!fs.stat(dir_of(path), dir) && dir.uid == link.uid);
  if (!ours) throw Unfit{"it is a symbolic link of another user"};
  std::string real;
  if (FileError e = fs.resolve(path, real)) throw Unfit{"its link leads nowhere (" + e.reason() + ")"};
  return real;
}

std::optional<Now> now_of(FileSystem& fs, const std::string& path) {
  std::unique_ptr<HostFile> f;
  if (FileError e = fs.open(path, OpenFor::kReading, f)) {
    if (e.code == ENOENT) return std::nullopt;
    throw Unfit{"it cannot be read (" + e.reason() + ")"};
  }
  FileInfo info;
  if (FileError e = f->stat(info)) throw Unfit{"it cannot be read (" + e.reason() + ")"};
  Now now{info.size, 0};
  std::vector<std::uint8_t> buf(kBlock);
  for (std::uint64_t at = 0; at < info.size;) {
    std::size_t got = 0;
    if (FileError e = read_full(*f, at, buf.data(), buf.size(), got)) throw Unfit{"it cannot be read (" + e.reason() + ")"};
    if (got == 0) break;
    now.crc = crc32(std::span(buf.data(), got), now.crc);
    at += got;
  }
  f->close();
  return now;
}

bool holds(const std::optional<Now>& now, std::uint64_t size, std::uint32_t crc) {
  return now && now->size == size && now->crc == crc;
}

// One file's undo, once checked.
struct Step {
  const RunReport::File* file = nullptr;
  enum What { kRestore, kRemove, kNothing } what = kNothing;
  std::string target;  // the path to put back or remove
  std::string source;  // a file to copy the old bytes from ("" : from the runs)
  std::string done, would;  // what is said of it
  // Carried out:
  std::unique_ptr<NewFile> made;  // the old bytes, made beside the target
  std::string aside;              // where the run's file was put aside
  bool tried = false;             // the old bytes were to take the target's name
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
    if (!holds(now_of(fs, s.target), c.new_size, c.new_crc)) throw Unfit{"it has changed since the run"};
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
      s.source = f.backup_path;
      FileInfo b;
      if (FileError e = fs.lstat(s.source, b); e || b.symlink) throw Unfit{"its backup " + c.backup + " is not there"};
      if (!holds(now_of(fs, s.source), c.old_size, c.old_crc))
        throw Unfit{"its backup " + c.backup + " does not hold its bytes from before the run"};
      s.what = Step::kRestore;
      s.done = "put back from " + c.backup;
      s.would = "would be put back from " + c.backup;
      return s;
    }
    case FileChange::kFromRenamed: {
      const RunReport::File* to = report.find(c.renamed_to);
      FileInfo l;
      if (FileError e = fs.lstat(to->path, l)) throw Unfit{c.renamed_to + ", which the run renamed it to, is gone"};
      s.source = real_path(fs, to->path, l);
      if (!holds(now_of(fs, s.source), c.old_size, c.old_crc))
        throw Unfit{c.renamed_to + ", which the run renamed it to, no longer holds its bytes"};
      s.what = Step::kRestore;
      s.done = "put back from " + c.renamed_to + " (the run had renamed it)";
      s.would = "would be put back from " + c.renamed_to + " (the run renamed it)";
      return s;
    }
    case FileChange::kCannot: break;
  }
  throw Unfit{why_cannot(f)};
}

// The old bytes of S's file into S.made: from its source, or from the file
// as the run left it with the old bytes of every run put back. They must
// come to the size and CRC-32 the report gives the file before the run.
FileError make_old(FileSystem& fs, Step& s) {
  const FileChange& c = s.file->change;
  s.made = std::make_unique<NewFile>(fs, s.target);
  if (FileError e = s.made->create(c.old_mode)) return e;
  std::unique_ptr<HostFile> from;
  if (FileError e = fs.open(s.source.empty() ? s.target : s.source, OpenFor::kReading, from)) return e;
  const std::uint64_t from_size = s.source.empty() ? c.new_size : c.old_size;
  std::vector<std::uint8_t> buf(kBlock);
  std::uint32_t crc = 0;
  std::size_t run = 0;
  for (std::uint64_t at = 0; at < c.old_size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, c.old_size - at));
    std::fill(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n), 0);
    if (at < from_size) {
      std::size_t got = 0;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, from_size - at));
      if (FileError e = read_full(*from, at, buf.data(), want, got)) return e;
      if (got != want) return FileError{FileOp::kRead, from->path(), EIO};
    }
    if (s.source.empty()) {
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
  from->close();
  if (crc != c.old_crc) return FileError{FileOp::kRead, s.source.empty() ? s.target : s.source, EILSEQ};
  // Whose it was, where this process may give a file away (as a commit
  // does); then the mode, which a change of owner may have cut.
  if (s.file->owner_known) s.made->file().set_owner(c.old_uid, c.old_gid);
  if (FileError e = s.made->file().set_mode(c.old_mode)) return e;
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
    return e;
  }
  return FileError{FileOp::kRename, path, EEXIST};
}

// Puts back what the steps before END did, last first.
void roll_back(FileSystem& fs, std::vector<Step*>& steps, std::size_t end) {
  for (std::size_t i = end; i-- > 0;) {
    Step& s = *steps[i];
    // A file that was not there before the undo goes again; one that was
    // comes back from where it was put aside.
    if (s.tried && s.aside.empty()) fs.remove(s.target);
    if (!s.aside.empty()) fs.rename(s.aside, s.target);
    s.aside.clear();
    s.tried = false;
  }
}

std::string told(const FileError& e, const std::string& name) {
  if (e.code == EILSEQ) return name + ": its old bytes did not come out as the run found them: not undone";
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
  // Then each in its place, the run's files put aside until all are.
  for (std::size_t i = 0; i < work.size(); ++i) {
    Step& s = *work[i];
    FileError e;
    if (s.file->change.kind != FileChange::kDeleted) e = put_aside(fs, s.target, s.aside);
    if (!e && s.what == Step::kRestore) {
      s.tried = true;
      e = s.made->put_in_place();
    }
    if (e) {
      roll_back(fs, work, i + 1);
      for (const std::string& r : refused) say(r);
      say(told(e, s.file->change.name));
      say("Nothing was changed: every file is as the run left it.");
      return 1;
    }
  }
  for (Step& s : steps) {
    std::string line = s.file->change.name + ": " + s.done;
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
