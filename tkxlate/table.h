// TKXLATE.TBL: the character decoder, the scan of the tables, the paged
// table list with its number entry, and the build of the translation table.
//
// The file is a text file or a TK document:
//   ###  header (the first three characters of the file)
//   ***Title of table 1          a table begins; the title is the rest of the line
//   41=8E                        entry lines: hex left "=" hex right [blank comment]
//   &&&                          the table ends
//   any other line outside a table is a comment
//   ###                          trailer; nothing after it is read
// Every error is fatal and is thrown as Fatal with its message code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "engine.h"
#include "files.h"
#include "messages.h"

namespace tkx {

inline constexpr int kMaxTables = 49;
inline constexpr size_t kMaxEntries = 255;
inline constexpr size_t kTitleWidth = 60;

// Reads the table file record by record and decodes it: the high bit of a
// byte is cleared, and an escape sequence (1Bh, c, any) delivers c with all
// its bits. A raw 1Ah or the end of the data means the trailer is missing.
class TableReader {
 public:
  explicit TableReader(SeekableSource& src) : src_(src) {}
  // The next decoded character.
  int get();
  // Puts back one decoded character, to be read again by get().
  void unget(int c) { back_ = c; }
  // Raw offset of the next byte, with nothing put back.
  std::uint64_t position() const { return base_ + pos_; }
  // The number of the line being read (1 for the first): one more than the
  // line ends read so far.
  size_t line() const { return line_ + 1; }
  // Goes to `offset`, the start of line number `line`.
  void seek(std::uint64_t offset, size_t line);
  // The fatal error `code`, with "line N: what" as its reason.
  Fatal at_line(int code, const char* what) const;

 private:
  int raw();
  SeekableSource& src_;
  std::uint8_t record_[kRecordSize];
  size_t len_ = 0;
  size_t pos_ = 0;
  std::uint64_t base_ = 0;  // file offset of record_[0]
  int back_ = -1;
  size_t line_ = 0;  // line feeds read
};

struct TableInfo {
  std::uint64_t start = 0;  // where its entry lines begin
  size_t line = 0;          // the number of the line that begins there
  size_t entries = 0;       // non-empty lines between its "***" and "&&&" lines
  std::string title;        // exactly kTitleWidth characters
};

// Checks the header and scans the body up to the trailer line. Returns the
// tables found, in file order (table n at index n-1).
std::vector<TableInfo> scan_tables(TableReader& r);

// Shows the table list page by page and reads the chosen number, 0 up to the
// number of tables. Ctrl-C or the end of input throws Quit.
int choose_table(Console& con, const std::vector<TableInfo>& tables);

// The table number given on the command line: one or two characters, one
// character c standing for "0c". Characters other than digits give a number
// that no table has.
int table_number_argument(const std::string& arg);

// Fills `t` (all zeros before) from table `number` (0 counts as a table with
// no entries): T[left] = right, or T[right] = left when `reversed` (option D).
void build_table(TableReader& r, const std::vector<TableInfo>& tables, int number, bool reversed,
                 TranslationTable& t);

// The fatal error for a table number the file has no table of.
Fatal no_such_table(int number, size_t tables);

// The whole set-up for options C, D and E on an open table file: scan,
// choice (from `number`, or asked for when it is empty), build. `path` names
// the file in the reasons of its errors.
void set_up_table(Console& con, SeekableSource& file, const std::string& path, bool reversed,
                  std::optional<int> number,
                  TranslationTable& t);

}  // namespace tkx
