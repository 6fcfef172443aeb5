#include "shell/own_files.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <tuple>

#include "host/disk_files.h"
#include "shell/startup.h"

namespace qv {

namespace {

std::optional<FileInfo> now_named(const std::string& name) {
  FileInfo info;
  if (name.empty() || DiskFileSystem().stat(name, info)) return std::nullopt;
  return info;
}

}  // namespace

OwnFiles::OwnFiles(const CommandLine& cl) {
  const struct {
    const char* option;
    const std::string& name;
    bool read_before;
  } options[] = {{"--report", cl.report, false},
                 {"--record", cl.record, false},
                 {"--answers", cl.answers, true},
                 {"--graph", cl.graph, false}};
  static_assert(std::size(options) == std::tuple_size_v<decltype(files_)>);
  for (std::size_t i = 0; i < files_.size(); ++i) {
    files_[i].option = options[i].option;
    files_[i].name = options[i].name;
    files_[i].read_before = options[i].read_before;
    files_[i].was = now_named(files_[i].name);
  }
}

const OwnFiles::Own* OwnFiles::find(const char* option) const {
  for (const Own& f : files_)
    if (std::strcmp(f.option, option) == 0) return &f;
  return nullptr;
}

bool OwnFiles::apart(const std::vector<std::string>& words) {
  DiskFileSystem disk;
  Files files(disk);
  const std::string ins = command_line_ins(words);
  std::string path;
  FileInfo info;
  const bool ins_there = !ins.empty() && !files.host_path(ins, path) && !disk.stat(path, info);
  for (const Own& f : files_) {
    if (ins_there && f.was && f.was->same_file(info)) {
      std::fprintf(stderr, "qvinstall: %s %s is %s, the run's INS file\n", f.option, f.name.c_str(), ins.c_str());
      return false;
    }
  }
  for (std::size_t i = 0; i < files_.size(); ++i) {
    for (std::size_t j = i + 1; j < files_.size(); ++j) {
      const Own &a = files_[i], &b = files_[j];
      if (a.name.empty() || b.name.empty()) continue;
      if (a.was ? b.was && b.was->same_file(*a.was) : !b.was && a.name == b.name) {
        std::fprintf(stderr, "qvinstall: %s %s and %s %s are one file\n", a.option, a.name.c_str(), b.option,
                     b.name.c_str());
        return false;
      }
    }
  }
  return true;
}

void OwnFiles::watch(Files& files) {
  files.on_seen([this](const FileInfo& info) {
    for (Own& f : files_)
      if (f.was && f.was->same_file(info)) f.touched = 1;
  });
}

const volatile std::sig_atomic_t* OwnFiles::touched(const char* option) const {
  const Own* f = find(option);
  return f ? &f->touched : nullptr;
}

bool OwnFiles::the_runs(const Files& files, const char* option, const char* outcome) const {
  const Own* f = find(option);
  if (!f || f->name.empty()) return false;
  const std::string* theirs = nullptr;
  if (const std::optional<FileInfo> now = now_named(f->name)) theirs = files.seen(*now);
  if (!theirs && f->was && f->read_before) theirs = files.seen(*f->was);
  if (theirs)
    std::fprintf(stderr, "qvinstall: %s %s is %s, a file the run read or changed%s\n", f->option, f->name.c_str(),
                 theirs->c_str(), outcome);
  return theirs != nullptr;
}

}  // namespace qv
