// A whole INS program through the in-memory machine and through the binary.
#include <gtest/gtest.h>

#include "ins_machine.h"
#include "support/ins_builder.h"
#include "support/process.h"

using testsupport::Ins;
using testsupport::InsMachine;

namespace {

// Both tests run the same menu program: item A's body ends by showing the menu again, while item
// B's and the default body run on into the next token and so leave it.
std::string demo_menu() {
  Ins f;
  f.header()
      .op("menu").block({"Main", "Pick:"}).print("default\n")
      .op("item").block({"  A  Alpha"}).print("alpha\n").op("again")
      .op("item").block({"  B  Beta"}).print("beta\n")
      .op("menuend")
      .print("after\n")
      .op("exit");
  return f.build();
}

TEST(Smoke, MenuRunsBodiesAndLeaves) {
  InsMachine im(demo_menu(), "ab");
  EXPECT_EQ(im.run(), 2);
  // No line end follows the last item, so the echoed key lands right behind "Beta".
  const std::string menu = "\nMain\nPick:\n\n  A  Alpha\n  B  Beta";
  EXPECT_EQ(im.out(), menu + "A\n\nalpha\n" + menu + "B\n\nbeta\nafter\n");
}

TEST(Smoke, BinaryRunsAnInsFileFromThePipe) {
  testsupport::ScratchDir dir;
  dir.write("DEMO.INS", demo_menu());
  // The x answers the start-up's key pause, and the return then picks the menu's default body.
  auto r = testsupport::run_program(testsupport::bin_path("qvinstall"), {.args = {"demo"}, .input = "x\r", .dir = dir.path()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("QV INSTALL Release 4.00 \n"), std::string::npos);
  EXPECT_NE(r.out.find("default\nafter\n"), std::string::npos);
}

}  // namespace
