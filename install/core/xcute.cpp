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

Leave xcute(Machine& m) {
  DepthGuard guard(m);
  for (;;) {
    if (m.steps_left == 0) fatal(m, kEndless);
    --m.steps_left;
    check_break(m);
    std::uint8_t token = tok_byte(m);
    if (m.trace) writef(m, "[%02x %04x] ", token, static_cast<unsigned>(static_cast<std::uint16_t>(tok_tell(m) - 1)));
    const Opcode& op = opcode(token);
    switch (op.action) {
      case Action::kHandler:
        (*m.handlers)[token](m);
        break;
      case Action::kLeave:
        return op.result;
      case Action::kNop:
        break;
      case Action::kInvalid:
        fatal(m, kBadTokenXcute);
    }
  }
}

}  // namespace qv
