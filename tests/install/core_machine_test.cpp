// The machine state as the run starts and as start-up clears it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/machine.h"

namespace {

TEST(Machine, StartValues) {
  auto m = std::make_unique<qv::Machine>();
  auto zero = [](const auto& a) {
    const auto* p = reinterpret_cast<const unsigned char*>(&a);
    return std::all_of(p, p + sizeof a, [](unsigned char c) { return c == 0; });
  };
  EXPECT_TRUE(zero(m->text));
  EXPECT_TRUE(zero(m->num));
  EXPECT_TRUE(zero(m->input));
  EXPECT_TRUE(zero(m->drive) && zero(m->name) && zero(m->ext));
  EXPECT_TRUE(zero(m->ins_name) && zero(m->cur_ins_name));
  EXPECT_EQ(m->ins.pc, 0u);
  EXPECT_EQ(m->ins.rpc, 0u);
  EXPECT_EQ(m->ins.last_tok, 0);
  EXPECT_EQ(m->ins.last_data, 0);
  EXPECT_EQ(m->debug + m->trace, 0);
  EXPECT_FALSE(m->report_patches);
  EXPECT_EQ(m->radix, 2);
  EXPECT_EQ(m->product, nullptr);
  EXPECT_EQ(m->fileno, 0);
  EXPECT_EQ(m->base, 0);
  EXPECT_TRUE(m->patches.empty());
  EXPECT_EQ(m->range_lo + m->range_hi, 0);
  EXPECT_EQ(m->depth, 0);
}

// Start-up clears the text variables and numeric variables 0-59 and sets the
// confirm prompt; 60-69, which belong to one INS file, are not its to clear.
TEST(Machine, StartUpClears) {
  auto m = std::make_unique<qv::Machine>();
  for (auto& t : m->text) std::memset(t, 'x', sizeof t);
  for (int i = 0; i < qv::kNumVars; ++i) m->num[i] = static_cast<std::int16_t>(i + 1);
  qv::reset_variables(*m);
  for (const auto& t : m->text) EXPECT_EQ(qv::text_len(t), 0u);
  for (int i = 0; i < qv::kNumVars; ++i) EXPECT_EQ(m->num[i], i < qv::kLocalFirst ? 0 : i + 1) << i;
  EXPECT_STREQ(m->confirm, "\n   Confirm  ");
}

}  // namespace
