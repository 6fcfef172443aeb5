// The rules of the INS format on bytes cut at every place that matters: a
// rule finds the end of what it reads, or nothing when the file ends inside.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "format/ins_format.h"
#include "format/operands.h"
#include "support/ins_builder.h"

namespace {

using qv::ins_bytes;
using testsupport::Ins;

// Typed as the optional the rules return, so EXPECT_EQ compares like with like. An end of 0 would
// be a value and would not match it.
std::optional<std::size_t> none() { return std::nullopt; }

TEST(InsFormat, HeaderAndTextBlocks) {
  // The length is spelled out because a literal alone would stop at its first 0 byte. Line "ab"
  // ends at 3, the 1 there announces another line, and "c" with its 0 ends the block at 6.
  const std::string two_lines("ab\0\1c\0", 6);
  EXPECT_EQ(qv::text_block_end(ins_bytes(two_lines), 0), 6u);
  // The end is one past the last 0; a following byte that is not 1 stays outside the block.
  EXPECT_EQ(qv::text_block_end(ins_bytes(two_lines + "\x1A"), 0), 6u);
  EXPECT_EQ(qv::text_block_end(ins_bytes(std::string("ab\0\1c", 5)), 0), none()) << "a line without its 0";
  EXPECT_EQ(qv::text_block_end(ins_bytes(std::string("ab\0\1", 4)), 0), none()) << "a 1 with no line after it";
  EXPECT_EQ(qv::line_end(ins_bytes(two_lines), 3), 6u);

  // The text takes bytes 0-4, the 1Ah stands at 5 and the version word at 6-7, so the first token
  // is at 8.
  const std::string file = Ins().header({"T", "U"}).op("exit").build();
  auto h = qv::ins_header(ins_bytes(file));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->text_end, 5u);
  EXPECT_TRUE(h->current());
  EXPECT_EQ(h->end, 8u);
  EXPECT_EQ(static_cast<unsigned char>(file[h->end]), 52u);

  // Another version still parses: a caller must test current() as well as the optional.
  h = qv::ins_header(ins_bytes(Ins().header({"T"}, 8).build()));
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->current());
  EXPECT_EQ(h->version, 8);
  EXPECT_FALSE(qv::ins_header(ins_bytes(std::string("T\0\x1A\x09", 4)))) << "the version word cut";
  EXPECT_FALSE(qv::ins_header(ins_bytes(std::string("T\0\x1B\x09\0", 5)))) << "no 1Ah after the text";

  // Only a whole text block followed by some other byte than the 1Ah is a
  // wrong mark; a file that ends first is cut, whatever it holds.
  EXPECT_EQ(qv::ins_header_mismark(ins_bytes(std::string("T\0\x1B\x09\0", 5))), 2u);
  // The 1 at position 2 continues the text, so the mark is looked for at 5, after the second line.
  EXPECT_EQ(qv::ins_header_mismark(ins_bytes(std::string("T\0\1U\0\x1B", 6))), 5u);
  EXPECT_EQ(qv::ins_header_mismark(ins_bytes(file)), none()) << "a header";
  EXPECT_EQ(qv::ins_header_mismark(ins_bytes(std::string("T\0\x1A\x09", 4))), none()) << "the version word cut";
  EXPECT_EQ(qv::ins_header_mismark(ins_bytes(std::string("T\0", 2))), none()) << "nothing after the text";
  EXPECT_EQ(qv::ins_header_mismark(ins_bytes(std::string("T\0\1", 3))), none()) << "the text cut";
}

// Each shape a menu scan passes over, whole and cut one byte short.
TEST(InsFormat, OperandSpans) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no operands", Ins().op("close").build()},
      {"fixed", Ins().op("callif", {1, 2, 3, 4, 5, 6, 7, 8}).build()},
      {"text block", Ins().op("print").line("hi").build()},
      {"bytes and a text", Ins().op("settext", {3, 1}).line("text").build()},
      {"patch of bytes", Ins().op("patch", {0, 0x10, 0, 1, 1, 3, 'a', 'b', 'c'}).build()},
      {"patch from a variable", Ins().op("patch", {1, 0x10, 0, 1, 1, 200, 9}).build()},
      {"patch of no bytes", Ins().op("patch", {2, 0x10, 0, 1, 1, 0}).build()},
  };
  // The added 34h is the next token's byte, which the span must leave out. In the patch from a
  // variable, the 200 is no length: a single byte follows it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(qv::operand_end(ins_bytes(c.bytes + "\x34"), 0), c.bytes.size());
    EXPECT_EQ(qv::operand_end(ins_bytes(c.bytes.substr(0, c.bytes.size() - 1)), 0), none());
  }
  // Position 1 is just past the token byte. The label is stored low byte first, 34h 12h; the count
  // 3 stands at 6, so the data runs from 7 to 10.
  const std::string patch = Ins().op("patch", {0, 0x34, 0x12, 4, 2, 3, 'a', 'b', 'c'}).build();
  const auto op = qv::patch_operands(ins_bytes(patch), 1);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->label, 0x1234);
  EXPECT_EQ(op->len, 4);
  EXPECT_EQ(op->fileno, 2);
  EXPECT_EQ(op->count, 3);
  EXPECT_EQ(op->tail, 7u);
  EXPECT_EQ(op->end, 10u);
  // These tokens give nothing although operand bytes follow, so an empty result from operand_end
  // does not by itself mean a cut file.
  for (const char* stop : {"menu", "item", "menuend", "choice", "nop", "readdec"})
    EXPECT_EQ(qv::operand_end(ins_bytes(Ins().op(stop, {0, 0, 0, 0}).build()), 0), none()) << stop;
}

TEST(InsFormat, ChoiceTemplateFieldsAndEntries) {
  // The fields start at 0, 5, 11 and 12; the last two are one byte each, known by that byte alone.
  const std::string templ = Ins().bytes({20, 0x34, 0x12, 2, 30}).bytes({23, 0x00, 0x20, 5, 1, 0}).bytes({24, 7}).build();
  const auto f = ins_bytes(templ);
  auto name = qv::template_field(f, 0);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->kind, qv::FieldKind::kName);
  EXPECT_EQ(name->label, 0x1234);
  EXPECT_EQ(name->fileno, 2);
  EXPECT_EQ(name->width, 30);
  auto patch = qv::template_field(f, 5);
  ASSERT_TRUE(patch);
  EXPECT_EQ(patch->kind, qv::FieldKind::kPatch);
  EXPECT_EQ(patch->label, 0x2000);
  EXPECT_EQ(patch->format, 5);
  EXPECT_EQ(patch->fileno, 1);
  EXPECT_EQ(patch->data(), (qv::EntryField{qv::EntryField::kCounted}));
  EXPECT_EQ(qv::template_field(f, 11)->kind, qv::FieldKind::kText);
  EXPECT_EQ(qv::template_field(f, 12)->kind, qv::FieldKind::kEnd);
  EXPECT_FALSE(qv::template_field(ins_bytes(templ.substr(0, 4)), 0)) << "a name field cut short";
  EXPECT_FALSE(qv::template_field(ins_bytes(templ.substr(0, 10)), 5)) << "a patch field cut short";
  EXPECT_FALSE(qv::template_field(ins_bytes(std::string("\x16")), 0)) << "no field";

  // Positions: "Name" and its 0 at 0-4, the count 3 at 5, "abc" at 6-8, a 0 at 9, "xyz" at 10-12
  // with no 0 after it.
  const std::string data("Name\0\3abc\0xyz", 13);
  const auto d = ins_bytes(data);
  EXPECT_EQ(qv::entry_field_end({qv::EntryField::kString}, d, 0), 5u);
  // The count byte is part of the field: 5 + 1 + 3 = 9.
  EXPECT_EQ(qv::entry_field_end({qv::EntryField::kCounted}, d, 5), 9u);
  // A field of fixed width takes the 0 at 9 as data; four bytes end exactly at the file's end, 13,
  // and a fifth would pass it.
  EXPECT_EQ(qv::entry_field_end({qv::EntryField::kBytes, 4}, d, 9), 13u);
  EXPECT_EQ(qv::entry_field_end({qv::EntryField::kBytes, 5}, d, 9), none());
  EXPECT_EQ(qv::entry_field_end({qv::EntryField::kString}, d, 10), none());
  EXPECT_EQ(qv::entry_field_end({qv::EntryField::kCounted}, ins_bytes(std::string("\5abcd")), 0), none());
  EXPECT_EQ(qv::entry_field_end({qv::EntryField::kCounted}, d, 13), none()) << "no count byte";
}

}  // namespace
