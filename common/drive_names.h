// Names of files as an INS program or its user gives them: [d:]name, the
// drive d a letter A to P in either case, the name that of a file in the
// drive's directory. The installer's file layer maps such names to the
// host's paths; inscheck tells where a path would hand the installer a
// name that it refuses. Header only.
#pragma once

#include <cstdint>
#include <string_view>

namespace qvkit {

inline constexpr char kFirstDrive = 'A';
inline constexpr char kLastDrive = 'P';

// Why a name names no file of a drive.
enum class NameRefusal : std::uint8_t {
  kNone,
  kBadDrive,   // a letter before the colon other than A to P
  kNoName,     // nothing after the drive
  kDirectory,  // "." or ".."
  kSeparator,  // a /, \ or 0 byte, which would reach outside the drive
};

struct DriveName {
  char drive = 0;         // upper case; 0 for none
  std::string_view file;  // the name after the drive
  NameRefusal refusal = NameRefusal::kNone;
};

// NAME as its drive and its file name, or why it names no file.
constexpr DriveName drive_name(std::string_view name) {
  DriveName out;
  if (name.size() >= 2 && name[1] == ':') {
    const char d = name[0] >= 'a' && name[0] <= 'z' ? static_cast<char>(name[0] - 'a' + 'A') : name[0];
    if (d < kFirstDrive || d > kLastDrive) {
      out.refusal = NameRefusal::kBadDrive;
      return out;
    }
    out.drive = d;
    name.remove_prefix(2);
  }
  out.file = name;
  if (name.empty())
    out.refusal = NameRefusal::kNoName;
  else if (name == "." || name == "..")
    out.refusal = NameRefusal::kDirectory;
  else if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    out.refusal = NameRefusal::kSeparator;
  return out;
}

}  // namespace qvkit
