// In-memory stand-ins for the console and the file streams.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "console.h"
#include "files.h"

namespace tkx::testing {

// Keys from a string; everything written is kept.
class ScriptedConsole final : public Console {
 public:
  explicit ScriptedConsole(std::string keys) : keys_(std::move(keys)) {}
  void write(std::string_view bytes) override { out.append(bytes); }
  void tell(std::string_view line) override {
    err.append(line);
    err.push_back('\n');
  }
  int read_key() override {
    if (next_ == keys_.size()) return kEndOfInput;
    return static_cast<unsigned char>(keys_[next_++]);
  }
  size_t keys_left() const { return keys_.size() - next_; }
  std::string out;
  std::string err;

 private:
  std::string keys_;
  size_t next_ = 0;
};

// Bytes from a string, handed out at most `chunk` at a time (short reads);
// a read at `fail_at` or past it fails.
class MemorySource final : public SeekableSource {
 public:
  explicit MemorySource(std::string data, size_t chunk = SIZE_MAX, size_t fail_at = SIZE_MAX)
      : data_(std::move(data)), chunk_(chunk), fail_at_(fail_at) {}
  ptrdiff_t read(std::uint8_t* buf, size_t n) override {
    if (pos_ >= fail_at_) return -1;
    size_t k = std::min({n, chunk_, data_.size() - pos_, fail_at_ - pos_});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return static_cast<ptrdiff_t>(k);
  }
  bool seek(std::uint64_t offset) override {
    if (offset > data_.size()) return false;
    pos_ = static_cast<size_t>(offset);
    return true;
  }

 private:
  std::string data_;
  size_t chunk_;
  size_t fail_at_;
  size_t pos_ = 0;
};

// Collects what is written; fails every write after `limit` bytes.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(size_t limit = SIZE_MAX) : limit_(limit) {}
  bool write(const std::uint8_t* buf, size_t n) override {
    if (data.size() + n > limit_) return false;
    data.append(reinterpret_cast<const char*>(buf), n);
    ++writes;
    return true;
  }
  std::string data;
  int writes = 0;

 private:
  size_t limit_;
};

inline std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

}  // namespace tkx::testing
