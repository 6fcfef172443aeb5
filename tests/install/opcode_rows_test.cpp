// What a row of the opcode table says a token does, held against what its
// handler does: every handler token is run alone, with operands of a few
// patterns, no keys left to read and a product file open or not, and must
// read the user's input, write status flags and change files only as its
// row says.
#include <gtest/gtest.h>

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

// The token T alone, its operand bytes B, B + 1, B + 2... (a choice list
// gets a template that it can show), followed by exit tokens for any target
// to land on.
std::string one_token(int t, int b) {
  Ins f;
  f.header();
  if (qv::opcode(static_cast<std::uint8_t>(t)).operands.contains(qv::Operand::kChoice)) {
    f.tok(t).ref("entries").block({"LIST"}).namefield(0x10, 1, 0).patchfield(0x20, 0, 1, 1).endchoice();
    f.at("entries").line("ONE").byte(b).byte(qv::kEndOfText);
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
  out.input_ended = !testsupport::step(im) && im.status == qv::kStatusInputEnded;
  for (int flag = qv::kFirstFlag; flag <= qv::kLastFlag; ++flag)
    if (im.m->num[flag] != 7) out.flags |= qv::flag_set(flag);
  out.files_changed = files_of(im.mem) != before;
  if (product_open && im.m->product)
    out.files_changed = out.files_changed || testsupport::product_bytes(im) != product_before;
  if (product_open && !im.m->product) out.files_changed = true;  // closed: its working copy took its place
  return out;
}

TEST(OpcodeRows, HandlersReadInputSetFlagsAndChangeFilesAsTheirRowsSay) {
  for (int t = 0; t < 256; ++t) {
    const qv::Opcode& op = qv::opcode(static_cast<std::uint8_t>(t));
    if (op.action != qv::Action::kHandler) continue;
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

}  // namespace
