// xcute and its opcode table: the trace line, the leave tokens, the
// no-operation token, the invalid tokens, and the operand shapes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "format/opcodes.h"
#include "ins_machine.h"
#include "support/ins_builder.h"
#include "support/token_list.h"

using testsupport::Ins;
using testsupport::InsMachine;

namespace {

std::string trace(int token, unsigned pos) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "[%02x %04x] ", token, pos);
  return buf;
}

// Every token announced with its value and the position of its byte before
// it runs; the handler's output follows on the same line. No-operation 50
// is traced and changes nothing.
TEST(Xcute, TraceLineBeforeEveryToken) {
  Ins f;
  f.header().op("jump").ref("far");
  while (f.here() < 0x102) f.byte(0);
  f.at("far").op("nop").print("hi").op("nop").op("exit");
  InsMachine im(f.build());
  im.m->trace = 1;
  EXPECT_EQ(im.run(), 2);
  EXPECT_EQ(im.out(), trace(0x0E, 0x11) + trace(0x32, 0x102) + trace(0x18, 0x103) + "hi" + trace(0x32, 0x107) +
                          trace(0x34, 0x108));
}

TEST(Xcute, TraceOfTheLastReachablePosition) {
  InsMachine im(std::string(65536, '\x32'));
  im.m->ins.pc = 0xFFFF;
  im.m->trace = 1;
  EXPECT_EQ(im.run(), -1);
  EXPECT_TRUE(im.out().starts_with(trace(0x32, 0xFFFF) + "\n\n  A fatal error")) << im.out();
}

// A leave token returns its result with PC just after it; nothing after it
// is read.
TEST(Xcute, LeaveTokensReturnTheirResult) {
  const std::pair<int, int> leaves[] = {{7, 0}, {20, 0}, {27, 1}, {28, 0}, {52, 2}};
  for (auto [token, result] : leaves) {
    SCOPED_TRACE(token);
    Ins f;
    f.header().print("a").op("nop").tok(token).at("after").tok(0);
    InsMachine im(f.build());
    EXPECT_EQ(im.run(), result);
    EXPECT_EQ(im.out(), "a");
    EXPECT_EQ(im.m->ins.pc, f.pos("after"));
  }
}

// The tokens the installer does not run (0, 1, 11 and those past the last
// one) stop the run with "Bad token xcute"; the report shows the position
// after the token and the token itself.
TEST(Xcute, InvalidTokensEndWithError9) {
  std::vector<int> invalid;
  for (int t = 0; t <= 255; ++t)
    if (!testsupport::runs(t)) invalid.push_back(t);
  for (int token : invalid) {
    SCOPED_TRACE(token);
    InsMachine im(Ins().header().op("nop").tok(token).op("exit").build());
    im.m->debug = 1;
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 1);
    char pc[40];
    std::snprintf(pc, sizeof pc, "   PC  = 0013h *PC  = %02xh\n", token);
    EXPECT_TRUE(im.out().ends_with(std::string("  Error: Bad token xcute\n") + pc + "   RPC = 0000h *RPC = 00h\n\n"))
        << im.out();
  }
}

// The operand shapes in the one table are those by which a scan over a
// letter menu passes each token.
TEST(Opcodes, OperandShapes) {
  using qv::Shape;
  std::pair<Shape, int> want[256];
  for (auto& w : want) w = {Shape::kBad, 0};
  for (const auto& [n, tokens] : testsupport::kFixedOperands)
    for (int t : tokens) want[t] = {Shape::kFixed, n};
  want[1] = want[24] = {Shape::kTextBlock, 0};
  want[30] = {Shape::kBytesText, 2};
  want[23] = {Shape::kPatch, 0};
  want[22] = {Shape::kMenu, 0};
  want[20] = {Shape::kItem, 0};
  want[7] = {Shape::kMenuEnd, 0};
  for (int t = 0; t < 256; ++t) {
    SCOPED_TRACE(t);
    const qv::Opcode& op = qv::opcode(static_cast<std::uint8_t>(t));
    EXPECT_EQ(op.shape, want[t].first);
    if (op.shape == Shape::kFixed || op.shape == Shape::kBytesText) {
      EXPECT_EQ(op.size, want[t].second);
    }
  }
}

// What xcute does with each token value; a handler token always has its
// handler, so xcute calls it without looking, and a builtin token none. A
// handler or builtin token with operands has the statement form that names
// them.
TEST(Opcodes, Actions) {
  for (int t = 0; t < 256; ++t) {
    SCOPED_TRACE(t);
    const qv::Opcode& op = qv::opcode(static_cast<std::uint8_t>(t));
    qv::Action want = qv::Action::kHandler;
    if (!testsupport::runs(t)) want = qv::Action::kInvalid;
    if (t == 7 || t == 20 || t == 27 || t == 28 || t == 52) want = qv::Action::kLeave;
    if (t == 50) want = qv::Action::kNop;
    if (t == 3 || t == 4 || t == 13 || t == 14 || t == 21) want = qv::Action::kBuiltin;
    EXPECT_EQ(op.action, want);
    EXPECT_EQ(qv::kHandlers[static_cast<std::size_t>(t)] != nullptr, want == qv::Action::kHandler);
    EXPECT_NE(op.mnemonic, nullptr);
    EXPECT_NE(op.effect, nullptr);
    if (op.acts()) {
      EXPECT_EQ(std::string_view(op.form).empty(), op.operands.empty()) << op.form;
    }
  }
}

}  // namespace
