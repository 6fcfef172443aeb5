// The apply step of a confirmed choice-list entry: its name patch and its
// patch fields' patches in the patch list, and through the real program into
// a product file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ins_machine.h"
#include "support/ins_builder.h"
#include "support/process.h"

using testsupport::Ins;
using testsupport::InsMachine;

namespace {

struct Patch {
  unsigned label;
  unsigned fileno;
  std::string bytes;
  bool operator==(const Patch&) const = default;
};

void PrintTo(const Patch& p, std::ostream* os) {
  *os << "{" << std::hex << p.label << "h, files " << p.fileno << ", " << testing::PrintToString(p.bytes) << "}";
}

// The patch list in label order.
std::vector<Patch> patches(const qv::Machine& m) {
  std::vector<Patch> out;
  m.patches.each_in_order([&](const qv::PatchNode& n) {
    out.push_back({n.label, n.fileno, std::string(n.bytes.begin(), n.bytes.end())});
  });
  return out;
}

// A list of one entry whose template is the name field alone.
std::string name_only(std::uint16_t label, int width, const std::string& name) {
  Ins f;
  f.header().op("choice").ref("data").block({"Names"})
      .namefield(label, 3, width)
      .endchoice().op("exit");
  f.at("data").line(name).byte(0x1A);
  return f.build();
}

TEST(ChoiceApply, NamePatchIsTheNameCentredInItsWidthOrWithItsNul) {
  const std::string long_name(300, 'x');
  struct Case {
    int width;
    std::string name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {10, "ABC", "   ABC    "},
      {5, "ABC", " ABC "},
      {4, "ABC", "ABC "},
      {3, "ABC", "ABC"},
      {1, "", " "},
      {0, "ABC", std::string("ABC\0", 4)},
      {0, "", std::string(1, '\0')},
      // Names wider than the field keep their first characters; a name
      // longer than the input buffer keeps what fits with its NUL.
      {2, "ABCDE", "AB"},
      {255, long_name, std::string(255, 'x')},
      {0, long_name, std::string(257, 'x') + '\0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " name " << c.name.size() << " characters");
    InsMachine im(name_only(0x1234, c.width, c.name), "aY");
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(patches(*im.m), (std::vector<Patch>{{0x1234, 3, c.bytes}}));
    EXPECT_EQ(im.m->num[qv::kChosen], 1);
  }
}

TEST(ChoiceApply, NameFieldWithLabelZeroMakesNoPatch) {
  InsMachine im(name_only(0, 10, "ABC"), "aY");
  EXPECT_EQ(im.run(), 2);
  EXPECT_TRUE(im.m->patches.empty());
  EXPECT_EQ(im.m->num[qv::kChosen], 1);
}

// Three entries under a template of every field kind; the fields of the
// entry chosen, and only those, become patches, labels 0 included.
TEST(ChoiceApply, PatchFieldsOfTheChosenEntryBecomePatches) {
  Ins f;
  f.header().op("choice").ref("data").block({"Terminals"})
      .namefield(0x0100, 1, 0)
      .patchfield(0x0200, 0x55, 2, 2)
      .textfield()
      .patchfield(0x0300, 0x55, 4, 0)
      .patchfield(0, 0x55, 1, 1)
      .endchoice().op("exit");
  f.at("data");
  f.line("One").bytes({0x11, 0x12}).line("first").bytes({1, 0x13}).byte(0x14);
  f.line("Two").bytes({0x21, 0x22}).line("").bytes({2, 0x78, 0x79}).byte(0x24);
  f.line("Three").bytes({0x1A, 0x00}).line("third").byte(255);
  for (int i = 0; i < 255; ++i) f.byte(i);
  f.byte(0x34).byte(0x1A);
  std::string all255;
  for (int i = 0; i < 255; ++i) all255 += static_cast<char>(i);
  struct Case {
    const char* keys;
    std::vector<Patch> list;
  };
  const std::vector<Case> cases = {
      {"bY", {{0, 1, "\x24"}, {0x100, 1, std::string("Two\0", 4)}, {0x200, 2, "\x21\x22"}, {0x300, 4, "\x02\x78\x79"}}},
      {"aY", {{0, 1, "\x14"}, {0x100, 1, std::string("One\0", 4)}, {0x200, 2, "\x11\x12"}, {0x300, 4, "\x01\x13"}}},
      {"cY",
       {{0, 1, "\x34"},
        {0x100, 1, std::string("Three\0", 6)},
        {0x200, 2, std::string("\x1a\0", 2)},
        {0x300, 4, "\xff" + all255}}},
      {"bN\rY", {}},
      {"bNaNcN\r\r", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.keys)));
    InsMachine im(f.build(), c.keys);
    EXPECT_EQ(im.run(), 2);
    EXPECT_EQ(patches(*im.m), c.list);
    EXPECT_EQ(im.m->num[qv::kChosen], c.list.empty() ? 0 : 1);
    EXPECT_EQ(im.con.rest(), "");
  }
}

// Through the program, keys from a pipe: the product file is opened from
// text variable 1 (file number 1), its image found 80h bytes in by the
// signature search, and the confirmed entry's patches land at label plus
// base offset; the patch meant for file number 2 and the one with label 0
// are not written.
TEST(ChoiceApply, ProgramWritesTheConfirmedEntryIntoTheProductFile) {
  Ins f;
  f.header()
      .op("settext", {1, 1}).line("PROD.COM")
      .op("open", {1})
      .op("signature", {'Q', 'V', 'S', 'G', 0x00, 0x01, 5, 0})
      .op("choice").ref("data").block({"Printers"})
          .namefield(0x0200, 1, 10)
          .textfield()
          .patchfield(0x0210, 0, 1, 0)
          .patchfield(0x0220, 0, 2, 2)
          .patchfield(0, 0, 1, 1)
          .endchoice()
      .op("close")
      .print("|done\n")
      .op("exit");
  f.at("data");
  for (int i = 1; i <= 13; ++i) {
    const std::string n = "Model " + std::to_string(i);
    f.line(n).line(i == 13 ? "Thirteenth" : "").bytes({2, i, i}).bytes({0xEE, 0xEE}).byte(0xEE);
  }
  f.byte(0x1A);

  std::string product(0x400, '\0');
  product.replace(0x180, 4, "QVSG");
  testsupport::ScratchDir dir;
  dir.write("DEMO.INS", f.build());
  dir.write("PROD.COM", product);
  auto r = testsupport::run_program(testsupport::bin_path("qvinstall"),
                                    {.args = {"demo"}, .input = "x2aY", .dir = dir.path()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("\nPrinters #2 of 2;\nTo view another menu press the appropriate number.\n\nA Model 13"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("A\n\nYou have chosen : Model 13\n\nThirteenth\n\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("|done\n"), std::string::npos) << r.out;

  std::string expected = product;
  expected.replace(0x280, 10, " Model 13 ");
  expected.replace(0x290, 3, "\x02\x0d\x0d");
  EXPECT_EQ(dir.read("PROD.COM"), expected);
}

}  // namespace
