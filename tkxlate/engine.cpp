#include "engine.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "crew.h"
#include "parts.h"
#include "utf8_text.h"
#include "vector_loops.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tkx {

namespace {

using u8 = std::uint8_t;

// The rules. Each has run(in, n, out) -> end of output, emitting at most
// kMaxOut bytes per input byte, and may write up to kSlack bytes past what it
// emits. The conversion loop is instantiated once per rule type, so the rule
// is inlined into it; the option selects the instantiation once.

// Options A and C: each byte becomes itself or a three-byte escape sequence,
// looked up in a table made once per conversion.
struct ExpandRule {
  static constexpr size_t kMaxOut = 3;
  static constexpr size_t kSlack = 1;
  alignas(4) u8 bytes[256][4];
  u8 length[256];

  void set(int b, u8 single) {
    bytes[b][0] = single;
    length[b] = 1;
  }
  void set(int b, u8 esc, u8 c) {
    bytes[b][0] = esc;
    bytes[b][1] = c;
    bytes[b][2] = kEscapeEnd;
    length[b] = 3;
  }

  // A: 20h-7Fh, tab, LF, CR and 1Ah stand for themselves; the rest escaped.
  static ExpandRule option_a() {
    ExpandRule r{};
    for (int b = 0; b < 256; ++b) {
      bool plain = (b >= 0x20 && b <= 0x7F) || b == 0x09 || b == 0x0A || b == 0x0D || b == kEndOfText;
      if (plain) {
        r.set(b, static_cast<u8>(b));
      } else {
        r.set(b, kEscape, static_cast<u8>(b));
      }
    }
    return r;
  }

  // C: a byte whose 7-bit value has an entry becomes an escape sequence of
  // the entry, its escape byte carrying the source byte's high bit.
  static ExpandRule option_c(const TranslationTable& t) {
    ExpandRule r{};
    for (int b = 0; b < 256; ++b) {
      u8 to = t[b & 0x7F];
      if (to != 0) {
        r.set(b, static_cast<u8>(kEscape | (b & 0x80)), to);
      } else {
        r.set(b, static_cast<u8>(b));
      }
    }
    return r;
  }

  u8* run(const u8* in, size_t n, u8* out) const {
    for (size_t i = 0; i < n; ++i) {
      u8 b = in[i];
      std::memcpy(out, bytes[b], 4);
      out += length[b];
    }
    return out;
  }
};

// Option A with a fast path: 16 bytes that all stand for themselves are
// copied at once.
struct ExpandPlainRule {
  static constexpr size_t kMaxOut = ExpandRule::kMaxOut;
  static constexpr size_t kSlack = ExpandRule::kSlack;
  ExpandRule each = ExpandRule::option_a();

  u8* run(const u8* in, size_t n, u8* out) const {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i below_20 = _mm_set1_epi8(0x1F);
    for (; n - i >= 16; i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      // 20h-7Fh: above 1Fh as signed bytes (80h-FFh are negative).
      __m128i plain = _mm_cmpgt_epi8(v, below_20);
      plain = _mm_or_si128(plain, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x09)));
      plain = _mm_or_si128(plain, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x0A)));
      plain = _mm_or_si128(plain, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x0D)));
      plain = _mm_or_si128(plain, _mm_cmpeq_epi8(v, _mm_set1_epi8(kEndOfText)));
      if (_mm_movemask_epi8(plain) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        out += 16;
      } else {
        out = each.run(in + i, 16, out);
      }
    }
#endif
    return each.run(in + i, n - i, out);
  }
};

// Option E: every byte through the full table.
struct MapRule {
  static constexpr size_t kMaxOut = 1;
  static constexpr size_t kSlack = 0;
  u8 map[256];

  explicit MapRule(const TranslationTable& t) {
    for (int b = 0; b < 256; ++b) map[b] = t[b] != 0 ? t[b] : static_cast<u8>(b);
  }

  u8* run(const u8* in, size_t n, u8* out) const {
    for (size_t i = 0; i < n; ++i) out[i] = map[in[i]];
    return out + n;
  }
};

// The vector forms of A, C and E (see vector_loops.h).
struct VectorExpandARule {
  static constexpr size_t kMaxOut = 3;
  static constexpr size_t kSlack = vec::kVectorSlack;
  vec::Isa isa;
  u8* run(const u8* in, size_t n, u8* out) const { return vec::expand_a(isa, in, n, out); }
};

struct VectorExpandCRule {
  static constexpr size_t kMaxOut = 3;
  static constexpr size_t kSlack = vec::kVectorSlack;
  vec::Isa isa;
  u8 low7[128];
  VectorExpandCRule(vec::Isa i, const TranslationTable& t) : isa(i) { std::memcpy(low7, t.data(), sizeof low7); }
  u8* run(const u8* in, size_t n, u8* out) const { return vec::expand_c(isa, low7, in, n, out); }
};

struct VectorMapRule {
  static constexpr size_t kMaxOut = 1;
  static constexpr size_t kSlack = 0;
  vec::Isa isa;
  MapRule each;
  VectorMapRule(vec::Isa i, const TranslationTable& t) : isa(i), each(t) {}
  u8* run(const u8* in, size_t n, u8* out) const {
    vec::map_bytes(isa, each.map, in, n, out);
    return out + n;
  }
};

// Options B and D: the high bit is cleared; a byte whose 7-bit value is 1Bh
// starts an escape sequence, whose next byte is emitted (B: as it stands,
// D: through the reversed table) and whose third byte is dropped. The state
// carries over from one call to the next. kVector: the stretches outside
// escape sequences go through the vector loop.
template <bool kVector>
struct UnescapeRule {
  vec::Isa isa = vec::Isa::kNone;
  static constexpr size_t kMaxOut = 1;
  static constexpr size_t kSlack = 0;
  enum State : u8 { kPlain, kChar, kDrop };
  u8 map[256];
  State state = kPlain;

  static UnescapeRule option_b() {
    UnescapeRule r;
    for (int b = 0; b < 256; ++b) r.map[b] = static_cast<u8>(b);
    return r;
  }
  static UnescapeRule option_d(const TranslationTable& t) {
    UnescapeRule r;
    for (int b = 0; b < 256; ++b) r.map[b] = t[b] != 0 ? t[b] : static_cast<u8>(b);
    return r;
  }

  u8* run(const u8* in, size_t n, u8* out) {
    size_t i = 0;
    while (i < n) {
      if (state == kPlain && kVector) {
        size_t k = vec::strip_to_escape(isa, in + i, n - i, out);
        out += k;
        i += k;
        if (i == n) break;
        ++i;
        state = kChar;
      } else if (state == kPlain) {
#if defined(__SSE2__)
        // 16 bytes without an escape byte at once.
        const __m128i low7 = _mm_set1_epi8(0x7F);
        const __m128i esc = _mm_set1_epi8(static_cast<char>(kEscape));
        while (n - i >= 16) {
          __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), low7);
          if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, esc)) != 0) break;
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
          out += 16;
          i += 16;
        }
#endif
        for (; i < n; ++i) {
          u8 c = in[i] & 0x7F;
          if (c == kEscape) break;
          *out++ = c;
        }
        if (i == n) break;
        ++i;
        state = kChar;
      } else if (state == kChar) {
        *out++ = map[in[i++]];
        state = kDrop;
      } else {
        ++i;
        state = kPlain;
      }
    }
    return out;
  }
};

// Both buffers in one allocation. The output buffer starts half a page off
// the input's page offset: with both at the same offset, each load from the
// input would seem to depend on the store just made at the same offset of
// the output (4K aliasing), which halves the speed of the simple rules.
// The output has a buffer for each block that a writer thread may still be
// writing and one for the rule to fill (only the ones used are touched). A
// conversion of two stages has a buffer between them too.
// The allocation starts on a page and every buffer on a cache line: the
// kernel copies a read into a buffer that starts inside a line much more
// slowly (from tmpfs 3.6 GB/s on a page or a line, 2.2 GB/s 16 bytes past
// one).
constexpr size_t kOutBuffers = WriterThread::kDepth + 1;
struct Buffers {
  static constexpr size_t kStagger = 2048 + 64;
  static constexpr std::align_val_t kPage{4096};
  struct Free {
    void operator()(u8* p) const { ::operator delete[](p, kPage); }
  };
  std::unique_ptr<u8[], Free> data;
  u8* in = nullptr;
  u8* out[kOutBuffers] = {};
  u8* middle = nullptr;
  u8* ahead = nullptr;  // a second input buffer, for reading ahead
  bool allocate(size_t in_size, size_t out_size, size_t middle_size = 0, bool read_ahead = false) {
    auto line = [](size_t n) { return (n + 63) & ~size_t{63}; };
    in_size = line(in_size);
    out_size = line(out_size);
    middle_size = line(middle_size);
    const size_t total = in_size + (kOutBuffers + 1) * (kStagger + out_size) + middle_size +
                         (read_ahead ? kStagger + in_size : 0);
    data.reset(static_cast<u8*>(::operator new[](total, kPage, std::nothrow)));
    if (!data) return false;
    in = data.get();
    u8* at = in + in_size + kStagger;
    for (u8*& o : out) {
      o = at;
      at += out_size + kStagger;
    }
    middle = at;
    if (read_ahead) ahead = middle + middle_size + kStagger;
    return true;
  }
};

// Collects output and writes it in whole records; with a sink that writes
// in a thread of its own, from the buffers filled before while the next one
// fills.
class Output {
 public:
  Output(u8* const (&bufs)[kOutBuffers], size_t cap, ByteSink& sink)
      : bufs_(bufs), count_(std::min(sink.depth() + 1, kOutBuffers)), buf_(bufs[0]), cap_(cap), sink_(sink) {}
  // Nothing may still be written from a buffer once it is gone.
  ~Output() { sink_.wait(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  u8* end() { return buf_ + len_; }
  void set_end(u8* e) { len_ = static_cast<size_t>(e - buf_); }
  size_t room() const { return cap_ - len_; }
  size_t capacity() const { return cap_; }

  // Starts writing the whole records held, and goes on in the other
  // buffer with the rest.
  bool flush_records() {
    size_t whole = len_ - len_ % kRecordSize;
    if (whole == 0) return true;
    if (!sink_.start(buf_, whole)) return false;
    // The next buffer is free: its block was handed over `count_` blocks
    // ago, and start() leaves no more than `count_ - 1` unwritten.
    cur_ = (cur_ + 1) % count_;
    u8* next = bufs_[cur_];
    std::memmove(next, buf_ + whole, len_ - whole);
    buf_ = next;
    len_ -= whole;
    return true;
  }

  // The last record: 1Ah after the text when it does not fill the record,
  // and 1Ah bytes to its end. The buffer has a record of room past cap_.
  // Without `records` (text as Linux keeps it), what is held as it is.
  bool finish(bool records = true) {
    size_t part = len_ % kRecordSize;
    if (part != 0 && records) {
      std::memset(buf_ + len_, kEndOfText, kRecordSize - part);
      len_ += kRecordSize - part;
    }
    if (len_ != 0 && !sink_.start(buf_, len_)) return false;
    len_ = 0;
    return sink_.wait();
  }

 private:
  u8* const (&bufs_)[kOutBuffers];
  size_t count_;  // the buffers in use
  size_t cur_ = 0;
  u8* buf_;
  size_t cap_;
  size_t len_ = 0;
  ByteSink& sink_;
};

// Runs `rule` over `n` bytes into `out`, writing whole records out as the
// buffer fills. The rule may stop early (nullptr: text the rule cannot
// take); false then, or when a write fails (`write_failed`).
template <class Rule>
bool feed(Rule& rule, const u8* in, size_t n, Output& out, bool& write_failed) {
  while (n > 0) {
    if (out.room() < out.capacity() / 4 && !out.flush_records()) {
      write_failed = true;
      return false;
    }
    size_t take = std::min(n, out.room() / Rule::kMaxOut);
    u8* end = rule.run(in, take, out.end());
    if (end == nullptr) return false;
    out.set_end(end);
    in += take;
    n -= take;
  }
  return true;
}

// The text of the last `have` bytes read, from `text`: with `records`, up
// to the first 1Ah of the last record (included), else all of it.
size_t last_text(const u8* text, size_t have, bool records) {
  if (!records) return have;
  const size_t last = have - (have % kRecordSize == 0 ? kRecordSize : have % kRecordSize);
  const void* mark = std::memchr(text + last, kEndOfText, have - last);
  return mark ? static_cast<size_t>(static_cast<const u8*>(mark) - text) + 1 : have;
}

// Reads `src` block by block into `in` (`block` bytes) and hands its text to
// `take(bytes, n)`, which returns false to stop. With `records`, the text is
// that of the record rules: the last record's first 1Ah ends it (included),
// and a short last record is completed with zero bytes when `zero_fill`;
// without, it is every byte. The status of the reads; kOk also when `take`
// stopped them.
template <class Take>
ConvertStatus read_text(ByteSource& src, u8* in, size_t block, bool records, bool zero_fill, Take&& take) {
  // With records, the last record of a full buffer is held back until the
  // next read shows whether it is the file's last.
  const size_t held = records ? kRecordSize : 0;
  size_t have = 0;
  for (;;) {
    bool at_end = false;
    while (have < block) {
      ptrdiff_t r = src.read(in + have, block - have);
      if (r < 0) return ConvertStatus::kReadError;
      if (r == 0) {
        at_end = true;
        break;
      }
      have += static_cast<size_t>(r);
    }
    if (!at_end) {
      size_t body = block - held;
      if (!take(in, body)) return ConvertStatus::kOk;
      std::memcpy(in, in + body, held);
      have = held;
      continue;
    }
    if (have == 0) return ConvertStatus::kOk;  // no record at all: no text
    if (records && zero_fill && have % kRecordSize != 0) {
      const size_t part = have % kRecordSize;
      std::memset(in + have, 0, kRecordSize - part);
      have += kRecordSize - part;
    }
    take(in, last_text(in, have, records));
    return ConvertStatus::kOk;
  }
}

// read_text without `zero_fill`, with the reads done a block ahead by a
// ReaderThread: into `in[0]` and `in[1]` in turn (each a record of room for
// the record held back from the block before, then the block), while the
// text of the other is taken. The reads and the texts taken are read_text's
// to the byte, a failed read included.
template <class Take>
ConvertStatus read_text_ahead(ByteSource& src, u8* const (&in)[2], size_t block, bool records, Take&& take) {
  const size_t held = records ? kRecordSize : 0;
  ReaderThread reader(src);
  size_t want = block;
  reader.start(in[0] + kRecordSize, want);
  size_t cur = 0;
  const u8* tail = nullptr;  // the record held back
  size_t carried = 0;
  for (;;) {
    const ptrdiff_t got = reader.wait();
    if (got < 0) return ConvertStatus::kReadError;
    u8* text = in[cur] + kRecordSize - carried;
    if (carried != 0) std::memcpy(text, tail, carried);
    const size_t have = carried + static_cast<size_t>(got);
    if (static_cast<size_t>(got) < want) {
      if (have != 0) take(text, last_text(text, have, records));  // no record at all: no text
      return ConvertStatus::kOk;
    }
    // The next block into the other buffer, whose held record is copied.
    want = block - held;
    reader.start(in[1 - cur] + kRecordSize, want);
    const size_t body = have - held;
    if (!take(text, body)) return ConvertStatus::kOk;
    tail = text + body;
    carried = held;
    cur = 1 - cur;
  }
}

template <class Rule>
ConvertStatus pump(Rule& rule, ByteSource& src, ByteSink& sink, size_t block, ShortRecord last) {
  Buffers buffers;
  if (!buffers.allocate(block, block + kRecordSize + Rule::kSlack)) return ConvertStatus::kNoMemory;
  Output out(buffers.out, block, sink);
  bool write_failed = false;
  const bool zero_fill = last == ShortRecord::kZeroFilled;
  ConvertStatus status = read_text(src, buffers.in, block, true, zero_fill, [&](const u8* text, size_t n) {
    return feed(rule, text, n, out, write_failed);
  });
  if (status != ConvertStatus::kOk) return status;
  if (write_failed) return ConvertStatus::kWriteError;
  return out.finish() ? ConvertStatus::kOk : ConvertStatus::kWriteError;
}

// Calls `f` with the rule object of `rule`: the one switch from rule and
// loops to the loop that runs. A rule not handled here does not compile.
template <class F>
auto with_rule(Rule rule, const TranslationTable& t, Loops loops, F&& f) {
  vec::Isa isa = loops == Loops::kBytes ? vec::Isa::kNone : vec::best_isa();
  if (loops == Loops::kVector256 && isa > vec::Isa::kAvx2) isa = vec::Isa::kAvx2;
  const bool vector = isa != vec::Isa::kNone;
  switch (rule) {
    case Rule::kA: {
      if (vector) {
        VectorExpandARule r{isa};
        return f(r);
      }
      auto r = std::make_unique<ExpandPlainRule>();
      return f(*r);
    }
    case Rule::kB: {
      if (vector) {
        auto r = UnescapeRule<true>::option_b();
        r.isa = isa;
        return f(r);
      }
      auto r = UnescapeRule<false>::option_b();
      return f(r);
    }
    case Rule::kC: {
      if (vector) {
        VectorExpandCRule r(isa, t);
        return f(r);
      }
      auto r = std::make_unique<ExpandRule>(ExpandRule::option_c(t));
      return f(*r);
    }
    case Rule::kD: {
      if (vector) {
        auto r = UnescapeRule<true>::option_d(t);
        r.isa = isa;
        return f(r);
      }
      auto r = UnescapeRule<false>::option_d(t);
      return f(r);
    }
    case Rule::kE:
      break;
  }
  if (vector) {
    VectorMapRule r(isa, t);
    return f(r);
  }
  MapRule r(t);
  return f(r);
}

}  // namespace

TableUse table_use(Rule rule) {
  switch (rule) {
    case Rule::kA:
    case Rule::kB:
      return TableUse::kNone;
    case Rule::kC:
    case Rule::kE:
      return TableUse::kForward;
    case Rule::kD:
      return TableUse::kReversed;
  }
  return TableUse::kNone;
}

namespace {

// `block` cut to whole records, and at least two of them.
size_t whole_block(size_t block) { return std::max(block - block % kRecordSize, 2 * kRecordSize); }

}  // namespace

// Measured with 256 MiB of mixed bytes: into tmpfs, every rule gained by
// the writer thread (A 0.29 -> 0.23 s, B 0.19 -> 0.14, C 0.51 -> 0.41,
// D 0.18 -> 0.13, E 0.21 -> 0.15; the UTF-8 forms likewise), its writes
// being copies that the kernel makes while the rule runs on; onto the disk
// none did (A 0.39 -> 0.48, B 0.27 -> 0.30, the others even), where the
// write-behind already hands the writing to the disk, and it stays off. The
// UTF-8 forms, whose conversion takes longer than the copy of a write, gain
// on the disk too (256 MiB of PC text and its UTF-8 form onto ext4: utf8 ->
// pc 0.49 -> 0.39 s, pc -> utf8 0.56 -> 0.41, utf8 -> tk 0.64 -> 0.58,
// tk -> utf8 0.47 -> 0.37). On a machine with no processor to spare, the
// thread only waits for one (E 0.22 -> 0.26 s at a load of 22 on 15
// processors), and it stays off.
bool writes_in_thread(Rule, bool in_memory) { return in_memory && spare_processors() >= 2; }

bool writes_in_thread(Utf8Way) { return spare_processors() >= 2; }

ConvertStatus convert(Rule rule, const TranslationTable& table, ByteSource& in, ByteSink& out, size_t block,
                      Loops loops, ShortRecord last) {
  block = whole_block(block);
  return with_rule(rule, table, loops, [&](auto& r) { return pump(r, in, out, block, last); });
}

std::string apply_rule(Rule rule, const TranslationTable& table, std::string_view text, Loops loops) {
  return with_rule(rule, table, loops, [&](auto& r) {
    using R = std::remove_reference_t<decltype(r)>;
    std::string out(text.size() * R::kMaxOut + R::kSlack, '\0');
    auto* base = reinterpret_cast<u8*>(out.data());
    u8* end = r.run(reinterpret_cast<const u8*>(text.data()), text.size(), base);
    out.resize(static_cast<size_t>(end - base));
    return out;
  });
}

namespace {

// The stages of the conversions to and from UTF-8, each run(in, n, out) ->
// end of output (nullptr: text the PC set cannot take), with the most it
// writes per byte in and past that. The encoder (pc -> utf8) and the
// decoder (utf8 -> pc) are stages by themselves.

// tk -> utf8: option B's rule, then the PC text to UTF-8, through `tmp`
// (room for as many bytes as go in at once).
template <class Unescape>
struct UnescapeEncodeStage {
  static constexpr size_t kMaxOut = ParallelEncoder::kMaxOut;
  static constexpr size_t kSlack = ParallelEncoder::kSlack;
  UnescapeEncodeStage(Unescape u, Crew& crew, u8* middle) : unescape(u), encoder(crew), tmp(middle) {}
  Unescape unescape;
  ParallelEncoder encoder;
  u8* tmp;
  u8* run(const u8* in, size_t n, u8* out) {
    const u8* end = unescape.run(in, n, tmp);
    return encoder.run(tmp, static_cast<size_t>(end - tmp), out);
  }
};

// utf8 -> tk: the UTF-8 text to PC text through `tmp` (room for
// Utf8Decoder::kMaxOut bytes for each that goes in, and its slack), then
// option A's rule; counts the PC bytes.
// Option A's rule takes each byte on its own: the crew runs it in parts too.
template <class Expand>
struct DecodeExpandStage {
  static constexpr size_t kMaxOut = ParallelDecoder::kMaxOut * Expand::kMaxOut;
  static constexpr size_t kSlack = parts::kMaxParts * parts::kGap + 3;
  DecodeExpandStage(Expand e, Crew& c, u8* middle) : expand(e), crew(c), decoder(c), tmp(middle) {}
  Expand expand;
  Crew& crew;
  ParallelDecoder decoder;
  u8* tmp;
  std::uint64_t pc_bytes = 0;
  u8* run(const u8* in, size_t n, u8* out) {
    const u8* end = decoder.run(in, n, tmp);
    if (end == nullptr) return nullptr;
    pc_bytes += static_cast<std::uint64_t>(end - tmp);
    return parts::run_bytewise(crew, expand, tmp, static_cast<size_t>(end - tmp), out);
  }
};

// Reads `src` (as records for tk, as it stands otherwise), runs `stage` over
// its text into `sink`, and finishes the output: in records (to pc and tk,
// with `end_mark` first: the 1Ah that option A keeps after a text that does
// not fill its last record) or as it stands (to utf8).
template <class Stage, class Finish>
ConvertStatus pump_text(Stage& stage, ByteSource& src, ByteSink& sink, size_t block, bool tk_in, bool records_out,
                        Buffers& buffers, Finish&& finish) {
  Output out(buffers.out, block, sink);
  bool write_failed = false;
  bool bad = false;
  auto take = [&](const u8* text, size_t n) {
    if (!feed(stage, text, n, out, write_failed)) {
      bad = !write_failed;
      return false;
    }
    return true;
  };
  u8* const in[2] = {buffers.in, buffers.ahead};
  ConvertStatus status = buffers.ahead ? read_text_ahead(src, in, block, tk_in, take)
                                       : read_text(src, buffers.in, block, tk_in, false, take);
  if (status != ConvertStatus::kOk) return status;
  if (write_failed) return ConvertStatus::kWriteError;
  if (bad || !finish(out)) return ConvertStatus::kBadText;
  return out.finish(records_out) ? ConvertStatus::kOk : ConvertStatus::kWriteError;
}

}  // namespace

ConvertStatus convert_utf8(Utf8Way way, ByteSource& in, ByteSink& out, TextError* bad, size_t block,
                           Reading reading) {
  block = whole_block(block);
  // Reading ahead takes the reads off the converting thread, which has the
  // most to do (256 MiB of PC text and its UTF-8 form, into tmpfs: utf8 ->
  // pc 0.246 -> 0.167 s, tk -> utf8 0.223 -> 0.174, utf8 -> tk 0.296 ->
  // 0.262; onto ext4: utf8 -> tk 0.549 -> 0.463, utf8 -> pc 0.335 -> 0.309;
  // pc -> utf8 even, its writes of more bytes than it reads being the
  // longest part); it is a thread beside the writer and the crew.
  const bool ahead = reading == Reading::kAhead ||
                     (reading == Reading::kAsItPays && in.regular_file() && spare_processors() >= 3);
  const size_t in_size = ahead ? kRecordSize + block : block;
  const vec::Isa isa = vec::best_isa();
  // The output buffer holds a block, a record past it and what a stage
  // writes past its end; the middle buffer of the two-stage forms holds
  // what one feed() takes, at most a block, and as much past it.
  constexpr size_t kRoom = kRecordSize + ParallelDecoder::kSlack + 64;
  static_assert(ParallelEncoder::kSlack <= ParallelDecoder::kSlack);
  Buffers buffers;
  // A block is converted in parts at once by these and this thread.
  Crew crew(crew_size());
  auto tell = [&](const ParallelDecoder& d) {
    if (bad) *bad = d.error();
  };
  switch (way) {
    case Utf8Way::kFromPc: {
      if (!buffers.allocate(in_size, block + kRoom, 0, ahead)) return ConvertStatus::kNoMemory;
      ParallelEncoder encoder(crew);
      return pump_text(encoder, in, out, block, false, false, buffers, [&](Output& o) {
        o.set_end(encoder.finish(o.end()));
        return true;
      });
    }
    case Utf8Way::kFromTk: {
      if (!buffers.allocate(in_size, block + kRoom, block + kRoom, ahead)) return ConvertStatus::kNoMemory;
      auto finish = [](auto& stage) {
        return [&stage](Output& o) {
          o.set_end(stage.encoder.finish(o.end()));
          return true;
        };
      };
      if (isa != vec::Isa::kNone) {
        UnescapeEncodeStage<UnescapeRule<true>> stage(UnescapeRule<true>::option_b(), crew, buffers.middle);
        stage.unescape.isa = isa;
        return pump_text(stage, in, out, block, true, false, buffers, finish(stage));
      }
      UnescapeEncodeStage<UnescapeRule<false>> stage(UnescapeRule<false>::option_b(), crew, buffers.middle);
      return pump_text(stage, in, out, block, true, false, buffers, finish(stage));
    }
    case Utf8Way::kToPc: {
      if (!buffers.allocate(in_size, block + kRoom, 0, ahead)) return ConvertStatus::kNoMemory;
      ParallelDecoder decoder(crew);
      ConvertStatus s = pump_text(decoder, in, out, block, false, true, buffers,
                                  [&](Output&) { return decoder.finish(); });
      if (s == ConvertStatus::kBadText) tell(decoder);
      return s;
    }
    case Utf8Way::kToTk: {
      if (!buffers.allocate(in_size, block + kRoom, Utf8Decoder::kMaxOut * block + kRoom, ahead)) {
        return ConvertStatus::kNoMemory;
      }
      // After a text that does not fill its last record, the 1Ah that ends
      // it, which option A keeps as it is.
      auto run = [&](auto& stage) {
        ConvertStatus s = pump_text(stage, in, out, block, false, true, buffers, [&stage](Output& o) {
          if (!stage.decoder.finish()) return false;
          if (stage.pc_bytes % kRecordSize != 0) {
            *o.end() = kEndOfText;
            o.set_end(o.end() + 1);
          }
          return true;
        });
        if (s == ConvertStatus::kBadText) tell(stage.decoder);
        return s;
      };
      if (isa != vec::Isa::kNone) {
        DecodeExpandStage<VectorExpandARule> stage(VectorExpandARule{isa}, crew, buffers.middle);
        return run(stage);
      }
      auto stage = std::make_unique<DecodeExpandStage<ExpandPlainRule>>(ExpandPlainRule{}, crew, buffers.middle);
      return run(*stage);
    }
  }
  return ConvertStatus::kBadText;
}

}  // namespace tkx
