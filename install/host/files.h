// Where the INS program's file names live on the host.
//
// A name has the form [d:]name[.ext]. The drive letter A-P maps to the
// directory in $QV_DRIVE_<LETTER>, or the current directory when that is not
// set; no drive means the current directory. An existing file is found
// whatever the case of its name on disk. Names holding '/' or '\' are refused,
// so nothing an INS file or an answer holds can reach outside a drive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The host path for NAME: the existing file that matches it (exactly, or the
// single entry of its directory that matches ignoring ASCII case), otherwise
// the name as given in the drive's directory. Empty when the name is refused.
std::optional<std::string> host_path(std::string_view name);

// Reads at most MAX bytes of the file. False when it cannot be opened or read.
bool read_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t max);

// Regular files of the current directory whose names match *.INS in any case
// and that the file-name entry could type (at most 8 name characters, all of
// them file-name characters), upper-cased, in byte order.
std::vector<std::string> list_ins_files();

}  // namespace qv
