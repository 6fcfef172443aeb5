/*
 * Records what a run does to the user's files and reports it, as text or JSON, with the way to
 * undo each change. For those files create_new, rename and remove first have touch keep the entry
 * as it was, then call the target file system and bring origins_, which tells where bytes came
 * from, up to date. At the end changes sets each kept original against what now stands under its
 * name, RunList collects the differing bytes up to a bound, and undo_of picks the way back. A
 * change made before touch has seen the path would pass for the original state.
 */
#include "host/change_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/crc32.h"

namespace qv {

namespace {

// The unit of every comparison and every backup.
constexpr std::size_t kBlock = 65536;
// A file up to this size is kept in memory when first touched, a bigger one
// open.
constexpr std::uint64_t kSmallFile = 65536;

// Exactly N bytes of F at AT; a file that ends before is cut short (EIO).
template <class F>
FileError read_exactly(F& f, const std::string& name, std::uint64_t at, std::uint8_t* buf, std::size_t n) {
  std::size_t got = 0;
  if (FileError e = f.read_at(at, buf, n, got)) return e;
  return got == n ? FileError{} : FileError{FileOp::kRead, name, EIO};
}

// The CRC-32 of the first SIZE bytes of F.
template <class F>
FileError crc_of(F& f, const std::string& name, std::uint64_t size, std::uint32_t& crc) {
  std::vector<std::uint8_t> buf(kBlock);
  crc = 0;
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - at));
    if (FileError e = read_exactly(f, name, at, buf.data(), n)) return e;
    // The checksum so far goes back in as the start, so the blocks add up to the CRC-32 of the
    // whole; a size of 0 gives 0.
    crc = crc32(std::span(buf.data(), n), crc);
    at += n;
  }
  return {};
}

// The runs of A (SIZE_A bytes) against B, block by block, into RUNS. A and
// B read as HostFile::read_at does, filling the buffer.
template <class A, class B>
FileError compare_bytes(A& a, const std::string& name_a, std::uint64_t size_a, B& b, const std::string& name_b,
                        std::uint64_t size_b, RunList& runs) {
  std::vector<std::uint8_t> x(kBlock), y(kBlock);
  const std::uint64_t common = std::min(size_a, size_b);
  for (std::uint64_t at = 0; at < common;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, common - at));
    if (FileError e = read_exactly(a, name_a, at, x.data(), n)) return e;
    if (FileError e = read_exactly(b, name_b, at, y.data(), n)) return e;
    for (std::size_t i = 0; i < n;) {
      if (x[i] == y[i]) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < n && x[j] != y[j]) ++j;
      // A run across a block's end comes in two calls: bytes 65530 to 65540 as 6 at 65530 and 5 at
      // 65536, which RunList joins because the offsets meet.
      runs.add(at + i, x.data() + i, y.data() + i, j - i);
      i = j;
    }
    at += n;
  }
  // Without this the tail would join a difference that reaches the shorter file's end. Cut here, a
  // run has either equal lengths on both sides or bytes on one side only.
  runs.cut();
  // The longer file's bytes past the end of the other: read only when they
  // are to be listed.
  const bool a_longer = size_a > size_b;
  const std::uint64_t end = std::max(size_a, size_b);
  if (!runs.lists(end - common)) {
    // Null pointers do here: a run that is only counted needs its offset and length, not its
    // bytes. A length of 0 adds nothing.
    runs.add(common, nullptr, nullptr, static_cast<std::size_t>(end - common));
    return {};
  }
  for (std::uint64_t at = common; at < end;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, end - at));
    if (FileError e = a_longer ? read_exactly(a, name_a, at, x.data(), n) : read_exactly(b, name_b, at, x.data(), n))
      return e;
    // The shorter file's side is null and stays empty in the run, which the text report shows as
    // past the end.
    runs.add(at, a_longer ? x.data() : nullptr, a_longer ? nullptr : x.data(), n);
    at += n;
  }
  return {};
}

// Bytes in memory, read as a file.
struct Bytes {
  const std::vector<std::uint8_t>& v;
  FileError read_at(std::uint64_t at, std::uint8_t* buf, std::size_t n, std::size_t& got) const {
    // AT is tested first, since v.size() - at would wrap round for a position past the end.
    got = at >= v.size() ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, v.size() - at));
    if (got) std::memcpy(buf, v.data() + at, got);
    return {};
  }
};

}  // namespace

// ---- runs ----

void RunList::count(std::uint64_t offset) {
  // Offsets come in rising order, so the first one stays and the last one is simply overwritten.
  if (more_.count++ == 0) more_.first = offset;
  more_.last = offset;
}

void RunList::add(std::uint64_t offset, const std::uint8_t* old_bytes, const std::uint8_t* new_bytes, std::size_t n) {
  if (n == 0) return;
  if (!open_ || offset != end_) {
    cut();
    open_ = true;
    start_ = end_ = offset;
    // counted_ speaks of the open run, counting_ of every run still to come; once set, counting_
    // stays set.
    counted_ = counting_;
    if (counted_)
      count(offset);
    else
      runs_.push_back(ByteRun{offset, {}, {}});
  }
  // Tested before the bytes go in, so the list never outgrows the bound. With room_ at 10, a run
  // of 6 is listed and leaves 4; one of 5 is then too long, is taken out with whatever earlier
  // calls gave it, and later runs are counted too, even those of one byte.
  if (!counted_ && end_ + n - start_ > room_) {
    // Past the bound: this run and every one after it are only counted.
    runs_.pop_back();
    counted_ = counting_ = true;
    count(start_);
  }
  if (!counted_) {
    ByteRun& r = runs_.back();
    if (old_bytes) r.old_bytes.insert(r.old_bytes.end(), old_bytes, old_bytes + n);
    if (new_bytes) r.new_bytes.insert(r.new_bytes.end(), new_bytes, new_bytes + n);
  }
  // Counted runs move the end as well, so that their next piece joins them and is not counted
  // again.
  end_ += n;
}

void RunList::cut() {
  // Room is paid for when a run closes; while it is open, add weighs its whole length from start_.
  if (open_ && !counted_) room_ -= end_ - start_;
  open_ = false;
}

void RunList::finish(std::vector<ByteRun>& runs, RunSummary& more) {
  cut();
  runs = std::move(runs_);
  more = more_;
  runs_.clear();
}

std::vector<ByteRun> byte_runs(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                               std::uint64_t listed, RunSummary* more) {
  RunList list(listed);
  Bytes x{a}, y{b};
  compare_bytes(x, "", a.size(), y, "", b.size(), list);
  std::vector<ByteRun> runs;
  RunSummary rest;
  list.finish(runs, rest);
  if (more) *more = rest;
  return runs;
}

// ---- the record ----

FileError ChangeLog::Snapshot::read_at(std::uint64_t at, std::uint8_t* buf, std::size_t n, std::size_t& got) {
  if (file) return read_full(*file, at, buf, n, got);
  return Bytes{bytes}.read_at(at, buf, n, got);
}

std::string ChangeLog::key_of(const std::string& path) {
  // Just the directory is resolved, not the last part, so a symbolic link has a key of its own and
  // is not confused with its target. Two spellings of one directory give one key.
  const std::string dir = dir_of(path);
  auto it = dirs_.find(dir);
  if (it == dirs_.end()) {
    std::string real;
    // A directory that does not resolve keeps its spelling. The answer is stored either way, so a
    // path's key stays the same for the whole run.
    if (target_.resolve(dir, real)) real = dir;
    it = dirs_.emplace(dir, real).first;
  }
  return it->second + (it->second == "/" ? "" : "/") + base_of(path);
}

std::string ChangeLog::shown(const std::string& key) {
  // Only the directory part of this key is wanted: "/home/qv/x" leaves "/home/qv/". With its slash
  // the prefix does not match "/home/qv2/A.TXT", which is shown whole.
  const std::string here = key_of("./x");
  const std::string prefix = here.substr(0, here.size() - 1);
  if (key.compare(0, prefix.size(), prefix) == 0) return key.substr(prefix.size());
  return key;
}

FileError ChangeLog::touch(const std::string& path, Original*& original) {
  const std::string key = key_of(path);
  // A path seen before keeps its first record, however often the run changes it later: that one is
  // the state before the run.
  auto it = originals_.find(key);
  if (it != originals_.end()) {
    original = &it->second;
    return {};
  }
  Original o;
  o.path = path;
  FileInfo info;
  // ENOENT is an answer, not a failure: the record then says that nothing stood here. Any other
  // error ends the call with nothing recorded.
  if (FileError e = target_.lstat(path, info); e.code != ENOENT) {
    if (e) return e;
    o.existed = true;
    o.info = info;
    if (info.symlink) {
      // A failed read is kept in the record and does not stop the run here; keep_backup returns it
      // when a backup is wanted, and compare marks the bytes unknown.
      o.read_error = target_.read_link(path, o.link);
      original = &(originals_[key] = std::move(o));
      return {};
    }
    // Its bytes, mode and owner from the one file opened, the entry itself.
    std::unique_ptr<HostFile> f;
    o.read_error = target_.open(path, OpenFor::kReadingEntry, f);
    if (!o.read_error) o.read_error = f->stat(o.info);
    if (!o.read_error && o.info.size <= kSmallFile) {
      o.bytes.bytes.resize(static_cast<std::size_t>(o.info.size));
      o.read_error = read_exactly(*f, path, 0, o.bytes.bytes.data(), o.bytes.bytes.size());
      f->close();
    } else if (!o.read_error) {
      // The open file still reaches the old bytes after its name is removed or renamed over, where
      // opening by name would find the new ones.
      o.bytes.file = std::move(f);
    }
  }
  original = &(originals_[key] = std::move(o));
  return {};
}

FileError ChangeLog::keep_backup(Original& o) {
  // One backup per file, made from the first record and not from what stands there now. A file
  // that the run itself created has no original to keep.
  if (!backups_ || !o.existed || !o.backup.empty()) return {};
  if (o.read_error) return o.read_error;
  const std::string name = o.path + ".orig";
  // PUT gives the backup a name: NAME.orig, or where that is taken (by an
  // earlier run's backup or anything else, which is left alone) the first
  // of NAME.orig.1, .2, ... that is free.
  const auto put_under_free_name = [&](const auto& put) -> FileError {
    // PUT must fail with EEXIST on a taken name and not replace it. The last name tried is
    // NAME.orig.999.
    for (int n = 0; n < 1000; ++n) {
      const std::string as = name + (n ? "." + std::to_string(n) : std::string());
      FileError e = put(as);
      if (e.code == EEXIST) continue;
      if (!e) o.backup = as;
      return e;
    }
    return FileError{FileOp::kLink, name, EEXIST};
  };
  if (!o.link.empty()) {
    // A link is kept as a link to the same target: whole as it is made.
    if (FileError e = put_under_free_name([&](const std::string& as) { return target_.make_link(o.link, as); }))
      return e;
    return target_.sync_dir(dir_of(o.backup));
  }
  NewFile backup(target_, name);
  // No set-user-ID or set-group-ID bit: a backup is not a program to run.
  const unsigned mode = o.info.mode & ~06000u;
  if (FileError e = backup.create(mode)) return e;
  // The original's owner where the process may give the file away.
  if (!backup.file().set_owner(o.info.uid, o.info.gid)) backup.file().set_mode(mode);
  std::vector<std::uint8_t> buf(kBlock);
  for (std::uint64_t at = 0; at < o.info.size;) {
    std::size_t got = 0;
    FileError e;
    if (o.bytes.file) {
      e = backup.file().append_from(*o.bytes.file, at, buf.data(), buf.size(), got);
    } else {
      got = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, o.info.size - at));
      e = backup.file().write(o.bytes.bytes.data() + at, got);
    }
    // A file that ends before its recorded size gives 0 bytes; without this test the loop would
    // not end.
    if (!e && got == 0) e = FileError{FileOp::kRead, o.path, EIO};
    // An error on the backup's working file is told under the backup's own name; other errors keep
    // theirs.
    if (e) return e.name == backup.file().path() ? FileError{e.op, name, e.code} : e;
    at += got;
  }
  // The name comes last, when the bytes are all written, so a failed copy leaves no NAME.orig that
  // looks whole.
  return put_under_free_name([&](const std::string& as) { return backup.put_as_new(as); });
}

FileError ChangeLog::create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) {
  Original* o;
  // touch goes before the creation: after it, the new file would be recorded as an original. The
  // installer's working names are not recorded.
  if (FileError e = is_new_file_name(path) ? FileError{} : touch(path, o)) return e;
  FileError e = target_.create_new(path, mode, file);
  if (!e) origins_[key_of(path)] = Origin{};
  return e;
}

FileError ChangeLog::rename(const std::string& from, const std::string& to) {
  Original *source, *dest;
  // The installer's own new file (a copy or a commit put in place) is no
  // file of the user's: only where it goes is.
  if (FileError e = is_new_file_name(from) ? FileError{} : touch(from, source)) return e;
  if (FileError e = touch(to, dest)) return e;
  FileInfo info;
  // Looked up now, not taken from dest->existed: TO may have been removed since its first touch,
  // and then nothing is replaced and no backup is due.
  if (FileError e = target_.lstat(to, info); e.code != ENOENT) {
    if (e) return e;
    if (FileError b = keep_backup(*dest)) return b;
  }
  if (FileError e = target_.rename(from, to)) return e;
  const std::string a = key_of(from), b = key_of(to);
  // One file under two spellings: the erase below would lose its origin.
  if (a == b) return {};
  // A file without an origin is the user's own, so TO gets FROM as its source. A source already
  // known is passed on: A renamed to B and B to C reports C as A renamed.
  auto o = origins_.find(a);
  if (o == origins_.end()) {
    origins_[b] = Origin{Origin::kRename, a};
  } else if (o->second.how != Origin::kNew) {
    origins_[b] = o->second;
  } else if (!origins_.count(b) && !dest->existed) {
    // New bytes in a new place. New bytes put in the place of a file that
    // is there leave it what it was (the product file, a copy's destination).
    origins_[b] = Origin{};
  }
  origins_.erase(a);
  return {};
}

FileError ChangeLog::remove(const std::string& path) {
  // The installer's own new files go without a trace: one dropped, or one a
  // killed run left.
  if (is_new_file_name(path)) return target_.remove(path);
  Original* o;
  if (FileError e = touch(path, o)) return e;
  FileInfo info;
  // Only a file still there is lost by the removal and needs its backup.
  if (FileError e = target_.lstat(path, info); e.code != ENOENT) {
    if (e) return e;
    if (FileError b = keep_backup(*o)) return b;
  }
  if (FileError e = target_.remove(path)) return e;
  origins_.erase(key_of(path));
  return {};
}

void ChangeLog::copied(const std::string& from, const std::string& to) {
  // This replaces the mark that create_new set; a later rename of TO carries it along.
  origins_[key_of(to)] = Origin{Origin::kCopy, key_of(from)};
}

void ChangeLog::compare(Original& o, FileChange& c) {
  // c.kind must be set already. One flag serves both sides: an original or a present file that
  // cannot be read clears it, and the report goes on.
  c.bytes_known = !o.read_error;
  c.old_size = o.info.size;
  c.old_mode = o.info.mode;
  c.old_uid = o.info.uid;
  c.old_gid = o.info.gid;
  c.old_link = o.link;
  if (c.kind != FileChange::kCreated && c.bytes_known && c.old_link.empty() &&
      crc_of(o.bytes, o.path, o.info.size, c.old_crc))
    c.bytes_known = false;
  if (c.kind == FileChange::kDeleted) return;
  FileInfo info;
  // A link is described by its target only and not opened, so it has no new size, mode or checksum
  // here.
  if (!target_.lstat(o.path, info) && info.symlink) {
    if (target_.read_link(o.path, c.new_link)) c.bytes_known = false;
    return;
  }
  std::unique_ptr<HostFile> now;
  FileError e = target_.open(o.path, OpenFor::kReadingEntry, now);
  if (!e) e = now->stat(info);
  if (e) {
    c.bytes_known = false;
    return;
  }
  c.new_size = info.size;
  c.new_mode = info.mode;
  if (c.kind == FileChange::kChanged && c.bytes_known && c.old_link.empty()) {
    RunList runs;
    // After a failure the runs found so far are dropped, so a partial list cannot pass for a full
    // one.
    if (compare_bytes(o.bytes, o.path, o.info.size, *now, o.path, info.size, runs))
      c.bytes_known = false;
    else
      runs.finish(c.runs, c.more);
  }
  if (c.bytes_known && crc_of(*now, o.path, info.size, c.new_crc)) c.bytes_known = false;
  now->close();
}

std::vector<FileChange> ChangeLog::changes() {
  std::vector<FileChange> out;
  std::map<std::string, std::string> renamed_to;  // key -> shown name of where it went
  // A rename is noted at its destination. This turns it round, so that the entry left behind can
  // say where its file went.
  for (const auto& [key, o] : originals_) {
    auto it = origins_.find(key);
    if (it != origins_.end() && it->second.how == Origin::kRename) renamed_to[it->second.from] = shown(key);
  }
  for (auto& [key, o] : originals_) {
    FileChange c;
    c.name = shown(key);
    FileInfo info;
    const bool now = !target_.lstat(o.path, info);
    // A file that came and went during the run leaves nothing to report.
    if (!o.existed && !now) continue;
    c.kind = !o.existed ? FileChange::kCreated : !now ? FileChange::kDeleted : FileChange::kChanged;
    compare(o, c);
    auto it = origins_.find(key);
    if (now && it != origins_.end()) {
      if (it->second.how == Origin::kCopy) c.copied_from = shown(it->second.from);
      if (it->second.how == Origin::kRename) c.renamed_from = shown(it->second.from);
    }
    // If something stands at the old name again, this is a change and not a move, and renamed_to
    // stays empty.
    if (!now && renamed_to.count(key)) c.renamed_to = renamed_to[key];
    if (!o.backup.empty()) c.backup = shown(key_of(o.backup));
    // A file that ends as it began is no change, nor is a link that still
    // names what it named.
    if (c.kind == FileChange::kChanged && c.bytes_known && c.runs.empty() && c.more.count == 0 &&
        c.old_link == c.new_link && (!c.old_link.empty() || (c.old_mode == c.new_mode && c.old_size == c.new_size)) &&
        c.copied_from.empty() && c.renamed_from.empty())
      continue;
    out.push_back(std::move(c));
  }
  std::sort(out.begin(), out.end(), [](const FileChange& a, const FileChange& b) { return a.name < b.name; });
  for (FileChange& c : out) c.undo = undo_of(c, out);
  return out;
}

FileChange::Undo ChangeLog::undo_of(const FileChange& c, const std::vector<FileChange>& all) {
  // A symbolic link on either side is not put back: its bytes are no file's.
  if (!c.bytes_known || !c.old_link.empty() || !c.new_link.empty()) return FileChange::kCannot;
  switch (c.kind) {
    case FileChange::kCreated: return FileChange::kRemove;
    case FileChange::kChanged:
      // Runs past the bound are only counted: their old bytes are not in the
      // report.
      if (c.more.count == 0) return FileChange::kFromRuns;
      break;
    case FileChange::kDeleted:
      if (!c.backup.empty()) return FileChange::kFromBackup;
      // Renamed away: the file it went to holds its bytes while it is still
      // as the run left it.
      for (const FileChange& to : all)
        if (!c.renamed_to.empty() && to.name == c.renamed_to && to.bytes_known && to.new_size == c.old_size &&
            to.new_crc == c.old_crc)
          return FileChange::kFromRenamed;
      return FileChange::kCannot;
  }
  return c.backup.empty() ? FileChange::kCannot : FileChange::kFromBackup;
}

RunPlaces run_places(FileSystem& fs) {
  RunPlaces p;
  std::string real;
  p.directory = fs.resolve(".", real) ? std::string(".") : real;
  p.directories.push_back(p.directory);
  for (char d = kFirstDrive; d <= kLastDrive; ++d) {
    std::string dir = fs.drive_dir(d);
    if (!fs.resolve(dir, real)) dir = real;
    // Drives that lead to one directory are listed once, and the current directory stays first.
    if (std::find(p.directories.begin(), p.directories.end(), dir) == p.directories.end()) p.directories.push_back(dir);
  }
  return p;
}

// ---- the reports ----

namespace {

std::string hex_offset(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%08llX", static_cast<unsigned long long>(v));
  return buf;
}

std::string octal_mode(unsigned mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", mode);
  return buf;
}

std::string hex_bytes(const std::uint8_t* p, std::size_t n, bool spaced) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (spaced && i) s.push_back(' ');
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 15]);
  }
  return s;
}

std::string bytes_word(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// The bytes of a line of a run in hexadecimal, then beside them (as
// hexdump -C shows them) their characters: the PC's own from 20h up, which a
// UTF-8 terminal shows as the PC's shapes ("Jos" 82h reads as "José"), and a
// dot for each control byte, which no terminal is sent.
std::string hex_and_text(const std::uint8_t* p, std::size_t n, std::size_t per_line) {
  std::string s = hex_bytes(p, n, true);
  // For 16 bytes a line the hexadecimal part is 47 wide: 3 bytes take 8 columns and get 41 blanks,
  // so the text begins in the same column. N over PER_LINE would make the difference wrap round.
  s.append(per_line * 3 - 1 - s.size() + 2, ' ');
  s += '|';
  for (std::size_t i = 0; i < n; ++i) s += p[i] < 0x20 || p[i] == 0x7F ? '.' : static_cast<char>(p[i]);
  s += '|';
  return s;
}

void text_run(std::string& out, const ByteRun& run) {
  constexpr std::size_t kPerLine = 16;
  const std::size_t longest = std::max(run.old_bytes.size(), run.new_bytes.size());
  // Rounded up: 33 bytes take 3 lines.
  const std::size_t lines = (longest + kPerLine - 1) / kPerLine;
  for (std::size_t l = 0; l < lines && l < static_cast<std::size_t>(kRunLines); ++l) {
    const std::size_t at = l * kPerLine;
    out += "  " + hex_offset(run.offset + at) + "  old ";
    // A run past one file's end has an empty side; its note stands on the first line only.
    if (at < run.old_bytes.size())
      out += hex_and_text(run.old_bytes.data() + at, std::min(kPerLine, run.old_bytes.size() - at), kPerLine);
    else
      out += l == 0 ? "(past the end)" : "";
    out += "\n            new ";
    if (at < run.new_bytes.size())
      out += hex_and_text(run.new_bytes.data() + at, std::min(kPerLine, run.new_bytes.size() - at), kPerLine);
    else
      out += l == 0 ? "(past the end)" : "";
    out += "\n";
  }
  if (lines > static_cast<std::size_t>(kRunLines)) {
    const std::size_t rest = longest - kRunLines * kPerLine;
    out += "  ... and " + bytes_word(rest) + " more in this run\n";
  }
}

}  // namespace

void json_string(std::string& out, const std::string& s) {
  out.push_back('"');
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7F) {
      // Names are bytes, not text: each byte outside printable ASCII is
      // written as the code point of the same number.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

const char* undo_word(FileChange::Undo u) {
  switch (u) {
    case FileChange::kFromRuns: return "runs";
    case FileChange::kFromBackup: return "backup";
    case FileChange::kFromRenamed: return "renamed";
    case FileChange::kRemove: return "remove";
    case FileChange::kCannot: break;
  }
  return "no";
}

const char* kind_word(FileChange::Kind k) {
  return k == FileChange::kCreated ? "created" : k == FileChange::kDeleted ? "deleted" : "changed";
}

std::string report_text(const std::vector<FileChange>& changes) {
  std::string out = "\n\nDry run: no file was changed.";
  if (changes.empty()) return out + " The run would have changed no file.\n";
  out += " The run would have made these changes:\n";
  for (const FileChange& c : changes) {
    out += "\n" + c.name + ": ";
    switch (c.kind) {
      case FileChange::kCreated:
        out += "would be created";
        if (c.new_link.empty()) out += " (" + bytes_word(c.new_size) + ")";
        break;
      case FileChange::kDeleted: out += "would be deleted"; break;
      case FileChange::kChanged: out += "would be changed"; break;
    }
    if (!c.copied_from.empty()) out += ", a copy of " + c.copied_from;
    if (!c.renamed_from.empty()) out += ", " + c.renamed_from + " renamed";
    if (!c.renamed_to.empty()) out += ", renamed to " + c.renamed_to;
    out += "\n";
    if (!c.backup.empty()) out += "  its original would be kept as " + c.backup + "\n";
    if (!c.old_link.empty()) out += "  old: a symbolic link to " + c.old_link + "\n";
    if (!c.new_link.empty()) out += "  new: a symbolic link to " + c.new_link + "\n";
    if (c.kind != FileChange::kChanged) continue;
    if (!c.bytes_known) {
      out += "  its bytes cannot be read\n";
      continue;
    }
    if (!c.old_link.empty() || !c.new_link.empty()) continue;
    if (c.old_mode != c.new_mode) out += "  mode " + octal_mode(c.old_mode) + " -> " + octal_mode(c.new_mode) + "\n";
    if (c.old_size != c.new_size) out += "  size " + bytes_word(c.old_size) + " -> " + bytes_word(c.new_size) + "\n";
    // This happens when only the mode changed, or a copy or rename brought equal bytes.
    if (c.runs.empty() && c.more.count == 0) out += "  the same bytes\n";
    const std::size_t shown = std::min<std::size_t>(c.runs.size(), kTextRuns);
    for (std::size_t i = 0; i < shown; ++i) text_run(out, c.runs[i]);
    // Runs listed but not shown plus runs only counted: 8 shown of 20 listed with 5 counted makes
    // 17.
    const std::uint64_t rest = c.runs.size() - shown + c.more.count;
    if (rest > 0) {
      // With all listed runs shown, the first one left out is the first one counted. runs.back()
      // is reached only with none counted, and as REST is above 0 the list then has an entry.
      const std::uint64_t first = shown < c.runs.size() ? c.runs[shown].offset : c.more.first;
      const std::uint64_t last = c.more.count ? c.more.last : c.runs.back().offset;
      out += "  ... and " + std::to_string(rest) + (rest == 1 ? " more run at " : " more runs, from ") +
             hex_offset(first) + (rest == 1 ? "" : " to " + hex_offset(last)) + "\n";
    }
  }
  return out;
}

std::string report_json(const std::vector<FileChange>& changes, bool dry_run, int status, const RunPlaces& places) {
  std::string out = "{\n  \"schema\": " + std::to_string(kReportSchema) + ",\n  \"dry_run\": ";
  out += dry_run ? "true" : "false";
  out += ",\n  \"exit_status\": " + std::to_string(status) + ",\n  \"directory\": ";
  json_string(out, places.directory);
  out += ",\n  \"directories\": [";
  for (std::size_t i = 0; i < places.directories.size(); ++i) {
    if (i) out += ", ";
    json_string(out, places.directories[i]);
  }
  out += "],\n  \"files\": [";
  bool first = true;
  for (const FileChange& c : changes) {
    out += first ? "\n" : ",\n";
    first = false;
    out += "    {\"name\": ";
    json_string(out, c.name);
    out += ", \"change\": \"";
    out += kind_word(c.kind);
    out += "\"";
    // Fields that are not known are left out, not written as 0.
    if (c.kind != FileChange::kCreated && c.bytes_known && c.old_link.empty())
      out += ", \"old_size\": " + std::to_string(c.old_size) + ", \"old_mode\": \"" + octal_mode(c.old_mode) +
             "\", \"old_uid\": " + std::to_string(c.old_uid) + ", \"old_gid\": " + std::to_string(c.old_gid);
    if (c.kind != FileChange::kDeleted && c.bytes_known && c.new_link.empty())
      out += ", \"new_size\": " + std::to_string(c.new_size) + ", \"new_mode\": \"" + octal_mode(c.new_mode) + "\"";
    for (const auto& [field, value] : {std::pair<const char*, const std::string*>{"old_link", &c.old_link},
                                       {"new_link", &c.new_link},
                                       {"copied_from", &c.copied_from},
                                       {"renamed_from", &c.renamed_from},
                                       {"renamed_to", &c.renamed_to},
                                       {"backup", &c.backup}}) {
      if (value->empty()) continue;
      out += ", \"";
      out += field;
      out += "\": ";
      json_string(out, *value);
    }
    if (c.bytes_known) {
      char crc[48];
      if (c.kind != FileChange::kCreated && c.old_link.empty()) {
        std::snprintf(crc, sizeof crc, ", \"old_crc32\": \"%08X\"", static_cast<unsigned>(c.old_crc));
        out += crc;
      }
      if (c.kind != FileChange::kDeleted && c.new_link.empty()) {
        std::snprintf(crc, sizeof crc, ", \"new_crc32\": \"%08X\"", static_cast<unsigned>(c.new_crc));
        out += crc;
      }
    }
    out += ", \"undo\": \"";
    out += undo_word(c.undo);
    out += "\"";
    // The condition under which compare fills the runs, so an empty array means equal bytes unless
    // more_runs follows.
    if (c.kind == FileChange::kChanged && c.bytes_known && c.old_link.empty() && c.new_link.empty()) {
      out += ", \"runs\": [";
      bool first_run = true;
      for (const ByteRun& r : c.runs) {
        out += first_run ? "" : ", ";
        first_run = false;
        out += "{\"offset\": \"" + hex_offset(r.offset) + "\", \"old\": \"" +
               hex_bytes(r.old_bytes.data(), r.old_bytes.size(), false) + "\", \"new\": \"" +
               hex_bytes(r.new_bytes.data(), r.new_bytes.size(), false) + "\"}";
      }
      out += "]";
      // more_runs says that the list is cut short; undo_of then does not answer with the runs.
      if (c.more.count)
        out += ", \"more_runs\": {\"count\": " + std::to_string(c.more.count) + ", \"first_offset\": \"" +
               hex_offset(c.more.first) + "\", \"last_offset\": \"" + hex_offset(c.more.last) + "\"}";
    }
    out += "}";
  }
  // FIRST still set means no file was written, and the array closes on its own line as [].
  out += first ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

}  // namespace qv
