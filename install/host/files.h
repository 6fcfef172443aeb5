// Where the INS program's file names live on the host.
//
// A name has the form [d:]name[.ext]. The drive letter A-P maps to the
// directory in $QV_DRIVE_<LETTER>, or the current directory when that is not
// set; no drive means the current directory. An existing file is found
// whatever the case of its name on disk. Names holding '/' or '\' are refused,
// so nothing an INS file or an answer holds can reach outside a drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// The INS program's file operations. Each takes a name as the INS program
// holds it and resolves it with host_path; a refused name fails as a missing
// file does. Only regular files are opened, and never in a way that could
// wait (a FIFO put in a product file's place fails to open instead).

// Opens the existing file NAME for reading and writing, binary; never creates
// it. Null when it cannot be opened.
std::FILE* open_product(std::string_view name);
// Closes F, writing out what is pending. False when that failed, so that
// what was written may not be on disk.
bool close_product(std::FILE* f);
// Writes out what is pending, so that an end by a signal loses nothing.
// False when that failed.
bool flush_product(std::FILE* f);
// Positions F at POS. False when refused or when F is null.
bool product_seek(std::FILE* f, long pos);
// The next byte, 0-255; -1 at the end of the file, on a read error, or when
// F is null.
int product_read(std::FILE* f);
// Puts back the byte C just read, so that the next read gives it again.
void product_putback(std::FILE* f, int c);
// Writes N bytes; false when not all of them were written.
bool product_write(std::FILE* f, const std::uint8_t* bytes, std::size_t n);

enum class CopyResult {
  kDone,
  kNoSource,     // the source cannot be opened (the destination is untouched)
  kSameFile,     // source and destination are one file (nothing touched)
  kNotCreated,   // the destination cannot be created or emptied
  kIncomplete,   // writing (or reading) failed: the destination is not a whole copy
};

// Copies the file FROM to TO, creating or emptying TO, through BUFFER (its
// size is the unit of every read and write). COPIED, when given, learns how
// many bytes were read from FROM.
CopyResult copy_file(std::string_view from, std::string_view to, std::uint8_t* buffer, std::size_t size,
                     std::uint64_t* copied = nullptr);

// Deletes the file NAME; false when it could not be deleted.
bool delete_file(std::string_view name);

// Renames the file FROM to TO, replacing a file that bears the name TO; false
// when the rename failed (TO is then left as it was).
bool rename_file(std::string_view from, std::string_view to);

}  // namespace qv
