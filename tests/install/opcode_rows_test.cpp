// What a row of the opcode table says a token does, held against what the
// token does. Every token that the installer runs, by its handler or in
// xcute itself (a builtin token), is run alone with operands of a few
// patterns, no keys left to read and a product file open or not, and must
// read the user's input, write status flags and change files only as its
// row says. Every token with a target, run through xcute with a comparison
// that holds and one that fails (or the answers Y and N), goes to it or on,
// a level deeper for a call and never on for a token that stops, as its row
// says.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "format/opcodes.h"
#include "ins_machine.h"
#include "support/ins_builder.h"

using testsupport::Ins;
using testsupport::InsMachine;

namespace {

struct Outcome {
  bool input_ended = false;    // the run ended as at the end of the input
  qv::FlagSet flags = 0;       // the status flags written
  bool files_changed = false;  // a file of the drive, or the product file, differs
};

// The operands of a builtin token or of a token with a target, made by what
// they mean: a comparison of values that are equal when HOLDS, else not
// (or arithmetic on them into numeric variable 0), and the target TARGET.
void add_operands(Ins& f, const qv::Opcode& op, bool holds, const std::string& target) {
  int values = 0;
  for (qv::Operand o : op.operands) {
    switch (o) {
      case qv::Operand::kMode: f.byte(0); break;  // both values as they stand
      case qv::Operand::kValue: f.word((values++ == 0 || holds) ? 1 : 2); break;
      case qv::Operand::kRelation: f.byte(qv::kRelEqual); break;
      case qv::Operand::kOperator: f.byte('+'); break;
      case qv::Operand::kNumSet: f.byte(0); break;
      case qv::Operand::kJump:
      case qv::Operand::kCall: f.ref(target); break;
      default: ADD_FAILURE() << op.mnemonic << ": no operand made for operand " << static_cast<int>(o);
    }
  }
}

// The token T alone, followed by exit tokens for any target to land on. A
// handler token gets the operand bytes B, B + 1, B + 2... (a choice list a
// template that it can show). A builtin token, which xcute runs up to an
// exit token, gets operands made by their meaning, with a comparison that
// holds for B 0 and fails for B 1, and its target at the exit after it.
std::string one_token(int t, int b) {
  const qv::Opcode& op = qv::opcode(static_cast<std::uint8_t>(t));
  Ins f;
  f.header();
  if (op.operands.contains(qv::Operand::kChoice)) {
    f.tok(t).ref("entries").block({"LIST"}).namefield(0x10, 1, 0).patchfield(0x20, 0, 1, 1).endchoice();
    f.at("entries").line("ONE").byte(b).byte(qv::kEndOfText);
  } else if (op.action == qv::Action::kBuiltin) {
    add_operands(f.tok(t), op, b == 0, "target");
    f.at("target");
  } else {
    f.tok(t);
    for (int i = 0; i < 8; ++i) f.byte(b + i);
  }
  while (f.here() < 0x400) f.op("exit");
  return f.build();
}

std::map<std::string, std::string> files_of(const qv::MemoryFileSystem& fs) {
  std::map<std::string, std::string> out;
  for (const std::string& p : fs.paths()) out[p] = *fs.get(p);
  return out;
}

Outcome run_alone(int t, int b, bool product_open) {
  InsMachine im(one_token(t, b));
  im.mem.put("Q.DAT", "source file");
  im.mem.put("P.EXE", std::string(300, 'p'));
  testsupport::set_text(im, 0, "Q.DAT");
  testsupport::set_text(im, 1, "P.EXE");
  if (product_open) {
    EXPECT_FALSE(static_cast<bool>(im.m->files->open_product("P.EXE", im.m->product)));
    im.m->fileno = 1;
  }
  const auto before = files_of(im.mem);
  const std::string product_before = product_open ? testsupport::product_bytes(im) : "";
  testsupport::preset_flags(*im.m);
  Outcome out;
  // A handler token runs alone; a builtin token has no handler, and runs in
  // xcute up to an exit token.
  const bool builtin = qv::opcode(static_cast<std::uint8_t>(t)).action == qv::Action::kBuiltin;
  const bool ended = builtin ? im.run() < 0 : !testsupport::step(im);
  out.input_ended = ended && im.status == qv::kStatusInputEnded;
  for (int flag = qv::kFirstFlag; flag <= qv::kLastFlag; ++flag)
    if (im.m->num[flag] != 7) out.flags |= qv::flag_set(flag);
  out.files_changed = files_of(im.mem) != before;
  if (product_open && im.m->product)
    out.files_changed = out.files_changed || testsupport::product_bytes(im) != product_before;
  if (product_open && !im.m->product) out.files_changed = true;  // closed: its working copy took its place
  return out;
}

TEST(OpcodeRows, TokensReadInputSetFlagsAndChangeFilesAsTheirRowsSay) {
  for (int t = 0; t < 256; ++t) {
    const qv::Opcode& op = qv::opcode(static_cast<std::uint8_t>(t));
    if (!op.acts()) continue;
    SCOPED_TRACE(op.mnemonic);
    Outcome any;
    for (int b : {0, 1}) {
      for (bool open : {false, true}) {
        const Outcome o = run_alone(t, b, open);
        SCOPED_TRACE(testing::Message() << "operand bytes " << b << (open ? ", a product file open" : ""));
        EXPECT_EQ(o.flags & ~op.sets, 0) << "writes flags its row does not name";
        if (!op.has(qv::kReadsInput)) {
          EXPECT_FALSE(o.input_ended) << "reads input";
        }
        if (!op.has(qv::kChangesFiles)) {
          EXPECT_FALSE(o.files_changed) << "changes files";
        }
        any.input_ended = any.input_ended || o.input_ended;
      }
    }
    if (op.has(qv::kReadsInput)) {
      EXPECT_TRUE(any.input_ended) << "its row says it reads input";
    }
  }
}

// Where a run went, as the machine's watch saw it: the depth of the token,
// whether its target ran and how deep, whether the token after it ran.
struct Path {
  std::uint32_t token = 0, next = 0, target = 0;  // their positions
  int token_depth = -1, target_depth = -1;
  bool next_ran = false;
};
Path seen;  // the watch is a plain function

void watch(qv::Machine& m, std::uint32_t at) {
  if (at == seen.token) seen.token_depth = m.depth;
  if (at == seen.target) seen.target_depth = m.depth;
  if (at == seen.next) seen.next_ran = true;
}

// Token T with a target, its operands made by what they mean (the key Y
// when HOLDS, else N, for a question). The token after it ends the run; its
// target is a leave token, which at the top level ends the run too, and in a
// call comes back after the token.
Path run_to_target(int t, bool holds) {
  Ins f;
  add_operands(f.header().at("token").tok(t), qv::opcode(static_cast<std::uint8_t>(t)), holds, "target");
  f.at("next").op("exit").at("target").op("return");
  InsMachine im(f.build(), holds ? "Y" : "N");
  seen = {f.pos("token"), f.pos("next"), f.pos("target")};
  im.m->watch = watch;
  im.run();
  return seen;
}

TEST(OpcodeRows, TokensWithATargetGoThereAsTheirRowsSay) {
  for (int t = 0; t < 256; ++t) {
    const qv::Opcode& op = qv::opcode(static_cast<std::uint8_t>(t));
    if (!op.acts() || (!op.operands.contains(qv::Operand::kJump) && !op.operands.contains(qv::Operand::kCall)))
      continue;
    SCOPED_TRACE(op.mnemonic);
    const bool calls = op.has(qv::kRunsStretch);
    int reached = 0;
    bool went_on = false;
    for (bool holds : {true, false}) {
      SCOPED_TRACE(holds ? "comparison holds, key Y" : "comparison fails, key N");
      const Path p = run_to_target(t, holds);
      ASSERT_GE(p.token_depth, 0) << "the token did not run";
      if (p.target_depth >= 0) {
        ++reached;
        EXPECT_EQ(p.target_depth, p.token_depth + (calls ? 1 : 0))
            << (calls ? "its row says it runs a stretch, and its target did not run one level deeper"
                      : "its target ran as a stretch");
        EXPECT_EQ(p.next_ran, calls) << (calls ? "the run did not come back after the stretch"
                                               : "the run went on after the token as well as to its target");
      } else {
        EXPECT_TRUE(p.next_ran) << "the run went neither to the target nor on";
      }
      went_on = went_on || p.next_ran;
    }
    EXPECT_EQ(op.has(qv::kStops), !went_on) << (went_on ? "its row says it never goes on" : "it never goes on, and its row does not say so");
    EXPECT_EQ(reached, op.has(qv::kConditional) ? 1 : 2)
        << (op.has(qv::kConditional) ? "its row says it goes to its target or on" : "its row says it always goes there");
  }
}

}  // namespace
