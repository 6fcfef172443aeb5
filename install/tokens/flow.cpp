// Jumps, calls, comparisons and yes/no questions.
//   14 W                    jump to W
//   3  W                    call W: run it with xcute, then go on after W
//   13 mode X Y rel W       jump to W when the comparison holds
//   4  mode X Y rel W       call W when the comparison holds
//   16/17 W                 Confirm (Y/N): on No call / jump to W
//   18/19 W                 Confirm (Y/N): on Yes call / jump to W
//   37/40 W                 "If this is correct": on No / on Yes jump to W
//   5                       end the program
// mode bit 0: X names a numeric variable; bit 1: Y does. rel bits: 1 equal,
// 2 less, 4 greater; any selected relation that holds will do. Values are
// signed 16-bit. The comparison is read by format/operands.h.
#include <algorithm>
#include <string>
#include <string_view>

#include "core/fatal.h"
#include "core/insfile.h"
#include "core/machine.h"
#include "core/xcute.h"
#include "core/console.h"
#include "format/operands.h"
#include "tokens/handlers.h"

namespace qv {

namespace {

void jump(Machine& m) { tok_seek(m, tok_word(m)); }

// The return position is kept as the full cursor, not as a 16-bit position:
// a call whose W is the last word of a 64 KB file comes back to the end of
// the file (and fails there with "Token fetch.") instead of wrapping to 0 and
// running the header as tokens.
void call(Machine& m) {
  std::uint16_t target = tok_word(m);
  const std::uint32_t back = m.ins.pc;
  tok_seek(m, target);
  xcute(m);  // the stretch ends at any leave token; its result is not used
  m.ins.pc = back;
}

void skip_target(Machine& m) { tok_word(m); }

bool comparison(Machine& m) {
  const Comparison c = Comparison::at(tok_bytes(m, Comparison::kBytes));
  auto x = static_cast<std::int16_t>(c.values.x);
  auto y = static_cast<std::int16_t>(c.values.y);
  if (c.values.x_var()) x = num_var(m, c.values.x);
  if (c.values.y_var()) y = num_var(m, c.values.y);
  return c.holds(x, y);
}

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

void tok_jump(Machine& m) { jump(m); }
void tok_call(Machine& m) { call(m); }

void tok_jumpif(Machine& m) { comparison(m) ? jump(m) : skip_target(m); }
void tok_callif(Machine& m) { comparison(m) ? call(m) : skip_target(m); }

void tok_cnocall(Machine& m) { confirm(m) ? skip_target(m) : call(m); }
void tok_cnojump(Machine& m) { confirm(m) ? skip_target(m) : jump(m); }
void tok_cyescall(Machine& m) { confirm(m) ? call(m) : skip_target(m); }
void tok_cyesjump(Machine& m) { confirm(m) ? jump(m) : skip_target(m); }
void tok_oknojump(Machine& m) { correct(m) ? skip_target(m) : jump(m); }
void tok_okyesjump(Machine& m) { correct(m) ? jump(m) : skip_target(m); }

void tok_end(Machine&) { end_program(0); }

}  // namespace qv
