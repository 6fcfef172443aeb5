// The fatal error report, and the ends that the interpreter adds for what a
// damaged INS file may hold: nesting beyond the bound, a variable number
// outside the tables, a token program that never asks the user anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/insfile.h"
#include "core/machine.h"
#include "core/xcute.h"
#include "ins_machine.h"
#include "texts.h"
#include "support/ins_builder.h"

using testsupport::Ins;
using testsupport::InsMachine;

using testsupport::fatal_report;

namespace {

std::string debug_lines(const std::string& text, const std::string& pc, const std::string& rpc) {
  return "  Error: " + text + "\n   PC  = " + pc + "\n   RPC = " + rpc + "\n\n";
}

// A token 3Ah at 0200h, reached by a jump over zero bytes.
std::string bad_token_at_0200() {
  Ins f;
  f.header().op("jump").word(0x200);
  while (f.here() < 0x200) f.byte(0);
  f.byte(0x3A);
  return f.build();
}

TEST(FatalReport, ByteForByteWithAndWithoutDebug) {
  struct Case {
    const char* what;
    std::string file;
    void (*setup)(qv::Machine&);
    std::string debug;  // the lines that the debug flag adds
  };
  const Case cases[] = {
      {"bad token", bad_token_at_0200(), [](qv::Machine&) {},
       debug_lines("Bad token xcute", "0201h *PC  = 3ah", "0000h *RPC = 00h")},
      {"program ends after the header", Ins().header().build(), [](qv::Machine&) {},
       debug_lines("Token fetch.", "0011h *PC  = ffffh", "0000h *RPC = 00h")},
      {"data read at the end", std::string("\x34\x00", 2), [](qv::Machine& m) {
         qv::tok_byte(m);
         qv::data_seek(m, 1);
         qv::data_byte(m);
         qv::data_byte(m);
       },
       debug_lines("Data fetch.", "0001h *PC  = 34h", "0002h *RPC = ffffh")},
      {"error 13 has no text", "", [](qv::Machine& m) { qv::fatal(m, qv::kDofile); },
       debug_lines("", "0000h *PC  = 00h", "0000h *RPC = 00h")},
      {"a number without a text", "", [](qv::Machine& m) { qv::fatal(m, 8); },
       debug_lines("", "0000h *PC  = 00h", "0000h *RPC = 00h")},
  };
  for (const Case& c : cases) {
    for (int debug : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.what << ", debug " << debug);
      InsMachine im(c.file);
      im.m->debug = static_cast<std::int16_t>(debug);
      ASSERT_TRUE(im.ends([&](qv::Machine& m) {
        c.setup(m);
        qv::xcute(m);
      }));
      EXPECT_EQ(im.status, 1);
      EXPECT_EQ(im.out(), fatal_report("TEST.INS") + (debug ? c.debug : ""));
    }
  }
}

// While a nested INS file runs, the report names the top-level file that the
// user chose and shows the cursors of the nested one.
TEST(FatalReport, NamesTheTopLevelFile) {
  InsMachine im("\x01");
  std::strcpy(im.m->ins_name, "B:TOP.INS");
  std::strcpy(im.m->cur_ins_name, "NESTED.INS");
  im.m->debug = 1;
  EXPECT_EQ(im.run(), -1);
  EXPECT_EQ(im.out(), fatal_report("B:TOP.INS") + debug_lines("Bad token xcute", "0001h *PC  = 01h", "0000h *RPC = 00h"));
}

// Calls nested to the bound run; one more ends through the report with
// error 14, never by overflowing the stack. The count is back to 0 after.
TEST(Nesting, BoundedByTheDepthCounter) {
  for (int calls : {qv::kMaxDepth - 1, qv::kMaxDepth}) {
    SCOPED_TRACE(calls);
    Ins f;
    f.header().op("call").ref("c0").op("exit");
    for (int i = 0; i < calls; ++i) {
      // appended, not "lit" + string: GCC 12 at -O2 and up warns of a false -Wrestrict there
      f.at(std::string("c").append(std::to_string(i)));
      if (i + 1 < calls) f.op("call").ref(std::string("c").append(std::to_string(i + 1)));
      f.op("return");
    }
    InsMachine im(f.build());
    im.m->debug = 1;
    const bool too_deep = calls == qv::kMaxDepth;  // the top level is one activation too
    EXPECT_EQ(im.run(), too_deep ? -1 : 2);
    if (too_deep) {
      EXPECT_NE(im.out().find("  Error: Nesting too deep.\n"), std::string::npos) << im.out();
    }
    EXPECT_EQ(im.m->depth, 0);
  }
}

// The calls of every kind, run in xcute's loop or by a question's handler,
// count towards the one bound: a chain of them, each level a different
// kind, runs to the bound, and one more call ends the run with error 14 at
// its target, PC there and the last byte the target's high byte.
TEST(Nesting, EveryKindOfCallCountsTowardsTheOneBound) {
  for (int calls : {qv::kMaxDepth - 1, qv::kMaxDepth}) {
    SCOPED_TRACE(calls);
    auto level = [](int i) { return std::string("c").append(std::to_string(i)); };
    Ins f;
    f.header().op("call").ref(level(0)).op("exit");
    std::string keys;
    for (int i = 0; i < calls; ++i) {
      f.at(level(i));
      if (i + 1 < calls) {
        switch (i % 4) {
          case 0: f.op("call").ref(level(i + 1)); break;
          case 1: f.op("callif", {0}).word(1).word(1).byte(1).ref(level(i + 1)); break;
          case 2: f.op("cnocall").ref(level(i + 1)), keys += 'n'; break;
          case 3: f.op("cyescall").ref(level(i + 1)), keys += 'y'; break;
        }
      }
      f.op("return");
    }
    InsMachine im(f.build(), keys);
    im.m->debug = 1;
    const bool too_deep = calls == qv::kMaxDepth;
    EXPECT_EQ(im.run(), too_deep ? -1 : 2);
    if (too_deep) {
      const unsigned target = f.pos(level(calls - 1));
      char pc[32];
      std::snprintf(pc, sizeof pc, "%04xh *PC  = %02xh", target, target >> 8);
      EXPECT_TRUE(im.out().ends_with(debug_lines("Nesting too deep.", pc, "0000h *RPC = 00h"))) << im.out();
    }
    EXPECT_EQ(im.m->depth, 0);
  }
}

// A call to itself, and a menu whose default body calls the menu again.
TEST(Nesting, RunawaySelfCallEndsWithError14) {
  Ins call;
  call.header().at("self").op("call").ref("self");
  Ins menu;
  menu.header().at("menu").op("menu").line("").op("call").ref("menu").op("menuend").op("exit");
  for (const std::string& file : {call.build(), menu.build()}) {
    InsMachine im(file, std::string(1000, '\r'));
    im.m->debug = 1;
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 1);
    EXPECT_TRUE(im.out().starts_with(fatal_report("TEST.INS") + "  Error: Nesting too deep.\n")) << im.out();
  }
}

// Variable numbers beyond the tables end the run with error 15; nothing
// outside the variables is read or written. The last numbers of the tables
// are variables like any other.
TEST(Variables, NumbersOutsideTheTablesEndWithError15) {
  struct Case {
    const char* what;
    std::string file;
    bool fatal;
  };
  const Case cases[] = {
      {"file-name entry into text 25", Ins().header().op("fname", {25}).op("exit").build(), true},
      {"file-name entry into text 255", Ins().header().op("fname", {255}).op("exit").build(), true},
      {"file-name entry into text 24", Ins().header().op("fname", {24}).op("exit").build(), false},
      {"write text 25", Ins().header().op("prtext", {25}).op("exit").build(), true},
      {"compare numeric 70", Ins().header().op("jumpif", {1}).word(70).word(0).byte(0).word(0).op("exit")
          .build(), true},
      {"compare numeric 69", Ins().header().op("jumpif", {3}).word(69).word(0).byte(0).word(0).op("exit")
          .build(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InsMachine im(c.file, "a\r");
    im.m->debug = 1;
    EXPECT_EQ(im.run(), c.fatal ? -1 : 2);
    if (c.fatal) {
      EXPECT_EQ(im.status, 1);
      EXPECT_NE(im.out().find(fatal_report("TEST.INS") + "  Error: Bad variable number.\n"), std::string::npos) << im.out();
    }
  }
  InsMachine im("");
  EXPECT_TRUE(im.ends([](qv::Machine& m) { qv::text_var(m, qv::kTextVars); }));
  EXPECT_TRUE(im.ends([](qv::Machine& m) { qv::num_var(m, qv::kNumVars); }));
  EXPECT_FALSE(im.ends([](qv::Machine& m) {
    EXPECT_EQ(qv::text_var(m, 24), m.text[24]);
    EXPECT_EQ(&qv::num_var(m, 69), &m.num[69]);
  }));
}

// A token program that loops without ever reading a key could not be
// stopped by Ctrl-C; after its run of tokens it ends through the report.
// Every key read gives it a full run again.
TEST(Endless, LoopWithoutKeyReadsEnds) {
  Ins f;
  f.header().at("loop").op("nop").op("jump").ref("loop");
  InsMachine im(f.build());
  im.m->debug = 1;
  im.m->steps_left = 1000;
  EXPECT_EQ(im.run(), -1);
  EXPECT_EQ(im.status, 1);
  EXPECT_NE(im.out().find("  Error: Endless loop.\n"), std::string::npos) << im.out();
}

// Output counts too, a byte for a token: a loop that writes, or a traced
// one, ends after as many bytes as it could run tokens.
TEST(Endless, EveryByteWrittenCountsAsAToken) {
  struct Case {
    const char* what;
    bool trace;
    std::string text;
    std::size_t max_out;  // bytes written before the report, at most
  };
  const Case cases[] = {
      {"a self-jump, traced", true, "", 1000},
      {"a loop writing 50 bytes", false, std::string(50, 'x'), 1000 + 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ins f;
    f.header().at("loop");
    if (!c.text.empty()) f.print(c.text);
    f.op("jump").ref("loop");
    InsMachine im(f.build());
    im.m->trace = c.trace;
    im.m->steps_left = 1000;
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 1);
    std::size_t report = im.out().find("\n\n  A fatal error occured");
    ASSERT_NE(report, std::string::npos);
    EXPECT_LE(report, c.max_out);
    EXPECT_GE(report, c.max_out / 2);
  }
}

TEST(Endless, KeyReadsRenewTheRun) {
  Ins f;
  f.header().at("loop").op("nop").op("nop").op("pause").op("jump").ref("loop");
  InsMachine im(f.build(), std::string(50, 'k'));
  im.m->steps_left = 5;
  EXPECT_EQ(im.run(), -1);
  EXPECT_EQ(im.status, 3);  // the keys ran out
  EXPECT_TRUE(im.out().ends_with("\nReturning you to the system.\n"));
  EXPECT_EQ(im.con.rest(), "");
}

// A smaller allowance (the fuzzer's) is what a key read renews: a loop that
// writes a byte in three steps stops after a third of it.
TEST(Endless, KeyReadsRenewTheMachinesAllowance) {
  Ins f;
  f.header().op("pause").at("loop").print("x").op("jump").ref("loop");
  InsMachine im(f.build(), "k");
  im.m->steps_per_key = 3072;
  EXPECT_EQ(im.run(), -1);
  EXPECT_EQ(im.status, 1);
  const std::string out = im.out();
  const std::size_t report = out.find("\n\n  A fatal error occured");
  ASSERT_NE(report, std::string::npos);
  const auto xs = std::count(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(report), 'x');
  EXPECT_GE(xs, 900);
  EXPECT_LE(xs, 1024);
}

}  // namespace
