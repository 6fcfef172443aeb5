// The interpreter's loop. It runs the builtin tokens itself, calls
// included: a called stretch runs in the loop that reads the call, one level
// deeper, and its leave token takes the loop back after the call's W. PC,
// the last byte read, the tokens left before the next key read and the
// depth stay in registers meanwhile, handed back to the machine before
// anything else runs: a handler, the trace line, the poll for Ctrl-C, a
// fatal report.
//   3  W                    call W: run it to its leave token, then go on after W
//   4  mode X Y rel W       call W when the comparison holds
//   13 mode X Y rel W       jump to W when the comparison holds
//   14 W                    jump to W
//   21 D mode op X Y        numeric D = X op Y; op one of + - * / & |
// mode bit 0: X names a numeric variable; bit 1: Y does. rel bits: 1 equal,
// 2 less, 4 greater; any selected relation that holds will do. Values are
// signed 16-bit; arithmetic wraps at 16 bits. The operands are read by the
// decoders of format/operands.h.
#include "core/xcute.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "core/console.h"
#include "core/fatal.h"
#include "core/insfile.h"
#include "core/machine.h"
#include "format/operands.h"

namespace qv {

namespace {

// One more level for this activation, and the calls that it runs on top of
// it; all of them given up when it ends, by its leave token or by an end of
// the run unwinding through.
struct DepthGuard {
  Machine& m;
  const int below;
  explicit DepthGuard(Machine& mm) : m(mm), below(m.depth) {
    if (m.depth >= kMaxDepth) fatal(m, kTooDeep);
    ++m.depth;
  }
  ~DepthGuard() { m.depth = below; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

// The token values that the loop runs itself, by their mnemonics.
constexpr std::uint8_t tok(std::string_view mnemonic) { return *token_of(mnemonic); }
constexpr std::uint8_t kCall = tok("call"), kCallIf = tok("callif"), kJumpIf = tok("jumpif"), kJump = tok("jump"),
                       kArith = tok("arith"), kNop = tok("nop");
constexpr std::uint8_t kLeaves[] = {tok("menuend"), tok("item"), tok("again"), tok("return"), tok("exit")};
static_assert(std::size(kLeaves) == 5, "the loop has a case for each");

// The loop's cases name every token that is not a handler token: the
// builtin tokens, the leave tokens and the no-operation token; every other
// token is looked up in the handler table, where an invalid token has none.
constexpr bool cases_cover_the_table() {
  for (std::size_t t = 0; t < kOpcodes.size(); ++t) {
    const auto token = static_cast<std::uint8_t>(t);
    bool leave = false;
    for (std::uint8_t l : kLeaves) leave = leave || l == token;
    const bool builtin = token == kCall || token == kCallIf || token == kJumpIf || token == kJump || token == kArith;
    if ((kOpcodes[t].action == Action::kLeave) != leave) return false;
    if ((kOpcodes[t].action == Action::kBuiltin) != builtin) return false;
    if ((kOpcodes[t].action == Action::kNop) != (token == kNop)) return false;
  }
  return true;
}
static_assert(cases_cover_the_table(), "xcute's cases are the builtin, leave and no-operation tokens of the table");

// X op Y in 16 bits, wrapping. False for an operator outside the table and
// for a division by 0, which has no result: the variable then keeps its value.
bool arith(std::uint8_t op, std::int16_t x, std::int16_t y, std::int16_t& result) {
  int a = x, b = y, r;
  switch (op) {
    case '+': r = a + b; break;
    case '-': r = a - b; break;
    case '*': r = a * b; break;
    case '/':
      if (b == 0) return false;
      r = a / b;  // -32768 / -1 gives 32768, which wraps to -32768
      break;
    case '&': r = a & b; break;
    case '|': r = a | b; break;
    default: return false;
  }
  result = static_cast<std::int16_t>(static_cast<std::uint16_t>(r));
  return true;
}

// Ctrl-C typed while the program is busy is looked for every kBreakEvery
// tokens, always at the first one after a key read: at most some
// microseconds after it was typed, without a call at every token.
constexpr std::uint32_t kBreakEvery = 256;
static_assert(kStepsPerKey % kBreakEvery == 0);

// The loop's own copies of what the machine holds of the run: PC and the
// last byte read (the cursor), the tokens left before the next key read and
// the depth of activations and calls. They are handed back and taken again
// around everything that is not the loop's own. The helpers here are
// always inlined, and take the cursor by reference rather than being
// lambdas that hold it: a cursor whose address went to a call or a closure
// could not be kept in registers.
struct Held {
  std::uint32_t left;
  int depth;
};

[[gnu::always_inline]] inline void put(Machine& m, const TokenCursor& c, const Held& h) {
  c.put();
  m.steps_left = h.left;
  m.depth = h.depth;
}

[[gnu::always_inline]] inline void get(Machine& m, TokenCursor& c, Held& h) {
  c.get();
  h.left = m.steps_left;
  h.depth = m.depth;
}

// A numeric variable as an operand names it.
[[gnu::always_inline]] inline std::int16_t& num(Machine& m, const TokenCursor& c, unsigned n) {
  if (n >= kNumVars) [[unlikely]]
    c.fail(kBadVariable);
  return m.num[n];
}

// mode X Y rel: whether the comparison holds.
[[gnu::always_inline]] inline bool comparison(Machine& m, TokenCursor& c) {
  const Comparison cmp = Comparison::at(c.bytes(Comparison::kBytes));
  auto x = static_cast<std::int16_t>(cmp.values.x);
  auto y = static_cast<std::int16_t>(cmp.values.y);
  if (cmp.values.x_var()) x = num(m, c, cmp.values.x);
  if (cmp.values.y_var()) y = num(m, c, cmp.values.y);
  return cmp.holds(x, y);
}

// D mode op X Y: numeric D = X op Y.
[[gnu::always_inline]] inline void arith_token(Machine& m, TokenCursor& c) {
  const Arithmetic a = Arithmetic::at(c.bytes(Arithmetic::kBytes));
  const std::int16_t x = a.values.x_var() ? num(m, c, a.values.x) : static_cast<std::int16_t>(a.values.x);
  const std::int16_t y = a.values.y_var() ? num(m, c, a.values.y) : static_cast<std::int16_t>(a.values.y);
  std::int16_t r;
  if (arith(a.op, x, y, r)) num(m, c, a.dest) = r;
}

// A call: the stretch at TARGET runs in the loop of the activation that
// runs the call, one level deeper, as far as its leave token (whatever its
// result), which comes back to where PC is now. The return position is kept
// as the full cursor, not as a 16-bit position: a call whose W is the last
// word of a 64 KB file comes back to the end of the file (and fails there
// with "Token fetch.") instead of wrapping to 0 and running the header as
// tokens.
[[gnu::always_inline]] inline void enter_call(Machine& m, TokenCursor& c, int& depth, std::uint16_t target) {
  const std::uint32_t back = c.pos();
  c.seek(target);
  if (depth >= kMaxDepth) [[unlikely]]
    c.fail(kTooDeep);
  m.returns[static_cast<std::size_t>(depth++)] = back;
}

// The loop as a run has it, with the trace line before each token, or with
// the machine's watch told of each token (and the trace line when asked).
enum class Mode { kRun, kTrace, kWatch };

// The loop of one activation at depth OWN, apart from its guard, so that
// nothing of the guard stays live through the loop.
template <Mode kMode>
[[gnu::noinline]] Leave run(Machine& m, const int own) {
  TokenCursor c(m);
  Held h{m.steps_left, m.depth};
  for (;;) {
    if (h.left % kBreakEvery == 0) [[unlikely]] {
      if (h.left == 0) {
        put(m, c, h);
        fatal(m, kEndless);
      }
      --h.left;
      put(m, c, h);
      check_break(m);
      get(m, c, h);
    } else {
      --h.left;
    }
    const std::uint8_t token = c.byte();
    if constexpr (kMode != Mode::kRun) {
      put(m, c, h);
      if (kMode == Mode::kWatch) m.watch(m, c.pos() - 1);
      if (m.trace) writef(m, "[%02x %04x] ", token, static_cast<unsigned>(static_cast<std::uint16_t>(c.pos() - 1)));
      get(m, c, h);
    }
    switch (token) {
      case kJump:
        c.seek(c.word());
        break;
      case kJumpIf:
        if (comparison(m, c)) {
          c.seek(c.word());
        } else {
          c.word();
        }
        break;
      case kArith:
        arith_token(m, c);
        break;
      case kCall:
        enter_call(m, c, h.depth, c.word());
        break;
      case kCallIf:
        if (comparison(m, c)) {
          enter_call(m, c, h.depth, c.word());
        } else {
          c.word();
        }
        break;
      case kLeaves[0]:  // one case for each of kLeaves
      case kLeaves[1]:
      case kLeaves[2]:
      case kLeaves[3]:
      case kLeaves[4]:
        if (h.depth > own) {  // the end of a call that this loop runs
          c.set_pos(m.returns[static_cast<std::size_t>(--h.depth)]);
          break;
        }
        put(m, c, h);
        return opcode(token).result;
      case kNop:
        break;
      default: {
        // A handler token; an invalid token, or a handler token that the
        // table lacks, has no handler.
        const Handler handler = (*m.handlers)[token];
        if (!handler) [[unlikely]]
          c.fail(kBadTokenXcute);
        put(m, c, h);
        handler(m);
        get(m, c, h);
      }
    }
  }
}

}  // namespace

Leave xcute(Machine& m) {
  DepthGuard guard(m);
  if (m.watch) [[unlikely]]
    return run<Mode::kWatch>(m, m.depth);
  return m.trace ? run<Mode::kTrace>(m, m.depth) : run<Mode::kRun>(m, m.depth);
}

void call_stretch(Machine& m, std::uint16_t target) {
  TokenCursor c(m);
  enter_call(m, c, m.depth, target);
  c.put();
}

}  // namespace qv
