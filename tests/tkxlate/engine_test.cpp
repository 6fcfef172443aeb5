// The five rules, the records with the end-of-text logic, and the buffers.
#include "engine.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fakes.h"

namespace tkx {
namespace {

using testing::bytes;
using testing::MemorySink;
using testing::MemorySource;

TranslationTable table_of(std::initializer_list<std::pair<int, int>> pairs) {
  TranslationTable t{};
  for (auto [from, to] : pairs) t[static_cast<size_t>(from)] = static_cast<std::uint8_t>(to);
  return t;
}

struct RuleCase {
  const char* what;
  Rule rule;
  TranslationTable table;
  std::string in;
  std::string out;
};

TEST(Rules, EachOptionEmitsWhatItsRuleSays) {
  const TranslationTable none{};
  const TranslationTable c_table = table_of({{0x41, 0x8E}});
  const TranslationTable d_table = table_of({{0x8E, 0x41}});  // the line 41=8E, reversed
  const TranslationTable e_table = table_of({{0x81, 0x75}});
  const std::vector<RuleCase> cases = {
      {"A escapes high bytes", Rule::kA, none, bytes({0x80, 0xFF}),
       bytes({0x1B, 0x80, 0x1C, 0x1B, 0xFF, 0x1C})},
      {"A escapes control codes and ESC", Rule::kA, none, bytes({0x00, 0x1B, 0x1F}),
       bytes({0x1B, 0x00, 0x1C, 0x1B, 0x1B, 0x1C, 0x1B, 0x1F, 0x1C})},
      {"A keeps printable, tab, LF, CR, 1Ah", Rule::kA, none, bytes({0x20, 0x41, 0x7F, 0x09, 0x0A, 0x0D, 0x1A}),
       bytes({0x20, 0x41, 0x7F, 0x09, 0x0A, 0x0D, 0x1A})},
      {"B clears the high bit", Rule::kB, none, bytes({0xC1, 0x8D, 0x8A}), bytes({0x41, 0x0D, 0x0A})},
      {"B unpacks both escape bytes", Rule::kB, none, bytes({0x1B, 0x82, 0x1C, 0x9B, 0x41, 0x1C}),
       bytes({0x82, 0x41})},
      {"B drops any third byte", Rule::kB, none, bytes({0x1B, 0x00, 0x41, 0x42}), bytes({0x00, 0x42})},
      {"B at the end inside a sequence", Rule::kB, none, bytes({0x61, 0x1B}), bytes({0x61})},
      {"B with the character last", Rule::kB, none, bytes({0x61, 0x1B, 0xE9}), bytes({0x61, 0xE9})},
      {"C translates through 7 bits", Rule::kC, c_table, bytes({0x41, 0xC1}),
       bytes({0x1B, 0x8E, 0x1C, 0x9B, 0x8E, 0x1C})},
      {"C leaves bytes without entry", Rule::kC, c_table, bytes({0x42, 0xC2, 0x00}), bytes({0x42, 0xC2, 0x00})},
      {"D reverses escape sequences", Rule::kD, d_table, bytes({0x1B, 0x8E, 0x1C, 0x9B, 0x8E, 0x1C}),
       bytes({0x41, 0x41})},
      {"D without entry keeps the character", Rule::kD, d_table, bytes({0x1B, 0x90, 0x1C}), bytes({0x90})},
      {"D clears the high bit elsewhere", Rule::kD, d_table, bytes({0xC1, 0x8E}), bytes({0x41, 0x0E})},
      {"E maps every byte", Rule::kE, e_table, bytes({0x81, 0x01, 0x75}), bytes({0x75, 0x01, 0x75})},
  };
  for (const RuleCase& c : cases) {
    EXPECT_EQ(apply_rule(c.rule, c.table, c.in), c.out) << c.what;
  }
}

// What the converter must read from a file: records completed with zeros,
// ended just after the first 1Ah of the last record.
std::string text_of(const std::string& file) {
  if (file.empty()) return {};
  std::string t = file;
  t.resize((t.size() + kRecordSize - 1) / kRecordSize * kRecordSize, '\0');
  size_t mark = t.find('\x1a', t.size() - kRecordSize);
  if (mark != std::string::npos) t.resize(mark + 1);
  return t;
}

// What the converter must write: whole records, a 1Ah after a short end.
std::string records_of(std::string s) {
  if (s.size() % kRecordSize != 0) s.resize((s.size() / kRecordSize + 1) * kRecordSize, '\x1a');
  return s;
}

std::string run(Rule rule, const std::string& in, size_t block = kBlockSize, size_t chunk = SIZE_MAX,
                const TranslationTable& t = {}, Loops loops = Loops::kFast) {
  MemorySource src(in, chunk);
  MemorySink sink;
  EXPECT_EQ(convert(rule, t, src, sink, block, loops), ConvertStatus::kOk);
  return sink.data;
}

struct RecordCase {
  const char* what;
  Rule rule;
  std::string in;
  std::string out;
};

TEST(Records, TextEndsAtTheLastRecordsFirst1Ah) {
  const std::string a128(128, 'a');
  const std::vector<RecordCase> cases = {
      {"empty file, empty output", Rule::kA, "", ""},
      {"1Ah converted, then the finish's 1Ah", Rule::kA, "abc\x1a", records_of("abc\x1a\x1a")},
      {"a full record gets no 1Ah", Rule::kA, a128, a128},
      {"a short record reads as zero filled", Rule::kB, "abc", "abc" + std::string(125, '\0')},
      {"the second record is zero filled too", Rule::kB, a128 + "a", a128 + "a" + std::string(127, '\0')},
      {"one byte out: one record", Rule::kE, "\x1a", records_of("\x1a")},
      {"129 bytes out: two records", Rule::kE, a128 + "\x1a", records_of(a128 + "\x1a")},
      {"nothing after the 1Ah is converted", Rule::kE, "ab\x1a" "cd\x1a", records_of("ab\x1a")},
      {"1Ah in an earlier record is data", Rule::kE, "ab\x1a" + std::string(126, 'c'),
       "ab\x1a" + std::string(125, 'c') + "c" + std::string(127, '\0')},
  };
  for (const RecordCase& c : cases) {
    EXPECT_EQ(run(c.rule, c.in), c.out) << c.what;
  }
}

TEST(Records, LastRecordIsFoundAtABufferEnd) {
  // Blocks of two records: the file ends exactly where a buffer ends, and
  // the 1Ah of its last record still ends the text; one in the record before
  // the last is data.
  std::string in(512, 'x');
  in[300] = '\x1a';
  in[450] = '\x1a';
  EXPECT_EQ(run(Rule::kE, in, 256), records_of(in.substr(0, 451)));
  std::string whole(256, 'y');
  whole[200] = '\x1a';
  EXPECT_EQ(run(Rule::kE, whole, 256), records_of(whole.substr(0, 201)));
}

// The rules byte by byte, as the option table states them.
std::string reference(Rule rule, const TranslationTable& t, const std::string& in) {
  std::string out;
  auto put = [&](int b) { out.push_back(static_cast<char>(b)); };
  for (size_t i = 0; i < in.size(); ++i) {
    int b = static_cast<unsigned char>(in[i]);
    int c = b & 0x7F;
    switch (rule) {
      case Rule::kA:
        if ((b >= 0x20 && b <= 0x7F) || b == 0x09 || b == 0x0A || b == 0x0D || b == 0x1A) {
          put(b);
        } else {
          put(0x1B), put(b), put(0x1C);
        }
        break;
      case Rule::kB:
      case Rule::kD:
        if (c != 0x1B) {
          put(c);
        } else {
          if (i + 1 < in.size()) {
            int x = static_cast<unsigned char>(in[i + 1]);
            put(rule == Rule::kD && t[x] ? t[x] : x);
          }
          i += 2;
        }
        break;
      case Rule::kC:
        if (t[c]) {
          put(b >= 0x80 ? 0x9B : 0x1B), put(t[c]), put(0x1C);
        } else {
          put(b);
        }
        break;
      case Rule::kE:
        put(t[b] ? t[b] : b);
        break;
    }
  }
  return out;
}

// Random text with long plain runs and every kind of special byte.
std::string random_text(std::mt19937& rng, size_t max_len) {
  std::string s(rng() % max_len, '\0');
  int run = 0;
  for (char& c : s) {
    if (run-- > 0) {
      c = static_cast<char>('a' + rng() % 26);
      continue;
    }
    const int specials[] = {0x1B, 0x9B, 0x1A, 0x0D, 0x0A, 0x09, 0x00, 0x80, 0xC1, 0x41};
    c = static_cast<char>(rng() % 3 ? specials[rng() % 10] : rng());
    if (rng() % 4 == 0) run = static_cast<int>(rng() % 80);
  }
  return s;
}

const TranslationTable kMixed = table_of({{0x41, 0x8E}, {0x8E, 0x41}, {0x1B, 0x1A}, {0x00, 0xFF}, {0x61, 0x62}});

// A table with an entry for about three bytes in four, entries anywhere in
// 00h-FFh (0 among them: no entry), so that the vector lookups meet every
// row of the table.
TranslationTable random_table(std::mt19937& rng) {
  TranslationTable t{};
  for (auto& e : t) e = rng() % 4 ? static_cast<std::uint8_t>(rng()) : 0;
  return t;
}

// Texts of every kind: mostly plain with special bytes, or random bytes.
std::string any_text(std::mt19937& rng, size_t max_len, int round) {
  if (round % 3 != 2) return random_text(rng, max_len);
  std::string s(rng() % max_len, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

const Loops kAllLoops[] = {Loops::kBytes, Loops::kVector256, Loops::kFast};

TEST(Rules, MatchTheByteByByteDefinition) {
  std::mt19937 rng(11);
  for (Loops loops : kAllLoops) {
    for (int round = 0; round < 1000; ++round) {
      std::string in = any_text(rng, 400, round);
      Rule rule = kMenuRules[round % 5];
      TranslationTable t = round % 2 ? kMixed : random_table(rng);
      ASSERT_EQ(apply_rule(rule, t, in, loops), reference(rule, t, in))
          << "rule " << static_cast<int>(rule) << " round " << round << " loops " << static_cast<int>(loops);
    }
  }
}

TEST(Rules, FullTablesAndEveryByteValue) {
  // Every byte value at every position of a vector step, through tables with
  // an entry for every byte and for none.
  std::string all;
  for (int k = 0; k < 3; ++k) {
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>((b * 37 + k) & 0xFF));
  }
  TranslationTable full{};
  for (int b = 0; b < 256; ++b) full[static_cast<size_t>(b)] = static_cast<std::uint8_t>(255 - b);
  full[255] = 1;
  for (const TranslationTable& t : {full, TranslationTable{}}) {
    for (Loops loops : kAllLoops) {
      for (Rule rule : kMenuRules) {
        for (size_t skip = 0; skip < 70; ++skip) {
          std::string in = all.substr(skip);
          ASSERT_EQ(apply_rule(rule, t, in, loops), reference(rule, t, in))
              << "rule " << static_cast<int>(rule) << " skip " << skip << " loops " << static_cast<int>(loops);
        }
      }
    }
  }
}

TEST(Records, AnyBlockAndReadSizeGivesTheRuleOverTheText) {
  // The streaming engine against the reference over the text, with small
  // blocks and short reads so that escape sequences and output flushes
  // straddle buffer ends.
  std::mt19937 rng(20240601);
  for (Loops loops : kAllLoops) {
    for (int round = 0; round < 400; ++round) {
      std::string in = any_text(rng, 2000, round);
      Rule rule = kMenuRules[round % 5];
      TranslationTable t = round % 2 ? kMixed : random_table(rng);
      size_t block = kRecordSize * (2 + rng() % 4);
      size_t chunk = 1 + rng() % 300;
      std::string expected = records_of(reference(rule, t, text_of(in)));
      ASSERT_EQ(run(rule, in, block, chunk, t, loops), expected)
          << "round " << round << " rule " << static_cast<int>(rule) << " loops " << static_cast<int>(loops);
    }
  }
}

TEST(Records, OptionAThenOptionBGivesTheTextBack) {
  // A lets 1Ah through as it stands, so B gives the text back up to its
  // first 1Ah (a 1Ah of the data can land in A's last record and end B's
  // text there); a text without 1Ah comes back whole.
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    std::string s(static_cast<size_t>(rng() % 700), '\0');
    for (char& c : s) c = static_cast<char>(round % 2 ? rng() : rng() % 0x1A);
    std::string text = text_of(s);
    size_t mark = text.find('\x1a');
    std::string wanted = mark == std::string::npos ? text : text.substr(0, mark + 1);
    std::string back = run(Rule::kB, run(Rule::kA, s));
    ASSERT_EQ(back.substr(0, wanted.size()), wanted) << "round " << round;
    if (mark == std::string::npos) {
      // After it only 1Ah bytes: the one that closed A's last record, then
      // B's own record padding.
      ASSERT_EQ(back.find_first_not_of('\x1a', text.size()), std::string::npos) << "round " << round;
    }
    ASSERT_EQ(back.size() % kRecordSize, 0u);
  }
}

TEST(Records, OutputIsWrittenInLargeBlocks) {
  // 3 MiB through 1 MiB buffers: a handful of writes, not one per record.
  MemorySource src(std::string(3 << 20, 'z'));
  MemorySink sink;
  ASSERT_EQ(convert(Rule::kE, {}, src, sink), ConvertStatus::kOk);
  EXPECT_EQ(sink.data.size(), size_t{3} << 20);
  EXPECT_LE(sink.writes, 8);
}

class FailingSource final : public ByteSource {
 public:
  ptrdiff_t read(std::uint8_t* buf, size_t n) override {
    if (calls_++ == 0) {
      std::fill(buf, buf + std::min<size_t>(n, 300), 'a');
      return 300;
    }
    return -1;
  }

 private:
  int calls_ = 0;
};

TEST(Records, FailuresAreReported) {
  MemorySource src(std::string(5000, 'a'));
  MemorySink full(1024);
  EXPECT_EQ(convert(Rule::kA, {}, src, full, 512), ConvertStatus::kWriteError);

  MemorySource tail(std::string(100, 'a'));
  MemorySink no_room(0);  // the last record itself cannot be written
  EXPECT_EQ(convert(Rule::kA, {}, tail, no_room), ConvertStatus::kWriteError);

  FailingSource bad;
  MemorySink sink;
  EXPECT_EQ(convert(Rule::kA, {}, bad, sink), ConvertStatus::kReadError);
}

TEST(Records, AWriterThreadWritesTheSameAndTellsAFailedWrite) {
  // Small blocks: many handovers between the rule and the writer, while the
  // other buffer fills.
  std::mt19937 rng(11);
  std::string in(200000, '\0');
  for (char& c : in) c = static_cast<char>(rng());
  for (Rule rule : kMenuRules) {
    MemorySource plain_src(in);
    MemorySink plain;
    ASSERT_EQ(convert(rule, kMixed, plain_src, plain, 1024), ConvertStatus::kOk);
    MemorySource src(in, 777);
    MemorySink to;
    {
      WriterThread writer(to);
      ASSERT_EQ(convert(rule, kMixed, src, writer, 1024), ConvertStatus::kOk);
    }
    EXPECT_TRUE(to.data == plain.data) << static_cast<int>(rule);
  }
  MemorySource src(in);
  MemorySink full(5000);
  WriterThread writer(full);
  EXPECT_EQ(convert(Rule::kA, {}, src, writer, 512), ConvertStatus::kWriteError);
}

}  // namespace
}  // namespace tkx
