// The converter's loops alone: each option over mixed bytes in memory (half
// random, half base64 text, in 512 KiB pieces, as bench/tkxlate.sh uses),
// through the engine with a sink that keeps nothing, for the byte loops, the
// 32-byte vector loops and the fastest that this processor runs. Prints GB
// of input per second (best of the rounds); the source copies its bytes as
// read() would.
//   tkxlate_loops [SIZE_MIB] [ROUNDS]     defaults: 64 7
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine.h"
#include "files.h"
#include "utf8_text.h"

namespace {

class CopySource final : public tkx::ByteSource {
 public:
  explicit CopySource(const std::string& bytes) : bytes_(bytes) {}
  ptrdiff_t read(std::uint8_t* buf, size_t n) override {
    n = std::min(n, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<ptrdiff_t>(n);
  }

 private:
  const std::string& bytes_;
  size_t pos_ = 0;
};

class CountingSink final : public tkx::ByteSink {
 public:
  bool write(const std::uint8_t*, size_t n) override {
    bytes += n;
    return true;
  }
  size_t bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  size_t size_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  if (size_mib == 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: tkxlate_loops [SIZE_MIB] [ROUNDS]\n");
    return 2;
  }
  const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(1);
  std::string in(size_mib << 20, '\0');
  for (size_t i = 0; i < in.size(); ++i) {
    in[i] = (i >> 19) % 2 ? kBase64[rng() % 64] : static_cast<char>(rng());
  }
  // The table of bench/tkxlate.sh: byte i -> (7i + 3) mod 256.
  tkx::TranslationTable table{};
  for (int i = 1; i < 256; ++i) table[static_cast<size_t>(i)] = static_cast<std::uint8_t>((7 * i + 3) % 256);

  struct Form {
    const char* name;
    tkx::Loops loops;
  };
  const Form forms[] = {{"bytes", tkx::Loops::kBytes}, {"vector256", tkx::Loops::kVector256}, {"fastest", tkx::Loops::kFast}};
  std::printf("GB of input per second, %zu MiB, best of %d\n%-8s", size_mib, rounds, "option");
  for (const Form& f : forms) std::printf(" %10s", f.name);
  std::printf("  out/in\n");
  for (tkx::Rule rule : tkx::kMenuRules) {
    std::printf("%-8c", 'A' + static_cast<int>(rule));
    size_t out_bytes = 0;
    for (const Form& f : forms) {
      double best = 1e30;
      for (int r = 0; r < rounds; ++r) {
        CopySource src(in);
        CountingSink sink;
        auto t0 = std::chrono::steady_clock::now();
        if (tkx::convert(rule, table, src, sink, tkx::kBlockSize, f.loops) != tkx::ConvertStatus::kOk) return 1;
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
        out_bytes = sink.bytes;
      }
      std::printf(" %10.2f", static_cast<double>(in.size()) / best / 1e9);
    }
    std::printf("  %6.2f\n", static_cast<double>(out_bytes) / static_cast<double>(in.size()));
  }

  // The UTF-8 forms, on the same bytes as a PC text (no control bytes but
  // CR LF every 79 bytes, no 1Ah or 9Ah) and on its UTF-8 form, in the
  // fastest loops.
  std::string pc = in;
  for (size_t i = 0; i < pc.size(); ++i) {
    auto b = static_cast<unsigned char>(pc[i]);
    if (b < 0x20 || b == 0x7F || b == 0x9A) pc[i] = static_cast<char>(b < 0x20 ? b + 0x40 : b == 0x7F ? '?' : 'y');
    if (i % 81 == 79) pc[i] = '\r';
    if (i % 81 == 80) pc[i] = '\n';
  }
  std::string utf8;
  {
    CopySource src(pc);
    struct Keep final : tkx::ByteSink {
      std::string& to;
      explicit Keep(std::string& t) : to(t) {}
      bool write(const std::uint8_t* b, size_t n) override {
        to.append(reinterpret_cast<const char*>(b), n);
        return true;
      }
    } keep(utf8);
    if (tkx::convert_utf8(tkx::Utf8Way::kFromPc, src, keep) != tkx::ConvertStatus::kOk) return 1;
  }
  struct Way {
    const char* name;
    tkx::Utf8Way way;
    const std::string* input;
  };
  const Way ways[] = {{"pc->utf8", tkx::Utf8Way::kFromPc, &pc},
                      {"tk->utf8", tkx::Utf8Way::kFromTk, &pc},
                      {"utf8->pc", tkx::Utf8Way::kToPc, &utf8},
                      {"utf8->tk", tkx::Utf8Way::kToTk, &utf8}};
  std::printf("\n%-9s %10s  out/in  (GB of input per second)\n", "form", "fastest");
  for (const Way& w : ways) {
    double best = 1e30;
    size_t out_bytes = 0;
    for (int r = 0; r < rounds; ++r) {
      CopySource src(*w.input);
      CountingSink sink;
      auto t0 = std::chrono::steady_clock::now();
      if (tkx::convert_utf8(w.way, src, sink) != tkx::ConvertStatus::kOk) return 1;
      auto t1 = std::chrono::steady_clock::now();
      best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
      out_bytes = sink.bytes;
    }
    std::printf("%-9s %10.2f  %6.2f\n", w.name, static_cast<double>(w.input->size()) / best / 1e9,
                static_cast<double>(out_bytes) / static_cast<double>(w.input->size()));
  }

  // The two codecs alone in this thread, over the texts in memory in
  // pieces of a block, into one buffer: what one processor converts.
  std::printf("\n%-9s %10s  (one thread, GB of input per second)\n", "codec", "");
  auto time_codec = [&](const char* name, const std::string& text, auto make) {
    double best = 1e30;
    std::vector<std::uint8_t> buf(3 * tkx::kBlockSize + 1024);
    for (int r = 0; r < rounds; ++r) {
      auto codec = make();
      const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
      auto t0 = std::chrono::steady_clock::now();
      for (size_t at = 0; at < text.size(); at += tkx::kBlockSize) {
        if (codec.run(p + at, std::min(tkx::kBlockSize, text.size() - at), buf.data()) == nullptr) std::exit(1);
      }
      auto t1 = std::chrono::steady_clock::now();
      best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    std::printf("%-9s %10.2f\n", name, static_cast<double>(text.size()) / best / 1e9);
  };
  time_codec("encoder", pc, [] { return tkx::Utf8Encoder(); });
  time_codec("decoder", utf8, [] { return tkx::Utf8Decoder(); });
  return 0;
}
