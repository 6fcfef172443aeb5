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
    {5, tok_end},
    {6, tok_wrpatch},
    {8, tok_fname},
    {9, tok_readln},
    {10, tok_readword},
    {12, tok_fetch},
    {15, tok_pause},
    {16, tok_cnocall},
    {17, tok_cnojump},
    {18, tok_cyescall},
    {19, tok_cyesjump},
    {22, tok_menu},
    {23, tok_patch},
    {24, tok_print},
    {25, tok_prtext},
    {26, tok_prvalue},
    {29, tok_choice},
    {30, tok_settext},
    {31, tok_open},
    {32, tok_close},
    {33, tok_readbyte},
    {34, tok_delete},
    {35, tok_rename},
    {36, tok_readcode},
    {37, tok_oknojump},
    {38, tok_readname},
    {39, tok_join},
    {40, tok_okyesjump},
    {41, tok_signature},
    {42, tok_readlookup},
    {43, tok_radix},
    {44, tok_newlines},
    {45, tok_readchar},
    {46, tok_charcode},
    {47, tok_screen},
    {48, tok_readdrive},
    {49, tok_centre},
    {51, tok_dofile},
    {53, tok_readdec},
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
