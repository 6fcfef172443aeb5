// The two consoles of answer files (host/answer_file.h): one that records
// every answer a run reads into a file, one that replays a file's answers.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/answer_file.h"
#include "host/console.h"

namespace qv {

// Hands everything to another console and writes each answer the run reads
// as a line of an answer file, with a comment saying where it was read:
// the key that a key place took (keys that fit nothing there, which the
// place passes over, are left out), a line, an entry's keys as typed. The
// terminal's decoding is what is recorded: function and cursor keys as
// their old codes, typed characters as PC bytes, the line editor's result
// as the line. The header goes first, once the first INS file is open;
// from then on every answer is written as soon as it is read, so that the
// file holds them even when the run is ended from outside.
//
// A Ctrl-C that ends a line or comes while the program is busy is not an
// answer: a replay ends at that place as its answers run out.
class RecordingConsole final : public ForwardingConsole {
 public:
  // Where the record goes: each call writes all N bytes, or returns the
  // errno value of its failure.
  using Sink = std::function<int(const char* bytes, std::size_t n)>;

  RecordingConsole(HostConsole& inner, Sink sink) : ForwardingConsole(inner), sink_(std::move(sink)) {}

  int read_key() override;
  bool read_line(std::string& line, std::size_t max) override;
  void asking(const Ask& a) override;
  void ins_opened(std::string_view name, std::span<const std::uint8_t> bytes) override;

  // Ends the last answer, and writes the header if no INS file was opened.
  // Called once, when the run is over.
  void finish();

  // 0, or the errno value of the first write to the file that failed.
  int error() const { return error_; }

 private:
  void put(const std::string& text);
  // Writes the header for INS, then what was held back for it.
  void put_header(const AnswersFor& ins);
  // Ends the answer being written with its comment.
  void end_answer();

  const Sink sink_;
  int error_ = 0;
  // What is written before the header: the header needs the INS file.
  std::string before_header_;
  bool header_ = false;
  std::string top_ins_;  // the first INS file, named once in the header
  // The place being answered, and its answer so far.
  std::optional<Ask> place_;
  std::size_t columns_ = 0;  // written of the answer
  bool answered_ = false;    // a key place's key, a line: written whole
  int key_ = -1;             // the key a key place took
  bool held_return_ = false;  // an entry's last key, which the end implies
  bool typed_ = false;        // an entry has had keys
};

// A console whose keys and lines come from an answer file, and whose output
// goes to another console. Each place takes the next answer; answers that
// run out end the input. An answer that cannot be the place's (see
// answer_misfit; an entry's answer with keys left when the entry ended, or
// one that does not end it with the <RETURN> implied at its end), or a
// first INS file that is not the one the file was recorded for, stops the
// run: stopped() and the reason, naming the answer's line.
class AnswerConsole final : public ForwardingConsole {
 public:
  // NAME: the answer file's name, for the reasons. With FORCE the INS file
  // is not compared with the header. OUT's own input is never read.
  AnswerConsole(HostConsole& out, AnswerFile file, std::string name, bool force)
      : ForwardingConsole(out), file_(std::move(file)), name_(std::move(name)), force_(force) {}

  int read_key() override;
  bool read_line(std::string& line, std::size_t max) override;
  void asking(const Ask& a) override;
  void ins_opened(std::string_view name, std::span<const std::uint8_t> bytes) override;
  bool stopped() const override { return !reason_.empty(); }

  // Why the run was stopped ("answers.txt:12: ..."), "" when it was not.
  const std::string& reason() const { return reason_; }

 private:
  const Answer* current() const { return next_ > 0 && next_ <= file_.answers.size() ? &file_.answers[next_ - 1] : nullptr; }
  void stop(std::size_t line, const std::string& why);

  const AnswerFile file_;
  const std::string name_;
  const bool force_;
  bool opened_ = false;
  std::size_t next_ = 0;  // answers taken so far
  std::size_t key_ = 0;   // keys of the current answer given so far
  bool implied_ = false;  // the entry's implied <RETURN> was given
  std::optional<Ask> place_;
  std::string reason_;
};

}  // namespace qv
