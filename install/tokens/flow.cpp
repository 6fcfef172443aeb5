// Yes/no questions that jump or call, and the end of the program. The plain
// and conditional jumps and calls (3, 4, 13, 14) xcute runs itself
// (core/xcute.cpp).
//   16/17 W                 Confirm (Y/N): on No call / jump to W
//   18/19 W                 Confirm (Y/N): on Yes call / jump to W
//   37/40 W                 "If this is correct": on No / on Yes jump to W
//   5                       end the program
#include <algorithm>
#include <string>
#include <string_view>

#include "core/fatal.h"
#include "core/insfile.h"
#include "core/machine.h"
#include "core/xcute.h"
#include "core/console.h"
#include "tokens/handlers.h"

namespace qv {

namespace {

void jump(Machine& m) { tok_seek(m, tok_word(m)); }

void call(Machine& m) { call_stretch(m, tok_word(m)); }

void skip_target(Machine& m) { tok_word(m); }

// Both questions are asked at the token (PC just after it).
int confirm(Machine& m) {
  write_str(m, m.confirm);
  std::string_view question = m.confirm;
  question.remove_prefix(std::min(question.find_first_not_of("\n "), question.size()));
  question = question.substr(0, question.find_last_not_of(' ') + 1);
  return yes_no_question(m, {.kind = Ask::Kind::kConfirm, .at = token_at(m), .title = std::string(question)});
}

int correct(Machine& m) {
  write_str(m, "    If this is correct, enter Y or <RETURN>. ");
  write_str(m, "If not, enter N. ");
  return yes_no(m, {.kind = Ask::Kind::kCorrect, .at = token_at(m), .title = "If this is correct"});
}

}  // namespace

void tok_cnocall(Machine& m) { confirm(m) ? skip_target(m) : call(m); }
void tok_cnojump(Machine& m) { confirm(m) ? skip_target(m) : jump(m); }
void tok_cyescall(Machine& m) { confirm(m) ? call(m) : skip_target(m); }
void tok_cyesjump(Machine& m) { confirm(m) ? jump(m) : skip_target(m); }
void tok_oknojump(Machine& m) { correct(m) ? skip_target(m) : jump(m); }
void tok_okyesjump(Machine& m) { correct(m) ? jump(m) : skip_target(m); }

void tok_end(Machine&) { end_program(0); }

}  // namespace qv
