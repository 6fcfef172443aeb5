#include "host/change_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace qv {

namespace {

std::string dir_part(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string base_part(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The whole file at PATH (followed through a link) and its permission bits.
FileError read_all(FileSystem& fs, const std::string& path, std::vector<std::uint8_t>& bytes, unsigned& mode) {
  bytes.clear();
  FileInfo info;
  std::unique_ptr<HostFile> f;
  if (FileError e = fs.open(path, OpenFor::kReading, f)) return e;
  if (FileError e = f->stat(info)) return e;
  mode = info.mode;
  std::uint8_t buf[4096];
  for (;;) {
    std::size_t got = 0;
    if (FileError e = f->read_at(bytes.size(), buf, sizeof buf, got)) {
      f->close();
      return e;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buf, buf + got);
  }
  f->close();
  return {};
}

}  // namespace

// ---- the record ----

std::string ChangeLog::key_of(const std::string& path) {
  const std::string dir = dir_part(path);
  auto it = dirs_.find(dir);
  if (it == dirs_.end()) {
    std::string real;
    if (inner_.resolve(dir, real)) real = dir;
    it = dirs_.emplace(dir, real).first;
  }
  return it->second + (it->second == "/" ? "" : "/") + base_part(path);
}

std::string ChangeLog::shown(const std::string& key) {
  const std::string here = key_of("./x");
  const std::string prefix = here.substr(0, here.size() - 1);
  if (key.compare(0, prefix.size(), prefix) == 0) return key.substr(prefix.size());
  return key;
}

FileError ChangeLog::touch(const std::string& path, Original*& original) {
  const std::string key = key_of(path);
  auto it = originals_.find(key);
  if (it != originals_.end()) {
    original = &it->second;
    return {};
  }
  Original o;
  o.path = path;
  FileInfo info;
  if (FileError e = inner_.lstat(path, info); e.code != ENOENT) {
    if (e) return e;
    o.existed = true;
    o.mode = info.mode;
    o.uid = info.uid;
    o.gid = info.gid;
    o.read_error = read_all(inner_, path, o.bytes, o.mode);
  }
  original = &(originals_[key] = std::move(o));
  return {};
}

FileError ChangeLog::keep_backup(Original& o) {
  if (!backups_ || !o.existed || !o.backup.empty()) return {};
  if (o.read_error) return o.read_error;
  FileInfo info;
  const std::string target = o.path;
  FileError e;
  for (int n = 0; n < 1000; ++n) {
    std::string name = target + ".orig" + (n ? "." + std::to_string(n) : std::string());
    // A name that is taken, by an earlier run's backup or anything else, is
    // left alone.
    if (FileError s = inner_.lstat(name, info); s.code != ENOENT) {
      if (s) return s;
      continue;
    }
    std::unique_ptr<HostFile> f;
    e = inner_.create_new(name, o.mode, f);
    if (e.code == EEXIST) continue;
    if (e) return e;
    // The original's owner where the process may give the file away (a
    // new owner clears the set-id bits, so the mode comes after).
    f->set_owner(o.uid, o.gid);
    e = f->set_mode(o.mode);
    if (!e) e = f->write(o.bytes.data(), o.bytes.size());
    if (!e) e = f->sync();
    const FileError c = f->close();
    if (!e) e = c;
    if (!e) e = inner_.sync_dir(dir_part(name));
    if (e) {
      inner_.remove(name);
      e.name = name;
      return e;
    }
    o.backup = name;
    return {};
  }
  return FileError{FileOp::kCreate, target + ".orig", EEXIST};
}

FileError ChangeLog::create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) {
  Original* o;
  if (FileError e = touch(path, o)) return e;
  FileError e = inner_.create_new(path, mode, file);
  if (!e) origins_[key_of(path)] = Origin{};
  return e;
}

FileError ChangeLog::rename(const std::string& from, const std::string& to) {
  Original *source, *dest;
  if (FileError e = touch(from, source)) return e;
  if (FileError e = touch(to, dest)) return e;
  FileInfo info;
  if (FileError e = inner_.lstat(to, info); e.code != ENOENT) {
    if (e) return e;
    if (FileError b = keep_backup(*dest)) return b;
  }
  if (FileError e = inner_.rename(from, to)) return e;
  const std::string a = key_of(from), b = key_of(to);
  if (a == b) return {};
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
  Original* o;
  if (FileError e = touch(path, o)) return e;
  FileInfo info;
  if (FileError e = inner_.lstat(path, info); e.code != ENOENT) {
    if (e) return e;
    if (FileError b = keep_backup(*o)) return b;
  }
  if (FileError e = inner_.remove(path)) return e;
  origins_.erase(key_of(path));
  return {};
}

void ChangeLog::copied(const std::string& from, const std::string& to) {
  origins_[key_of(to)] = Origin{Origin::kCopy, key_of(from)};
}

std::vector<FileChange> ChangeLog::changes() {
  std::vector<FileChange> out;
  std::map<std::string, std::string> renamed_to;  // key -> shown name of where it went
  for (const auto& [key, o] : originals_) {
    auto it = origins_.find(key);
    if (it != origins_.end() && it->second.how == Origin::kRename) renamed_to[it->second.from] = shown(key);
  }
  for (const auto& [key, o] : originals_) {
    FileChange c;
    c.name = shown(key);
    FileInfo info;
    const bool now = !inner_.lstat(o.path, info);
    if (!o.existed && !now) continue;
    c.bytes_known = !o.read_error;
    c.old_bytes = o.bytes;
    c.old_mode = o.mode;
    if (now) {
      c.new_mode = info.mode;
      if (read_all(inner_, o.path, c.new_bytes, c.new_mode)) c.bytes_known = false;
    }
    c.kind = !o.existed ? FileChange::kCreated : !now ? FileChange::kDeleted : FileChange::kChanged;
    auto it = origins_.find(key);
    if (now && it != origins_.end()) {
      if (it->second.how == Origin::kCopy) c.copied_from = shown(it->second.from);
      if (it->second.how == Origin::kRename) c.renamed_from = shown(it->second.from);
    }
    if (!now && renamed_to.count(key)) c.renamed_to = renamed_to[key];
    if (!o.backup.empty()) c.backup = shown(key_of(o.backup));
    if (c.kind == FileChange::kChanged && c.bytes_known && c.old_bytes == c.new_bytes && c.old_mode == c.new_mode &&
        c.copied_from.empty() && c.renamed_from.empty())
      continue;
    out.push_back(std::move(c));
  }
  std::sort(out.begin(), out.end(), [](const FileChange& a, const FileChange& b) { return a.name < b.name; });
  return out;
}

// ---- runs of bytes ----

std::vector<ByteRun> byte_runs(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::vector<ByteRun> runs;
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common;) {
    if (a[i] == b[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < common && a[j] != b[j]) ++j;
    runs.push_back(ByteRun{i, {a.begin() + i, a.begin() + j}, {b.begin() + i, b.begin() + j}});
    i = j;
  }
  if (a.size() != b.size())
    runs.push_back(ByteRun{common, {a.begin() + common, a.end()}, {b.begin() + common, b.end()}});
  return runs;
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

void text_run(std::string& out, const ByteRun& run) {
  constexpr std::size_t kPerLine = 16;
  const std::size_t longest = std::max(run.old_bytes.size(), run.new_bytes.size());
  const std::size_t lines = (longest + kPerLine - 1) / kPerLine;
  for (std::size_t l = 0; l < lines && l < static_cast<std::size_t>(kRunLines); ++l) {
    const std::size_t at = l * kPerLine;
    out += "  " + hex_offset(run.offset + at) + "  old ";
    if (at < run.old_bytes.size())
      out += hex_bytes(run.old_bytes.data() + at, std::min(kPerLine, run.old_bytes.size() - at), true);
    else
      out += l == 0 ? "(past the end)" : "";
    out += "\n            new ";
    if (at < run.new_bytes.size())
      out += hex_bytes(run.new_bytes.data() + at, std::min(kPerLine, run.new_bytes.size() - at), true);
    else
      out += l == 0 ? "(past the end)" : "";
    out += "\n";
  }
  if (lines > static_cast<std::size_t>(kRunLines)) {
    const std::size_t rest = longest - kRunLines * kPerLine;
    out += "  ... and " + bytes_word(rest) + " more in this run\n";
  }
}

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

const char* kind_word(FileChange::Kind k) {
  return k == FileChange::kCreated ? "created" : k == FileChange::kDeleted ? "deleted" : "changed";
}

}  // namespace

std::string report_text(const std::vector<FileChange>& changes) {
  std::string out = "\n\nDry run: no file was changed.";
  if (changes.empty()) return out + " The run would have changed no file.\n";
  out += " The run would have made these changes:\n";
  for (const FileChange& c : changes) {
    out += "\n" + c.name + ": ";
    switch (c.kind) {
      case FileChange::kCreated: out += "would be created (" + bytes_word(c.new_bytes.size()) + ")"; break;
      case FileChange::kDeleted: out += "would be deleted"; break;
      case FileChange::kChanged: out += "would be changed"; break;
    }
    if (!c.copied_from.empty()) out += ", a copy of " + c.copied_from;
    if (!c.renamed_from.empty()) out += ", " + c.renamed_from + " renamed";
    if (!c.renamed_to.empty()) out += ", renamed to " + c.renamed_to;
    out += "\n";
    if (!c.backup.empty()) out += "  its original kept as " + c.backup + "\n";
    if (c.kind != FileChange::kChanged) continue;
    if (!c.bytes_known) {
      out += "  its bytes cannot be read\n";
      continue;
    }
    if (c.old_mode != c.new_mode) out += "  mode " + octal_mode(c.old_mode) + " -> " + octal_mode(c.new_mode) + "\n";
    if (c.old_bytes.size() != c.new_bytes.size())
      out += "  size " + bytes_word(c.old_bytes.size()) + " -> " + bytes_word(c.new_bytes.size()) + "\n";
    const std::vector<ByteRun> runs = byte_runs(c.old_bytes, c.new_bytes);
    if (runs.empty()) out += "  the same bytes\n";
    for (const ByteRun& r : runs) text_run(out, r);
  }
  return out;
}

std::string report_json(const std::vector<FileChange>& changes, bool dry_run, int status) {
  std::string out = "{\n  \"dry_run\": ";
  out += dry_run ? "true" : "false";
  out += ",\n  \"exit_status\": " + std::to_string(status) + ",\n  \"files\": [";
  bool first = true;
  for (const FileChange& c : changes) {
    out += first ? "\n" : ",\n";
    first = false;
    out += "    {\"name\": ";
    json_string(out, c.name);
    out += ", \"change\": \"";
    out += kind_word(c.kind);
    out += "\"";
    if (c.kind != FileChange::kCreated && c.bytes_known)
      out += ", \"old_size\": " + std::to_string(c.old_bytes.size()) + ", \"old_mode\": \"" + octal_mode(c.old_mode) + "\"";
    if (c.kind != FileChange::kDeleted && c.bytes_known)
      out += ", \"new_size\": " + std::to_string(c.new_bytes.size()) + ", \"new_mode\": \"" + octal_mode(c.new_mode) + "\"";
    for (const auto& [field, value] : {std::pair<const char*, const std::string*>{"copied_from", &c.copied_from},
                                       {"renamed_from", &c.renamed_from},
                                       {"renamed_to", &c.renamed_to},
                                       {"backup", &c.backup}}) {
      if (value->empty()) continue;
      out += ", \"";
      out += field;
      out += "\": ";
      json_string(out, *value);
    }
    if (c.kind == FileChange::kChanged && c.bytes_known) {
      out += ", \"runs\": [";
      bool first_run = true;
      for (const ByteRun& r : byte_runs(c.old_bytes, c.new_bytes)) {
        out += first_run ? "" : ", ";
        first_run = false;
        out += "{\"offset\": \"" + hex_offset(r.offset) + "\", \"old\": \"" +
               hex_bytes(r.old_bytes.data(), r.old_bytes.size(), false) + "\", \"new\": \"" +
               hex_bytes(r.new_bytes.data(), r.new_bytes.size(), false) + "\"}";
      }
      out += "]";
    }
    out += "}";
  }
  out += first ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

}  // namespace qv
