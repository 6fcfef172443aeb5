// Token 51: nested INS files, run from files on disk in a scratch directory.
// The top-level file of these tests lives only in memory (TEST.INS is never
// on disk), so every return also shows that the caller's file is not read
// again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/machine.h"
#include "ins_machine.h"
#include "support/ins_builder.h"
#include "support/process.h"
#include "texts.h"

using testsupport::fatal_report;
using testsupport::Ins;
using testsupport::InsMachine;
using testsupport::set_text;
using testsupport::ScratchDir;

namespace {

std::string hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", v);
  return buf;
}

std::string debug_lines(const std::string& text, unsigned pc, const std::string& last_tok) {
  return "  Error: " + text + "\n   PC  = " + hex4(pc) + "h *PC  = " + last_tok + "\n   RPC = 0000h *RPC = 00h\n\n";
}

// xcute's trace line for TOKEN standing at POS.
std::string trace(int token, unsigned pos) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "[%02x %04x] ", token, pos);
  return buf;
}

// A nested INS file: the header, then "<NAME>" written, then token 52.
std::string printing(const std::string& name) {
  Ins f;
  f.header().print("<" + name + ">").op("exit");
  return f.build();
}

// The top-level program: token 51 on text variable 1 at once, then "|back".
Ins calling() {
  Ins f;
  f.header().at("dofile").op("dofile", {1}).print("|back").op("exit");
  return f;
}

// Each test has a current directory in memory of its own.
class Dofile : public ::testing::Test {
 protected:
  testsupport::MemoryDir dir_;
};

// The nested file sees zeros in 60-69, shares everything else both ways, and
// the caller goes on after the operand with its own locals, name and file,
// the data cursor at 0. The name is found whatever its case on disk.
TEST_F(Dofile, SharesStateButNotTheLocals) {
  Ins nest;
  nest.header()
      .op("jumpif", {1}).word(60).word(0).byte(6).ref("bad")  // 60 must be 0
      .op("jumpif", {1}).word(69).word(0).byte(6).ref("bad")  // and 69
      .print("|nested 0 0")
      .op("settext", {3, 1}).line("Q")
      .op("charcode", {3, 5, 1, 0})   // numeric 5 = 'Q'
      .op("charcode", {3, 65, 1, 0})  // numeric 65 = 'Q', its own
      .op("settext", {4, 1}).line("from nested")
      .op("jumpif", {1}).word(7).word(11).byte(1).ref("seen")  // the caller's 7 shows through
      .at("bad").print("|wrong").op("exit")
      .at("seen").op("exit");
  dir_.write("NEST.INS", nest.build());

  const std::string top = calling().build();
  InsMachine im(top, "", &dir_.fs);
  set_text(im, 1, "nest.ins");
  im.m->num[7] = 11;
  im.m->num[60] = 9;
  im.m->num[65] = 7;
  im.m->num[69] = -1;
  im.m->ins.rpc = 5;
  EXPECT_EQ(im.run(), 2);
  EXPECT_EQ(im.out(), "|nested 0 0|back");
  EXPECT_EQ(im.m->num[5], 'Q');
  EXPECT_EQ(im.m->num[60], 9);
  EXPECT_EQ(im.m->num[65], 7);
  EXPECT_EQ(im.m->num[69], -1);
  EXPECT_EQ(im.text(4), "from nested");
  EXPECT_STREQ(im.m->cur_ins_name, "TEST.INS");
  EXPECT_STREQ(im.m->ins_name, "TEST.INS");
  EXPECT_EQ(std::string(im.m->ins.bytes.begin(), im.m->ins.bytes.end()), top);
  EXPECT_EQ(im.m->ins.rpc, 0u);
  EXPECT_EQ(im.m->depth, 0);
}

// Two levels deep, then the same file again from the top: with the trace
// flag every return lands in the file that called, just after its token 51,
// and names that file (the second return from B.INS names TEST.INS, not
// A.INS).
TEST_F(Dofile, TraceShowsEveryLevelAndItsReturn) {
  Ins a;
  a.header().at("a0").op("settext", {2, 1}).line("B.INS").at("a1").op("dofile", {2}).at("a2").op("exit");
  Ins b;
  b.header().at("b0").op("exit");
  dir_.write("A.INS", a.build());
  dir_.write("B.INS", b.build());
  Ins top;
  top.header()
      .at("t0").op("settext", {1, 1}).line("A.INS").at("t1").op("dofile", {1})
      .at("t2").op("settext", {1, 1}).line("B.INS").at("t3").op("dofile", {1})
      .at("t4").op("exit");

  InsMachine im(top.build(), "", &dir_.fs);
  im.m->trace = 1;
  EXPECT_EQ(im.run(), 2);
  EXPECT_EQ(im.out(), trace(0x1e, top.pos("t0")) + trace(0x33, top.pos("t1")) + "[EXECUTING A.INS]" +
                          trace(0x1e, a.pos("a0")) + trace(0x33, a.pos("a1")) + "[EXECUTING B.INS]" +
                          trace(0x34, b.pos("b0")) + "[RETURNING TO A.INS]" +
                          trace(0x34, a.pos("a2")) + "[RETURNING TO TEST.INS]" +
                          trace(0x1e, top.pos("t2")) + trace(0x33, top.pos("t3")) + "[EXECUTING B.INS]" +
                          trace(0x34, b.pos("b0")) + "[RETURNING TO TEST.INS]" + trace(0x34, top.pos("t4")));
}

// A nested file run from inside a called stretch, with calls of its own:
// every leave token comes back to the call of its own file, and the
// caller's call comes back after the nested file has ended.
TEST_F(Dofile, CallsOnBothSidesComeBackToTheirOwnFile) {
  Ins nest;
  nest.header().op("call").ref("b").print("|n").op("exit").at("b").print("|b").op("return");
  dir_.write("NEST.INS", nest.build());
  Ins top;
  top.header().op("call").ref("a").print("|back").op("exit")
      .at("a").op("settext", {1, 1}).line("NEST.INS").op("dofile", {1}).print("|a").op("return");
  InsMachine im(top.build(), "", &dir_.fs);
  EXPECT_EQ(im.run(), 2);
  EXPECT_EQ(im.out(), "|b|n|a|back");
  EXPECT_EQ(im.m->depth, 0);
}

// A nested program that ends with any leave token but 52, or meets a fault
// of its own, ends the run through the report, which names the top-level
// file and shows the nested file's cursors.
TEST_F(Dofile, EndsInsideTheNestedFile) {
  struct Case {
    const char* what;
    int token;         // the nested program's only token
    std::string text;  // the report's error text
  };
  const Case cases[] = {
      {"token 7", 7, ""},
      {"token 27", 27, ""},
      {"token 28", 28, ""},
      {"token 20", 20, ""},
      {"an invalid token", 0x3A, "Bad token xcute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ins nest;
    nest.header().print("<in>").at("t").tok(c.token);
    dir_.write("NEST.INS", nest.build());
    InsMachine im(calling().build(), "", &dir_.fs);
    set_text(im, 1, "NEST.INS");
    im.m->debug = 1;
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 1);
    char last[8];
    std::snprintf(last, sizeof last, "%02xh", c.token);
    EXPECT_EQ(im.out(), "<in>" + fatal_report("TEST.INS") + debug_lines(c.text, nest.pos("t") + 1u, last));
  }
}

TEST_F(Dofile, RefusesAWrongHeader) {
  const std::string mismatch = "dofile: version mismatch in INS file\n";
  struct Case {
    const char* what;
    std::string file;
    std::string before;  // dofile's own line
    std::string debug;
  };
  Ins v8, no_1a;
  v8.header({"Test INS file"}, 8).op("exit");
  no_1a.block({"Test INS file"}).byte(0x1B).word(9).op("exit");
  const Case cases[] = {
      {"version word 8", v8.build(), mismatch, debug_lines("", 0x11, "00h")},
      {"1Bh for 1Ah: the word is not read", no_1a.build(), mismatch, debug_lines("", 0x0f, "1bh")},
      {"the file ends in its header", "Test", "", debug_lines("Token fetch.", 4, "ffffh")},
      {"an empty file", "", "", debug_lines("Token fetch.", 0, "ffffh")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("NEST.INS", c.file);
    InsMachine im(calling().build(), "", &dir_.fs);
    set_text(im, 1, "NEST.INS");
    im.m->debug = 1;
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 1);
    EXPECT_EQ(im.out(), c.before + fatal_report("TEST.INS") + c.debug);
  }
}

// A name that names no readable file on its drive: dofile's line with the
// name as it stands, then error 13; nothing of a nested file was read, so
// the report shows the caller's cursors, just after the operand.
TEST_F(Dofile, FileNotFound) {
  dir_.write("sub/NEST.INS", printing("sub"));
  dir_.write("ABCDEFGHIJKL.INS", printing("16 characters"));
  dir_.write("ABCDEFGHIJK.INS", printing("15 characters"));
  const std::string names[] = {
      "MISSING.INS",
      "",
      "sub/NEST.INS",      // '/' and '\' are refused
      "sub\\NEST.INS",
      "ABCDEFGHIJKL.INS",  // longer than the current INS file name can hold
      std::string(40, 'A'),  // a slot with no 0 byte
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Ins top = calling();
    InsMachine im(top.build(), "", &dir_.fs);
    set_text(im, 1, name);
    im.m->debug = 1;
    EXPECT_EQ(im.run(), -1);
    EXPECT_EQ(im.status, 1);
    EXPECT_EQ(im.out(), "dofile: file not found: " + name + "\n" + fatal_report("TEST.INS") +
                            debug_lines("", top.pos("dofile") + 2u, "01h"));
    EXPECT_STREQ(im.m->cur_ins_name, "TEST.INS");
  }

  InsMachine fits(calling().build(), "", &dir_.fs);
  set_text(fits, 1, "ABCDEFGHIJK.INS");
  EXPECT_EQ(fits.run(), 2);
  EXPECT_EQ(fits.out(), "<15 characters>|back");
}

// The caller's file is kept while the nested one runs: a nested program that
// deletes the file that called it does not pull the ground from under it.
TEST_F(Dofile, CallerGoesOnWhenItsFileIsDeleted) {
  Ins a;
  a.header().op("settext", {2, 1}).line("B.INS").op("dofile", {2}).print("|A goes on").op("exit");
  Ins b;
  b.header().op("settext", {3, 1}).line("A.INS").op("delete", {3}).print("|B").op("exit");
  dir_.write("A.INS", a.build());
  dir_.write("B.INS", b.build());
  InsMachine im(calling().build(), "", &dir_.fs);
  set_text(im, 1, "A.INS");
  EXPECT_EQ(im.run(), 2);
  EXPECT_EQ(im.out(), "|B|A goes on|back");
  EXPECT_FALSE(dir_.exists("A.INS"));
  EXPECT_EQ(im.m->num[qv::kFailure], 0) << "the delete worked";
}

// A file that runs itself nests until xcute's bound ends the run; every
// level is put back on the way out.
TEST_F(Dofile, SelfNestingEndsWithError14) {
  Ins self;
  self.header().op("dofile", {1}).op("exit");
  dir_.write("SELF.INS", self.build());
  const std::string top = calling().build();
  InsMachine im(top, "", &dir_.fs);
  set_text(im, 1, "SELF.INS");
  im.m->num[60] = 3;
  im.m->debug = 1;
  EXPECT_EQ(im.run(), -1);
  EXPECT_EQ(im.status, 1);
  EXPECT_NE(im.out().find("  Error: Nesting too deep.\n"), std::string::npos) << im.out();
  EXPECT_EQ(im.m->depth, 0);
  EXPECT_STREQ(im.m->cur_ins_name, "TEST.INS");
  EXPECT_EQ(im.m->num[60], 3);
  EXPECT_EQ(std::string(im.m->ins.bytes.begin(), im.m->ins.bytes.end()), top);
}

// Token 51 whose operand is the last reachable byte: the return comes back
// to the end of the file and fails there, instead of wrapping to position 0.
TEST_F(Dofile, ReturnAfterTheLastReachableByte) {
  dir_.write("NEST.INS", printing("nest"));
  Ins top;
  top.header().op("jump").word(0xFFFE);
  while (top.here() < 0xFFFE) top.byte(0);
  top.op("dofile", {1});
  InsMachine im(top.build(), "", &dir_.fs);
  set_text(im, 1, "NEST.INS");
  im.m->debug = 1;
  EXPECT_EQ(im.run(), -1);
  EXPECT_EQ(im.out(), "<nest>" + fatal_report("TEST.INS") + debug_lines("Token fetch.", 0, "ffffh"));
}

// The real program from a pipe: the top-level file runs a nested one on
// drive B (found in any case), whose menu reads a key; back in the caller,
// line ends and a centred text follow.
TEST(DofileEndToEnd, NestedMenuOnDriveBFromAPipe) {
  ScratchDir here, drive_b;
  Ins top;
  top.header()
      .op("settext", {1, 1}).line("b:menu.ins")
      .at("dofile").op("dofile", {1})
      .at("after").op("newlines", {2})
      .op("settext", {2, 1}).line("  Hi ")
      .op("centre", {2}).word(8)
      .at("open").print("[").at("text").op("prtext", {2}).at("close").print("]\n")
      .at("end").op("exit");
  Ins menu;
  menu.header()
      .op("menu").block({"Nested"}).print("none")
      .op("item").block({"  A  Alpha"}).print("alpha")
      .op("menuend")
      .op("exit");
  here.write("TOP.INS", top.build());
  drive_b.write("MENU.INS", menu.build());
  auto r = testsupport::run_program(testsupport::bin_path("qvinstall"),
                                    {.args = {"top", "-trace"},
                                     .input = "xa",
                                     .dir = here.path(),
                                     .env = {{"QV_DRIVE_B", drive_b.path()}}});
  EXPECT_EQ(r.exit_code, 0);
  const std::string executing = trace(0x33, top.pos("dofile")) + "[EXECUTING b:menu.ins]";
  const std::string returning = "[RETURNING TO top.INS]" + trace(0x2c, top.pos("after")) + "\n\n";
  const auto e = r.out.find(executing);
  const auto a = r.out.find("alpha", e);
  const auto b = r.out.find(returning, a);
  EXPECT_NE(e, std::string::npos) << r.out;
  EXPECT_NE(a, std::string::npos) << r.out;
  EXPECT_NE(b, std::string::npos) << r.out;
  const std::string tail = trace(0x18, top.pos("open")) + "[" + trace(0x19, top.pos("text")) + "   Hi   " +
                           trace(0x18, top.pos("close")) + "]\n" + trace(0x34, top.pos("end"));
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

}  // namespace
