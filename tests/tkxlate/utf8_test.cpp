// The conversions between the PC set's text (as it stands or in TK format)
// and UTF-8 text: every byte against the PC table, round trips on random
// texts, the errors with their line and column, and pieces cut anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/pc_charset.h"
#include "crew.h"
#include "engine.h"
#include "fakes.h"
#include "parts.h"
#include "utf8_text.h"

namespace tkx {
namespace {

using testing::MemorySink;
using testing::MemorySource;
using namespace std::string_literals;

struct Result {
  ConvertStatus status;
  std::string out;
  TextError error;
};

// `chunk` bounds each read; `block` the buffers; reads fail at `fail_at`.
Result convert(Utf8Way way, const std::string& in, size_t chunk = SIZE_MAX, size_t block = kBlockSize,
               Reading reading = Reading::kAsItPays, size_t fail_at = SIZE_MAX) {
  MemorySource src(in, chunk, fail_at);
  MemorySink sink;
  Result r;
  r.status = convert_utf8(way, src, sink, &r.error, block, reading);
  r.out = sink.data;
  return r;
}

std::string utf8(char32_t u) {
  std::string s;
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    s += static_cast<char>(0xC0 | u >> 6);
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | u >> 12);
    s += static_cast<char>(0x80 | (u >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
  return s;
}

// The file that the menu's option A or B makes of `in`.
std::string run_option(Rule rule, const std::string& in) {
  MemorySource src(in);
  MemorySink sink;
  EXPECT_EQ(tkx::convert(rule, {}, src, sink), ConvertStatus::kOk);
  return sink.data;
}

// PC text in records, as option B writes it.
std::string records(std::string text) {
  if (text.size() % kRecordSize != 0) text.resize((text.size() / kRecordSize + 1) * kRecordSize, '\x1a');
  return text;
}

TEST(Utf8Form, EveryPcByteBecomesItsShape) {
  for (int b = 0; b < 256; ++b) {
    std::string expected;
    switch (b) {
      case 0x00: expected = "\xE2\x90\x80"; break;  // U+2400, no other byte's shape
      case 0x09: case 0x0A: case 0x0C: expected = std::string(1, static_cast<char>(b)); break;
      case 0x1A: expected = ""; break;               // the end of the text
      default: expected = utf8(pccharset::kPcGlyphs[b]);
    }
    Result r = convert(Utf8Way::kFromPc, std::string(1, static_cast<char>(b)) + "x");
    ASSERT_EQ(r.status, ConvertStatus::kOk);
    EXPECT_EQ(r.out, b == 0x1A ? "" : expected + "x") << std::hex << b;
  }
  // CR LF is LF; a CR alone (also last) is its shape, U+266A.
  EXPECT_EQ(convert(Utf8Way::kFromPc, "a\r\nb\rc\n\r").out, "a\nb\xE2\x99\xAA" "c\n\xE2\x99\xAA");
  // The text ends at its first 1Ah, in any record; nothing after it counts.
  EXPECT_EQ(convert(Utf8Way::kFromPc, "ab\r\x1a\ncd" + std::string(300, '\x1a')).out, "ab\xE2\x99\xAA");
  // A file without 1Ah is all text, with no zero bytes added.
  EXPECT_EQ(convert(Utf8Way::kFromPc, "abc").out, "abc");
  EXPECT_EQ(convert(Utf8Way::kFromPc, "").out, "");
}

TEST(Utf8Form, TkTextIsOptionBsThenTheShapes) {
  // High bits cleared, escape sequences unpacked (1Bh or 9Bh), the 1Ah of
  // the last record ending the text; no zero bytes after a short file.
  EXPECT_EQ(convert(Utf8Way::kFromTk, "Caf\x1b\x82\x1c \xC1\x8D\x8A\x1a").out, "Caf\xC3\xA9 A\n");
  EXPECT_EQ(convert(Utf8Way::kFromTk, "abc").out, "abc");
  // An escaped 1Ah ends the PC text too.
  EXPECT_EQ(convert(Utf8Way::kFromTk, "ab\x1b\x1a\x1c" "cd").out, "ab");
}

TEST(Utf8Form, Utf8TextBecomesPcRecordsOrTk) {
  EXPECT_EQ(convert(Utf8Way::kToPc, "Caf\xC3\xA9\n\xE2\x99\xAA\xE2\x90\x80").out, records("Caf\x82\r\n\r\x00\x1a"s));
  EXPECT_EQ(convert(Utf8Way::kToPc, "").out, "");
  // A text that fills its record gets no 1Ah.
  EXPECT_EQ(convert(Utf8Way::kToPc, std::string(128, 'a')).out, std::string(128, 'a'));
  // The byte-order mark at the start is dropped.
  EXPECT_EQ(convert(Utf8Way::kToPc, "\xEF\xBB\xBFok").out, records("ok\x1a"));
  // Into tk: option A's escapes, the end mark after the text, then its own.
  EXPECT_EQ(convert(Utf8Way::kToTk, "\xC3\xA9\n").out, records("\x1b\x82\x1c\r\n\x1a\x1a"));
  EXPECT_EQ(convert(Utf8Way::kToTk, std::string(128, 'a')).out, std::string(128, 'a'));
}

TEST(Utf8Form, ErrorsNameTheLineColumnAndCharacter) {
  struct Case {
    std::string in;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"ab\ncd\xE2\x82\xAC", "2:3: U+20AC (\xE2\x82\xAC) is not in the PC character set"},
      {"\xC3\x80", "1:1: U+00C0 (\xC3\x80) is not in the PC character set"},
      {"a\xF0\x9F\x98\x80", "1:2: U+1F600 (\xF0\x9F\x98\x80) is not in the PC character set"},
      {"x\r\n", "1:2: U+000D is not in the PC character set (lines end in LF alone in UTF-8 text)"},
      {"\xE2\x86\x92", "1:1: U+2192 (\xE2\x86\x92) is not in the PC character set (it is 1Ah, which ends a PC text)"},
      {"\x01", "1:1: U+0001 is not in the PC character set"},
      {"a\x7f", "1:2: U+007F is not in the PC character set"},
      {"\xE2\x97\x8B", "1:1: U+25CB (\xE2\x97\x8B) is not in the PC character set"},  // 09h's shape: 09h is a tab
      {"ok\xEF\xBB\xBF", "1:3: U+FEFF (\xEF\xBB\xBF) is not in the PC character set"},  // a mark only at the start
      {"\n\n\xff", "3:1: not UTF-8 (byte FFh)"},
      {"a\xC3" "b", "1:2: not UTF-8 (byte C3h)"},
      {"\xC0\x80", "1:1: not UTF-8 (byte C0h)"},                  // overlong
      {"\xED\xA0\x80", "1:1: not UTF-8 (byte EDh)"},              // a surrogate
      {"\xC3\xA9\xE2\x82", "1:2: the text ends inside a UTF-8 character"},
  };
  for (const Case& c : cases) {
    for (Utf8Way way : {Utf8Way::kToPc, Utf8Way::kToTk}) {
      for (size_t chunk : {SIZE_MAX, size_t{1}}) {
        Result r = convert(way, c.in, chunk);
        EXPECT_EQ(r.status, ConvertStatus::kBadText) << c.error;
        EXPECT_EQ(r.error.describe(), c.error) << "chunk " << chunk;
      }
    }
  }
  // Far into a text: the line and column count on across buffers.
  std::string long_text;
  for (int line = 0; line < 3000; ++line) long_text += std::string(99, 'x') + "\n";
  long_text += "\xC3\xA9\xC3\xA9\xE2\x82\xAC";
  Result r = convert(Utf8Way::kToPc, long_text, 777, 4096);
  EXPECT_EQ(r.error.describe(), "3001:3: U+20AC (\xE2\x82\xAC) is not in the PC character set");
}

// A random PC text whose line ends are CR LF (no LF alone, no 1Ah).
std::string random_pc_text(std::mt19937& rng, size_t n) {
  std::string s;
  while (s.size() < n) {
    int b = static_cast<int>(rng() % 256);
    if (rng() % 8 == 0) b = 0x0D;
    if (b == 0x1A || b == 0x0A) continue;
    s.push_back(static_cast<char>(b));
    if (b == 0x0D && rng() % 2) s.push_back('\n');
  }
  if (!s.empty() && s.back() == '\r' && rng() % 2) s.push_back('\n');
  return s;
}

TEST(Utf8Form, PcToUtf8AndBackGivesTheSameBytes) {
  std::mt19937 rng(1717);
  for (int round = 0; round < 300; ++round) {
    const std::string pc = records(random_pc_text(rng, rng() % (round < 100 ? 300 : 5000)));
    const size_t chunk = 1 + rng() % 700;
    const size_t block = kRecordSize * (2 + rng() % 20);
    Result u = convert(Utf8Way::kFromPc, pc, chunk, block);
    ASSERT_EQ(u.status, ConvertStatus::kOk);
    Result back = convert(Utf8Way::kToPc, u.out, chunk, block);
    ASSERT_EQ(back.status, ConvertStatus::kOk) << back.error.describe();
    ASSERT_TRUE(back.out == pc) << "round " << round;
  }
}

TEST(Utf8Form, Utf8ToTkAndBackGivesTheSameText) {
  // Every character the PC set has in this form: the printable ASCII ones,
  // tab, line feed, form feed and the shapes of all other bytes but 1Ah's.
  std::vector<std::string> chars = {"\t", "\n", "\f", "\xE2\x90\x80"};
  for (int b = 0x20; b < 0x7F; ++b) chars.emplace_back(1, static_cast<char>(b));
  for (int b = 1; b < 256; ++b) {
    if (b == 0x09 || b == 0x0A || b == 0x0C || b == 0x1A || (b >= 0x20 && b < 0x7F)) continue;
    chars.push_back(utf8(pccharset::kPcGlyphs[b]));
  }
  std::mt19937 rng(99);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const size_t n = rng() % (round < 100 ? 100 : 3000);
    for (size_t i = 0; i < n; ++i) text += chars[rng() % chars.size()];
    const size_t chunk = 1 + rng() % 500;
    const size_t block = kRecordSize * (2 + rng() % 20);
    Result tk = convert(Utf8Way::kToTk, text, chunk, block);
    ASSERT_EQ(tk.status, ConvertStatus::kOk) << tk.error.describe();
    ASSERT_EQ(tk.out.size() % kRecordSize, 0u);
    // Each way is its two steps: the PC text, then option A; option B,
    // then the shapes.
    ASSERT_TRUE(tk.out == run_option(Rule::kA, convert(Utf8Way::kToPc, text).out)) << "round " << round;
    Result back = convert(Utf8Way::kFromTk, tk.out, chunk, block);
    ASSERT_EQ(back.status, ConvertStatus::kOk);
    ASSERT_TRUE(back.out == convert(Utf8Way::kFromPc, run_option(Rule::kB, tk.out)).out) << "round " << round;
    ASSERT_TRUE(back.out == text) << "round " << round;
  }
}

TEST(Utf8Form, ReadingAheadGivesWhatReadingInTurnGives) {
  // Each way over texts that end inside a block, on its edge, with a record
  // held back from the block before (from tk), with 1Ah in the last record
  // or before it, with a fault, and with a read that fails: the same bytes,
  // status and error, however the reads are cut.
  std::mt19937 rng(8);
  const std::string pc = random_pc_text(rng, 3000);
  const std::string tk = run_option(Rule::kA, records(pc));
  const std::string u8 = convert(Utf8Way::kFromPc, pc).out;
  struct Case {
    Utf8Way way;
    std::string in;
  };
  const std::vector<Case> cases = {
      {Utf8Way::kFromPc, pc},
      {Utf8Way::kFromPc, pc.substr(0, 1024)},
      {Utf8Way::kFromPc, pc.substr(0, 900) + "\x1a" + pc.substr(900)},
      {Utf8Way::kFromTk, tk},
      {Utf8Way::kFromTk, tk.substr(0, 1024)},
      {Utf8Way::kFromTk, tk.substr(0, 1100)},
      {Utf8Way::kFromTk, tk.substr(0, 1040) + "\x1a" + tk.substr(1040, 100)},
      {Utf8Way::kToPc, u8},
      {Utf8Way::kToPc, u8.substr(0, 2048)},
      {Utf8Way::kToPc, u8.substr(0, 1500) + "\x01" + u8.substr(1500)},
      {Utf8Way::kToTk, u8},
      {Utf8Way::kToTk, u8.substr(0, 3000) + "\xC3\xA2\xC2\x82\xC2\xAC"},  // U+0082, which the PC set lacks
      {Utf8Way::kToPc, ""},
      {Utf8Way::kFromTk, ""},
  };
  for (const Case& c : cases) {
    for (size_t block : {size_t{256}, size_t{1024}}) {
      for (size_t chunk : {SIZE_MAX, size_t{100}}) {
        for (size_t fail_at : {SIZE_MAX, size_t{1500}}) {
          const Result in_turn = convert(c.way, c.in, chunk, block, Reading::kInTurn, fail_at);
          const Result ahead = convert(c.way, c.in, chunk, block, Reading::kAhead, fail_at);
          const std::string what = std::to_string(static_cast<int>(c.way)) + " of " + std::to_string(c.in.size()) +
                                   ", block " + std::to_string(block) + ", failing at " + std::to_string(fail_at);
          ASSERT_EQ(ahead.status, in_turn.status) << what;
          ASSERT_TRUE(ahead.out == in_turn.out) << what;
          ASSERT_EQ(ahead.error.describe(), in_turn.error.describe()) << what;
          if (fail_at < c.in.size()) {
            EXPECT_EQ(ahead.status, ConvertStatus::kReadError) << what;
          }
        }
      }
    }
  }
}

// The codecs against a simple reference, with their vector loops and with
// their byte loops alone: every byte and character at every place of a
// vector step, CR LF across step edges, 1Ah anywhere, errors anywhere, and
// random texts cut into pieces of every size.

// The UTF-8 form of a PC text, a byte at a time.
std::string reference_encode(const std::string& pc) {
  std::string out;
  for (size_t i = 0; i < pc.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(pc[i]);
    if (b == 0x1A) break;
    if (b == 0x0D && i + 1 < pc.size() && pc[i + 1] == '\n') {
      out += '\n';
      ++i;
    } else if ((b >= 0x20 && b < 0x7F) || b == 0x09 || b == 0x0A || b == 0x0C) {
      out += static_cast<char>(b);
    } else {
      out += utf8(b == 0 ? char32_t{0x2400} : pccharset::kPcGlyphs[b]);
    }
  }
  return out;
}

struct Decoded {
  bool ok = true;
  std::string out;
  TextError error;  // line, column and kind
};

// The PC text of a UTF-8 text, a character at a time.
Decoded reference_decode(const std::string& text) {
  static const std::map<char32_t, char> pc_of = [] {
    std::map<char32_t, char> m;
    for (int b = 0; b < 256; ++b) {
      if (b == 0x0A || b == 0x1A) continue;
      const bool same = (b >= 0x20 && b < 0x7F) || b == 0x09 || b == 0x0C;
      m[same ? char32_t(b) : b == 0 ? char32_t{0x2400} : pccharset::kPcGlyphs[b]] = static_cast<char>(b);
    }
    return m;
  }();
  Decoded d;
  std::uint64_t line = 1, column = 0;
  auto fail = [&](TextError::Kind kind) {
    d.ok = false;
    d.error.line = line;
    d.error.column = column;
    d.error.kind = kind;
    return d;
  };
  const auto at = [&](size_t i) { return static_cast<std::uint8_t>(text[i]); };
  size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (i < text.size()) {
    ++column;
    const std::uint8_t b = at(i);
    const int more = b < 0x80                 ? 0
                     : b >= 0xC2 && b <= 0xDF ? 1
                     : b >= 0xE0 && b <= 0xEF ? 2
                     : b >= 0xF0 && b <= 0xF4 ? 3
                                              : -1;
    if (more < 0) return fail(TextError::kNotUtf8);
    char32_t u = more == 0 ? b : b & (0x3F >> more);
    for (int k = 1; k <= more; ++k) {
      if (i + static_cast<size_t>(k) == text.size()) return fail(TextError::kCutShort);
      if ((at(i + static_cast<size_t>(k)) & 0xC0) != 0x80) return fail(TextError::kNotUtf8);
      u = u << 6 | (at(i + static_cast<size_t>(k)) & 0x3F);
    }
    const char32_t least = more == 2 ? 0x800 : more == 3 ? 0x10000 : 0;
    if (u < least || (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) return fail(TextError::kNotUtf8);
    if (u == '\n') {
      d.out += "\r\n";
      ++line;
      column = 0;
    } else if (auto it = pc_of.find(u); it != pc_of.end()) {
      d.out += it->second;
    } else {
      return fail(TextError::kNoPcByte);
    }
    i += 1 + static_cast<size_t>(more);
  }
  return d;
}

// A codec over `text` in pieces of the sizes `pieces` gives in turn, and
// its end.
template <class Codec>
std::string in_pieces(Codec& codec, const std::string& text, const std::vector<size_t>& pieces, bool& ok) {
  std::string out;
  ok = true;
  size_t k = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t n = std::min(pieces[k++ % pieces.size()], text.size() - at);
    std::vector<std::uint8_t> buf(Codec::kMaxOut * n + Codec::kSlack);
    std::uint8_t* end = codec.run(reinterpret_cast<const std::uint8_t*>(text.data()) + at, n, buf.data());
    if (end == nullptr) {
      ok = false;
      return out;
    }
    out.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(end - buf.data()));
    at += n;
  }
  if constexpr (std::is_same_v<Codec, Utf8Encoder>) {
    std::uint8_t buf[Utf8Encoder::kMaxOut + Utf8Encoder::kSlack];
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(codec.finish(buf) - buf));
  } else {
    ok = codec.finish();
  }
  return out;
}

// Both loops of the encoder give the reference's bytes.
void expect_encodes(const std::string& pc, const std::vector<size_t>& pieces, const std::string& what) {
  const std::string expected = reference_encode(pc);
  for (bool vector : {true, false}) {
    Utf8Encoder codec(vector);
    bool ok;
    ASSERT_TRUE(in_pieces(codec, pc, pieces, ok) == expected) << what << (vector ? " (vector)" : " (bytes)");
  }
}

// Both loops of the decoder give the reference's bytes, or its error at its
// line and column, and tell it alike.
void expect_decodes(const std::string& text, const std::vector<size_t>& pieces, const std::string& what) {
  const Decoded expected = reference_decode(text);
  std::string told[2];
  for (bool vector : {true, false}) {
    Utf8Decoder codec(vector);
    bool ok;
    const std::string out = in_pieces(codec, text, pieces, ok);
    const std::string how = what + (vector ? " (vector)" : " (bytes)");
    ASSERT_EQ(ok, expected.ok) << how << ": " << codec.error().describe();
    if (ok) {
      ASSERT_TRUE(out == expected.out) << how;
    } else {
      ASSERT_EQ(codec.error().kind, expected.error.kind) << how;
      ASSERT_EQ(codec.error().line, expected.error.line) << how;
      ASSERT_EQ(codec.error().column, expected.error.column) << how;
    }
    told[vector] = codec.error().describe();
  }
  ASSERT_EQ(told[0], told[1]) << what;
}

const std::vector<size_t> kWhole = {SIZE_MAX};

TEST(Utf8Codec, EveryByteAtEveryPlaceOfAStep) {
  // Fillers that the vector loops take in their fast copy and in their
  // table; each byte, and each byte before an LF (a CR LF across the edge
  // of a step among them), at the places of two steps and the bytes the
  // codec leaves to its byte loops at the end.
  for (const std::string& filler : {std::string(200, 'a'), [] {
         std::string s;
         for (int k = 0; s.size() < 200; ++k) s += static_cast<char>(k % 3 ? 'a' + k % 26 : 0x80 + k % 100);
         return s;
       }()}) {
    for (int b = 0; b < 256; ++b) {
      for (size_t at = 0; at < 140; ++at) {
        for (bool lf : {false, true}) {
          std::string pc = filler;
          pc[at] = static_cast<char>(b);
          if (lf) pc[at + 1] = '\n';
          const std::string what = "byte " + std::to_string(b) + " at " + std::to_string(at);
          expect_encodes(pc, kWhole, what);
          if (at % 16 == 0) expect_encodes(pc, {at + 1, 64, 70}, what + " in pieces");
        }
      }
    }
  }
}

TEST(Utf8Codec, EveryCharacterAndErrorAtEveryPlaceOfAStep) {
  // A UTF-8 text of characters of one, two and three bytes and line feeds,
  // with each character the PC set has, and each of these faults, put at
  // each byte of the first steps.
  std::vector<std::string> chars = {"\t", "\n", "\f", "\xE2\x90\x80", "\xE2\x99\xAA"};
  for (int b = 0x20; b < 0x7F; ++b) chars.emplace_back(1, static_cast<char>(b));
  for (int b = 1; b < 256; ++b) {
    if (b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x1A || (b >= 0x20 && b < 0x7F)) continue;
    chars.push_back(utf8(pccharset::kPcGlyphs[b]));
  }
  const std::vector<std::string> faults = {
      "\x01", "\x0D", "\x1A", "\x7F", "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xC3", "\xC3\xC3\xA9", "\xE2", "\xE2\x95",
      "\xE2\x95x", "\xE2\x86\x92", "\xE0\x80\x80", "\xE3\x80\x80", "\xED\xA0\x80", "\xEF\xBB\xBF", "\xF0\x9F\x98\x80",
      "\xF4\x90\x80\x80", "\xF8", "\xFF", "\xC2\x80", "\xDF\xBF", "\xE2\x80\x80"};
  std::mt19937 rng(31);
  std::string text;
  std::vector<size_t> starts;
  while (text.size() < 220) {
    starts.push_back(text.size());
    const auto r = rng() % 10;
    text += r < 4 ? "x" : r < 6 ? "\xC3\xA9" : r < 9 ? "\xE2\x95\x90" : "\n";
  }
  for (size_t at = 0, start = 0; at < 140; ++at) {
    // The text up to the last character that begins by `at`, x to fill.
    while (starts[start + 1] <= at) ++start;
    const std::string before = text.substr(0, starts[start]) + std::string(at - starts[start], 'x');
    for (const std::vector<std::string>* set : {&std::as_const(chars), &faults}) {
      for (const std::string& c : *set) {
        const std::string t = before + c + text.substr(starts[start]);
        const std::string what = "\"" + c + "\" at " + std::to_string(at);
        expect_decodes(t, kWhole, what);
        expect_decodes(t.substr(0, at + c.size()), kWhole, what + " last");
        if (at % 8 == 0) expect_decodes(t, {at + 1, 64, 65, 3}, what + " in pieces");
      }
    }
  }
  // A byte-order mark at the start, then the steps.
  expect_decodes("\xEF\xBB\xBF" + text, kWhole, "mark");
  expect_decodes("\xEF\xBB\xBF" + text, {2, 100}, "mark cut");
}

TEST(Utf8Codec, RandomTextsInPiecesOfEverySize) {
  std::mt19937 rng(4711);
  for (int round = 0; round < 400; ++round) {
    // Runs of ASCII with high bytes, CRs and LFs among them, and now and
    // then a 1Ah.
    std::string pc;
    const size_t n = rng() % (round < 200 ? 400 : 20000);
    while (pc.size() < n) {
      const auto r = rng() % 64;
      if (r < 40) pc.append(1 + rng() % 40, static_cast<char>('a' + rng() % 26));
      else if (r < 50) pc += static_cast<char>(0x80 + rng() % 128);
      else if (r < 56) pc += "\r\n";
      else if (r < 58) pc += '\r';
      else if (r < 60) pc += '\n';
      else if (r < 62 && round % 4 == 0) pc += '\x1a';
      else pc += static_cast<char>(rng() % 32);
    }
    std::vector<size_t> pieces;
    for (int k = 0; k < 5; ++k) pieces.push_back(rng() % 3 ? 64 + rng() % 300 : 1 + rng() % 70);
    const std::string what = "round " + std::to_string(round);
    expect_encodes(pc, pieces, what);
    expect_encodes(pc, kWhole, what);
    // Its UTF-8 form, and that form with a fault in it.
    const std::string text = reference_encode(pc);
    expect_decodes(text, pieces, what);
    expect_decodes(text, kWhole, what);
    if (!text.empty()) {
      std::string bad = text;
      bad[rng() % bad.size()] = static_cast<char>(rng() % 256);
      expect_decodes(bad, pieces, what + " with a fault");
    }
  }
}

// A codec over `text` in pieces of `piece` bytes, into one string; the
// error when it stops.
template <class Codec>
std::string run_codec(Codec& codec, const std::string& text, size_t piece, bool& ok) {
  std::string out;
  std::vector<std::uint8_t> buf(Codec::kMaxOut * piece + Codec::kSlack);
  ok = true;
  for (size_t at = 0; at < text.size(); at += piece) {
    const size_t n = std::min(piece, text.size() - at);
    std::uint8_t* end = codec.run(reinterpret_cast<const std::uint8_t*>(text.data()) + at, n, buf.data());
    if (end == nullptr) {
      ok = false;
      return out;
    }
    out.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(end - buf.data()));
  }
  return out;
}

TEST(Utf8Form, PiecesConvertedInPartsGiveWhatOneCodecGives) {
  // Pieces converted in parts by a crew give the bytes one codec gives, and
  // the same error at the same place, wherever the parts are cut. The text
  // has a CR every fourth byte or so (a cut must not part a CR from its LF)
  // and characters of two and three bytes everywhere.
  std::mt19937 rng(2024);
  std::string pc;
  for (size_t i = 0; i < (2u << 20); ++i) {
    int b = static_cast<int>(rng() % 256);
    if (b == 0x1A || b == 0x0A) b = 'x';
    if (rng() % 4 == 0) b = 0x0D;
    pc.push_back(static_cast<char>(b));
    if (b == 0x0D && rng() % 2) pc.push_back('\n');
  }
  for (size_t helpers : {size_t{1}, size_t{7}}) {
    Crew crew(helpers);
    for (size_t piece : {size_t{300000}, size_t{1} << 20}) {
      bool ok1, ok2;
      Utf8Encoder one;
      ParallelEncoder parts(crew);
      const std::string text = run_codec(one, pc, piece, ok1);
      EXPECT_TRUE(text == run_codec(parts, pc, piece, ok2)) << piece;

      // A decoder splits its pieces only after the text's first character.
      const std::string body = text.substr(text.find('\n') + 1);
      Utf8Decoder one_back;
      ParallelDecoder parts_back(crew);
      EXPECT_TRUE(run_codec(one_back, body, piece, ok1) == run_codec(parts_back, body, piece, ok2)) << piece;
      EXPECT_TRUE(ok1 && ok2);
      for (size_t at : {body.size() / 3, body.size() - 5}) {
        std::string bad = body;
        bad.insert(bad.begin() + static_cast<std::ptrdiff_t>(at), '\x01');
        Utf8Decoder one_bad;
        ParallelDecoder parts_bad(crew);
        run_codec(one_bad, bad, piece, ok1);
        run_codec(parts_bad, bad, piece, ok2);
        EXPECT_FALSE(ok1 || ok2);
        EXPECT_EQ(one_bad.error().describe(), parts_bad.error().describe());
      }
    }
  }
}

// A rule that writes 0-3 bytes for each, and past its end as it may.
struct SpreadRule {
  static constexpr size_t kMaxOut = 3;
  static constexpr size_t kSlack = 16;
  std::uint8_t* run(const std::uint8_t* in, size_t n, std::uint8_t* out) const {
    for (size_t i = 0; i < n; ++i) {
      std::memset(out, in[i], 3 + kSlack);
      out += in[i] % 4;
    }
    return out;
  }
};

TEST(Utf8Form, ARuleOfSingleBytesRunsInPartsAsAlone) {
  // In parts, whatever their number and the piece's size, the same bytes:
  // of random bytes, and of bytes that all give three (the most). A crew of
  // more threads than there are parts runs it whole.
  std::mt19937 rng(12);
  std::string random(300000, '\0'), most(300000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  for (char& c : most) c = static_cast<char>(rng() | 3);
  for (size_t helpers : {size_t{0}, size_t{3}, size_t{7}, parts::kMaxParts}) {
    Crew crew(helpers);
    const std::pair<const std::string*, size_t> cases[] = {
        {&random, 0}, {&random, 1000}, {&random, 100000}, {&random, random.size()}, {&most, most.size()}};
    for (const auto& [text, n] : cases) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(text->data());
      std::vector<std::uint8_t> alone(3 * n + 16), split(3 * n + parts::kMaxParts * parts::kGap);
      const size_t a = static_cast<size_t>(SpreadRule{}.run(p, n, alone.data()) - alone.data());
      const size_t b = static_cast<size_t>(parts::run_bytewise(crew, SpreadRule{}, p, n, split.data()) - split.data());
      ASSERT_EQ(a, b) << helpers << " helpers, " << n;
      EXPECT_TRUE(std::equal(alone.begin(), alone.begin() + static_cast<std::ptrdiff_t>(a), split.begin()))
          << helpers << " helpers, " << n;
    }
  }
}

}  // namespace
}  // namespace tkx
