// The files of one run of an exploration: an overlay in memory over the
// frozen view of the disk, as a dry run keeps its changes, and a note of
// every path the run changed, so that the state of the files can be told in
// a digest without looking at any path the run did not touch.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "explore/digest.h"
#include "explore/frozen_files.h"
#include "host/forwarding_files.h"
#include "host/overlay_files.h"

namespace qv {

namespace road_files_detail {
// The overlay, made before the forwarding base that hands calls to it.
struct Overlay {
  explicit Overlay(FileSystem& below) : overlay(below) {}
  OverlayFileSystem overlay;
};
}  // namespace road_files_detail

class RoadFiles final : private road_files_detail::Overlay, public ForwardingFileSystem {
 public:
  explicit RoadFiles(FrozenFileSystem& base) : Overlay(base), ForwardingFileSystem(static_cast<FileSystem&>(overlay)), base_(base) {}

  FileError open(const std::string& path, OpenFor how, std::unique_ptr<HostFile>& file) override;
  FileError create_new(const std::string& path, unsigned mode, std::unique_ptr<HostFile>& file) override;
  FileError rename(const std::string& from, const std::string& to) override;
  FileError rename_new(const std::string& from, const std::string& to) override;
  FileError remove(const std::string& path) override;
  FileError make_link(const std::string& target, const std::string& path) override;

  // Feeds D every file the run has made differ from the disk: its path, and
  // its mode, size and (with CONTENTS) bytes, or that it is gone. Two runs
  // whose files are alike feed the same, whatever roads they took.
  void digest(Digest& d, bool contents);

  // Whether some file differs from the disk now.
  bool changed();

  // Marks PATH as changed by the run (its digest is made again when asked).
  void touch(const std::string& path);

 private:
  struct Touched {
    bool known = false;  // `same`, `value` and `outline` hold for the file as it is now
    bool same = true;    // it is as it was on the disk
    Digest::Value value, outline;  // with its bytes, and with its size alone
  };
  // The file at PATH as the run has it: nullopt when there is none.
  struct Now {
    unsigned mode = 0;
    std::vector<std::uint8_t> bytes;
  };
  std::optional<Now> now(const std::string& path);
  void know(const std::string& path, Touched& t);

  FrozenFileSystem& base_;
  std::map<std::string, Touched> touched_;
};

}  // namespace qv
