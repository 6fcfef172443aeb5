// The INS file in memory and its two cursors: byte and word reads, seek,
// tell, step back, the last bytes, and the errors at the ends of the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/insfile.h"
#include "ins_machine.h"
#include "support/ins_builder.h"
#include "support/process.h"

using testsupport::Ins;
using testsupport::InsMachine;

namespace {

TEST(Cursors, WordsAreLowByteFirst) {
  struct Case {
    std::string bytes;
    std::uint16_t word;
  };
  const Case cases[] = {
      {{'\x09', '\x00'}, 9}, {{'\x00', '\x01'}, 256}, {"\x34\x12", 0x1234}, {"\xff\xff", 0xFFFF}};
  for (const Case& c : cases) {
    InsMachine im(c.bytes);
    std::uint16_t w = 0;
    EXPECT_FALSE(im.ends([&](qv::Machine& m) { w = qv::tok_word(m); }));
    EXPECT_EQ(w, c.word);
    EXPECT_EQ(qv::tok_tell(*im.m), 2);
  }
}

// Bytes come as they stand: 1Ah, CR LF and 0 are ordinary. Both cursors read
// the same bytes and never move each other.
TEST(Cursors, TwoIndependentCursorsOverTheSameBytes) {
  InsMachine im(std::string("\x1a\r\n\0\xff", 5));
  EXPECT_FALSE(im.ends([](qv::Machine& m) {
    EXPECT_EQ(qv::tok_byte(m), 0x1A);
    EXPECT_EQ(qv::tok_byte(m), '\r');
    EXPECT_EQ(qv::data_byte(m), 0x1A);
    EXPECT_EQ(qv::tok_tell(m), 2);
    EXPECT_EQ(qv::data_tell(m), 1);
    qv::data_seek(m, 4);
    EXPECT_EQ(qv::data_byte(m), 0xFF);
    EXPECT_EQ(m.ins.last_data, 0xFF);
    EXPECT_EQ(qv::tok_byte(m), '\n');
    EXPECT_EQ(m.ins.last_tok, '\n');
    qv::tok_back(m);  // the byte just read is read again
    EXPECT_EQ(qv::tok_byte(m), '\n');
    qv::data_back(m);
    EXPECT_EQ(qv::data_tell(m), 4);
    EXPECT_EQ(qv::data_byte(m), 0xFF);
    qv::tok_seek(m, 3);
    EXPECT_EQ(qv::tok_byte(m), 0);
    EXPECT_EQ(qv::data_tell(m), 5);
  }));
}

// A read at the end fails where it was tried (the cursor stays, the last byte
// becomes -1); a seek beyond the end is accepted and only the read after it
// fails; step back at 0 is refused.
TEST(Cursors, ErrorsAtTheEndsOfTheFile) {
  struct Case {
    const char* what;
    void (*op)(qv::Machine&);
    int error;
    std::uint32_t pc, rpc;
    int last_tok, last_data;
  };
  const Case cases[] = {
      {"token read at the end", [](qv::Machine& m) { qv::tok_seek(m, 3); qv::tok_byte(m); }, 1, 3, 0, -1, 0},
      {"token read after a seek beyond the end",
       [](qv::Machine& m) { qv::tok_seek(m, 0x9000); qv::tok_byte(m); }, 1, 0x9000, 0, -1, 0},
      {"word with one byte left", [](qv::Machine& m) { qv::tok_seek(m, 2); qv::tok_word(m); }, 1, 3, 0, -1, 0},
      {"operands cut by the end", [](qv::Machine& m) { qv::tok_seek(m, 1); qv::tok_bytes(m, 4); }, 1, 3, 0, -1, 0},
      {"operands after a seek beyond the end",
       [](qv::Machine& m) { qv::tok_seek(m, 0x9000); qv::tok_bytes(m, 2); }, 1, 0x9000, 0, -1, 0},
      {"data read at the end", [](qv::Machine& m) { qv::data_seek(m, 3); qv::data_byte(m); }, 2, 0, 3, 0, -1},
      {"data read after a seek beyond the end",
       [](qv::Machine& m) { qv::data_seek(m, 0xFFFF); qv::data_byte(m); }, 2, 0, 0xFFFF, 0, -1},
      {"token step back at 0", [](qv::Machine& m) { qv::tok_back(m); }, 3, 0, 0, 0, 0},
      {"data step back at 0", [](qv::Machine& m) { qv::data_back(m); }, 4, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InsMachine im("abc");
    im.m->debug = 1;
    ASSERT_TRUE(im.ends(c.op));
    EXPECT_EQ(im.status, 1);
    EXPECT_NE(im.out().find(std::string("  Error: ") + qv::fatal_text(c.error) + "\n"), std::string::npos) << im.out();
    EXPECT_EQ(im.m->ins.pc, c.pc);
    EXPECT_EQ(im.m->ins.rpc, c.rpc);
    EXPECT_EQ(im.m->ins.last_tok, c.last_tok);
    EXPECT_EQ(im.m->ins.last_data, c.last_data);
  }
}

// A token whose operands the end of the file cuts fails there, whatever byte
// it stops at, as byte after byte would; what a token checks between its
// operands comes first (jumpif's variable before its target word).
TEST(Cursors, TokensCutByTheEndFailAtTheEnd) {
  struct Case {
    std::string token;
    int keep;   // operand bytes left in the file
    int error;
  };
  const std::string arith = Ins().op("arith", {0, 1, '+'}).word(99).word(1).build();
  const std::string jumpif = Ins().op("jumpif", {1}).word(99).word(0).byte(1).word(0).build();
  std::vector<Case> cases;
  for (int keep = 0; keep < 7; ++keep) cases.push_back({arith, keep, 1});
  for (int keep = 0; keep < 6; ++keep) cases.push_back({jumpif, keep, 1});
  for (int keep = 6; keep < 8; ++keep) cases.push_back({jumpif, keep, 15});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "token " << int{static_cast<std::uint8_t>(c.token[0])} << " keep " << c.keep);
    const std::string file = c.token.substr(0, 1 + c.keep);
    InsMachine im(file);
    im.m->debug = 1;
    EXPECT_EQ(im.run(), -1);
    EXPECT_NE(im.out().find(std::string("  Error: ") + qv::fatal_text(c.error) + "\n"), std::string::npos) << im.out();
    if (c.error == 1) {
      EXPECT_EQ(im.m->ins.pc, file.size());
      EXPECT_EQ(im.m->ins.last_tok, -1);
    }
  }
}

// The file is read once; positions are 16 bits, so only its first 65536
// bytes are reachable, and the cursor after the last of them tells 0000.
TEST(Cursors, OpenKeepsTheFirst64KAndStartsBothCursorsAtZero) {
  std::string big(70000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  InsMachine im("");
  im.mem.map_drive('B', "/b");
  im.mem.put("/b/BIG.INS", big);
  im.m->ins.pc = 7;
  ASSERT_FALSE(qv::open_ins(*im.m, "b:big.ins"));
  EXPECT_EQ(im.m->ins.bytes.size(), 65536u);
  EXPECT_EQ(im.m->ins.pc, 0u);
  EXPECT_EQ(im.m->ins.rpc, 0u);
  ASSERT_TRUE(im.ends([](qv::Machine& m) {
    qv::tok_seek(m, 0xFFFF);
    EXPECT_EQ(qv::tok_byte(m), 65535 % 251);
    EXPECT_EQ(qv::tok_tell(m), 0);
    qv::data_seek(m, 0xFFFF);
    EXPECT_EQ(qv::data_byte(m), 65535 % 251);
    qv::tok_byte(m);
  }));
  EXPECT_EQ(im.m->ins.last_tok, -1);

  EXPECT_TRUE(qv::open_ins(*im.m, "b:missing.ins").absent());
  EXPECT_TRUE(qv::open_ins(*im.m, "b:").absent());
  EXPECT_EQ(im.m->ins.bytes.size(), 65536u) << "a failed open leaves the streams as they were";
}

}  // namespace
