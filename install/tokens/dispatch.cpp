#include "tokens/dispatch.h"

#include "format/opcodes.h"
#include "tokens/handlers.h"

namespace qv {

namespace {

struct Binding {
  std::uint8_t token;
  Handler handler;
};

// One line per handler token of the opcode table, in token order.
constexpr Binding kBindings[] = {
    {2, tok_copy},
    {3, tok_call},
    {4, tok_call_if},
    {5, tok_end},
    {6, tok_write_range},
    {8, tok_filename_entry},
    {9, tok_read_line},
    {10, tok_read_word},
    {12, tok_fetch},
    {13, tok_jump_if},
    {14, tok_jump},
    {15, tok_key_pause},
    {16, tok_confirm_no_call},
    {17, tok_confirm_no_jump},
    {18, tok_confirm_yes_call},
    {19, tok_confirm_yes_jump},
    {21, tok_arith},
    {22, tok_menu},
    {23, tok_patch},
    {24, tok_write_line},
    {25, tok_write_text},
    {26, tok_show_value},
    {29, tok_choice},
    {30, tok_set_text},
    {31, tok_open},
    {32, tok_close},
    {33, tok_read_byte},
    {34, tok_delete},
    {35, tok_rename},
    {36, tok_read_code},
    {37, tok_correct_no_jump},
    {38, tok_read_name},
    {39, tok_join},
    {40, tok_correct_yes_jump},
    {41, tok_signature},
    {42, tok_read_lookup},
    {43, tok_radix},
    {44, tok_line_feeds},
    {45, tok_read_char},
    {46, tok_char_code},
    {47, tok_screen_line},
    {48, tok_read_drive},
    {49, tok_centre},
    {51, tok_dofile},
    {53, tok_read_decimal},
};

// The bindings name exactly the handler tokens of the opcode table, each
// once. That no handler is null is checked by the tests: with null-pointer
// sanitizing on, the compiler does not take a function's address as non-null
// at compile time.
constexpr bool binds_every_handler_token() {
  std::size_t handler_tokens = 0;
  for (const Opcode& op : kOpcodes)
    if (op.action == Action::kHandler) ++handler_tokens;
  if (std::size(kBindings) != handler_tokens) return false;
  for (std::size_t i = 0; i < std::size(kBindings); ++i) {
    if (opcode(kBindings[i].token).action != Action::kHandler) return false;
    if (i > 0 && kBindings[i].token <= kBindings[i - 1].token) return false;
  }
  return true;
}
static_assert(binds_every_handler_token(), "one binding per handler token, in token order");

constexpr HandlerTable build() {
  HandlerTable table{};
  for (const Binding& b : kBindings) table[b.token] = b.handler;
  return table;
}

}  // namespace

const HandlerTable kHandlers = build();

}  // namespace qv
