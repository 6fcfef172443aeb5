#include "core/xcute.h"

#include "core/fatal.h"
#include "core/insfile.h"
#include "core/machine.h"
#include "core/console.h"

namespace qv {

namespace {

struct DepthGuard {
  Machine& m;
  explicit DepthGuard(Machine& mm) : m(mm) {
    if (m.depth >= kMaxDepth) fatal(m, kTooDeep);
    ++m.depth;
  }
  ~DepthGuard() { --m.depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

}  // namespace

// Ctrl-C typed while the program is busy is looked for every kBreakEvery
// tokens, always at the first one after a key read: at most some
// microseconds after it was typed, without a call at every token.
constexpr std::uint32_t kBreakEvery = 256;
static_assert(kStepsPerKey % kBreakEvery == 0);

Leave xcute(Machine& m) {
  DepthGuard guard(m);
  const HandlerTable& handlers = *m.handlers;
  for (;;) {
    const std::uint32_t left = m.steps_left;
    if (left == 0) [[unlikely]]
      fatal(m, kEndless);
    m.steps_left = left - 1;
    if (left % kBreakEvery == 0) [[unlikely]]
      check_break(m);
    const std::uint8_t token = tok_byte(m);
    if (m.trace) [[unlikely]]
      writef(m, "[%02x %04x] ", token, static_cast<unsigned>(static_cast<std::uint16_t>(tok_tell(m) - 1)));
    // Handler tokens, by far the most, straight from the handler table; the
    // others by their action.
    if (const Handler handler = handlers[token]) [[likely]] {
      handler(m);
      continue;
    }
    const Opcode& op = opcode(token);
    switch (op.action) {
      case Action::kLeave:
        return op.result;
      case Action::kNop:
        break;
      case Action::kHandler:  // a handler token the table lacks
      case Action::kInvalid:
        fatal(m, kBadTokenXcute);
    }
  }
}

}  // namespace qv
