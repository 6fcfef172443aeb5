// A console that hands everything to another one and writes every key and
// line the run reads into a file, in the form a pipe gives them: a key as
// its byte (the key 00h as two zero bytes, since a pipe reads a 00h byte as
// the lead of a two-byte key), a line as its bytes and a line feed. Feeding
// the file to the program on a pipe repeats the run's input key for key,
// whether the keys came from a terminal (as the terminal's decoding gave
// them: function and cursor keys as their single codes, typed characters as
// PC bytes, the line editor's result as the line) or from a pipe.
//
// What a pipe cannot give is left out: a Ctrl-C that ends a line or comes
// while the program is busy ends the run there (a replay ends at the same
// place when its keys run out), and a typed character that the PC's set
// lacks, which every key read but one passes over, is left out except
// where it was taken as "any key" (see the .cpp).
#pragma once

#include <string>

#include "host/console.h"

namespace qv {

class RecordingConsole final : public HostConsole {
 public:
  // Writes into the open descriptor FD (not closed here).
  RecordingConsole(HostConsole& inner, int fd) : inner_(inner), fd_(fd) { colour = inner.colour; }

  void write(const char* bytes, std::size_t n) override;
  void flush() override { inner_.flush(); }
  int read_key() override;
  bool read_line(std::string& line, std::size_t max) override;
  bool break_pending() const override { return inner_.break_pending(); }
  std::size_t draw_cells(const std::uint8_t* cells, std::size_t n) override { return inner_.draw_cells(cells, n); }
  void restore() override { inner_.restore(); }

  // 0, or the errno value of the first write to the file that failed.
  int error() const { return error_; }

 private:
  void record(const std::string& bytes);

  HostConsole& inner_;
  const int fd_;
  int error_ = 0;
  bool no_fit_ = false;  // the last key read fits nowhere, and nothing has been written since
};

}  // namespace qv
