#include "host/record_console.h"

#include <array>

#include "host/keys.h"

namespace qv {

namespace {

std::string key_text(int k) { return answer_text(std::array<int, 1>{k}); }

}  // namespace

// ---- RecordingConsole ----

void RecordingConsole::put(const std::string& text) {
  if (!header_) {
    before_header_ += text;
    return;
  }
  // Written at once, so that the file holds every answer read even when the
  // run is ended from outside.
  if (!error_) error_ = sink_(text.data(), text.size());
}

void RecordingConsole::end_answer() {
  if (!place_) return;
  const Ask& a = *place_;
  if (!a.takes_key() && !a.takes_line() && typed_) {
    // An entry: the <RETURN> that ended it is implied, unless the answer
    // holds nothing else.
    if (held_return_ && columns_ == 0) {
      put("\\r");
      columns_ = 2;
    }
    answered_ = true;
  }
  if (answered_) put(comment_after(columns_, place_comment(a, key_, top_ins_)));
  place_.reset();
}

void RecordingConsole::asking(const Ask& a) {
  end_answer();
  target_.asking(a);
  place_ = a;
  columns_ = 0;
  answered_ = false;
  key_ = -1;
  held_return_ = false;
  typed_ = false;
}

void RecordingConsole::ins_opened(std::string_view name, std::span<const std::uint8_t> bytes) {
  target_.ins_opened(name, bytes);
  // The place before has ended: the program has gone on to open a file.
  end_answer();
  const AnswersFor ins = answers_for(name, bytes);
  if (header_) {
    put("# nested " + answers_header(ins).substr(2));
    return;
  }
  top_ins_ = ins.ins;
  put_header(ins);
}

void RecordingConsole::finish() {
  end_answer();
  if (!header_) put_header({});
}

void RecordingConsole::put_header(const AnswersFor& ins) {
  header_ = true;
  put(answers_header(ins));
  std::string before;
  before.swap(before_header_);
  put(before);
}

int RecordingConsole::read_key() {
  const int k = target_.read_key();
  if (k < 0 || !place_) return k;
  const Ask& a = *place_;
  if (a.takes_key()) {
    // The first key that fits is the answer; the others change nothing.
    if (!answered_ && a.fits(k)) {
      const std::string text = key_text(k);
      put(text);
      columns_ = text_columns(text);
      key_ = k;
      answered_ = true;
      end_answer();
    }
    return k;
  }
  if (held_return_) {
    put("\\r");
    columns_ += 2;
    held_return_ = false;
  }
  typed_ = true;
  if (k == kKeyReturn) {
    held_return_ = true;
  } else {
    const std::string text = key_text(k);
    put(text);
    columns_ += text_columns(text);
  }
  return k;
}

bool RecordingConsole::read_line(std::string& line, std::size_t max) {
  const bool got = target_.read_line(line, max);
  if (!got || target_.break_pending() || !place_) return got;
  std::vector<int> keys(line.begin(), line.end());
  for (int& k : keys) k = static_cast<unsigned char>(k);
  // One <RETURN> at the end ends the line: the empty line, and a line that
  // ends in CR, take one more.
  if (keys.empty() || keys.back() == kKeyReturn) keys.push_back(kKeyReturn);
  const std::string text = answer_text(keys);
  put(text);
  columns_ = text_columns(text);
  answered_ = true;
  end_answer();
  return got;
}

// ---- AnswerConsole ----

void AnswerConsole::stop(std::size_t line, const std::string& why) {
  if (reason_.empty()) reason_ = name_ + ":" + std::to_string(line) + ": " + why;
}

void AnswerConsole::asking(const Ask& a) {
  target_.asking(a);
  if (stopped()) return;
  if (const Answer* last = current(); last && place_ && key_ < last->keys.size()) {
    std::vector<int> rest(last->keys.begin() + static_cast<std::ptrdiff_t>(key_), last->keys.end());
    stop(last->line, quoted_keys(rest) + " is left over after the " + place_where(*place_, place_->file) + " had ended");
    return;
  }
  place_ = a;
  key_ = 0;
  implied_ = false;
  if (next_ >= file_.answers.size()) {
    next_ = file_.answers.size() + 1;  // the answers have run out
    return;
  }
  const Answer& answer = file_.answers[next_++];
  if (auto why = answer_misfit(a, answer.keys)) stop(answer.line, *why);
}

int AnswerConsole::read_key() {
  target_.flush();
  const Answer* answer = current();
  if (stopped() || !answer) return -1;
  if (key_ < answer->keys.size()) return answer->keys[key_++];
  // An entry's answer ends with the <RETURN> that ends the entry.
  if (place_ && !place_->takes_key() && !place_->takes_line() && !implied_) {
    implied_ = true;
    return kKeyReturn;
  }
  stop(answer->line, quoted_keys(answer->keys) + " does not end the " + (place_ ? place_where(*place_, place_->file) : "entry"));
  return -1;
}

bool AnswerConsole::read_line(std::string& line, std::size_t max) {
  target_.flush();
  line.clear();
  const Answer* answer = current();
  if (stopped() || !answer) return false;
  std::size_t n = answer->keys.size();
  if (n > 0 && answer->keys[n - 1] == kKeyReturn) --n;
  for (std::size_t i = 0; i < n && line.size() < max; ++i) line += static_cast<char>(answer->keys[i]);
  key_ = answer->keys.size();
  return true;
}

void AnswerConsole::ins_opened(std::string_view name, std::span<const std::uint8_t> bytes) {
  target_.ins_opened(name, bytes);
  if (opened_) return;
  opened_ = true;
  if (force_ || !file_.header || file_.header->ins.empty()) return;
  const std::string why = answers_out_of_step(*file_.header, answers_for(name, bytes));
  if (!why.empty()) stop(1, why);
}

}  // namespace qv
