// Builds INS files for tests, byte by byte but readably: header, tokens with
// their operands, text blocks, and labels for positions that are filled in
// when the file is built (forward references included).
//
// Tokens are named by their mnemonics in the installer's opcode table;
// tok() writes a token byte as a number, for a test that needs an invalid
// token or one chosen at run time.
//
//   Ins f;
//   f.header().op("call").ref("sub").op("exit")
//    .at("sub").print("in sub").op("return");
//   std::string bytes = f.build();
//
// A choice list's template is written with the text form's words:
//   f.op("choice").ref("entries").block({"TITLE"})
//    .namefield(0x100, 1, 20).patchfield(0x120, 0, 1, 0).textfield().endchoice();
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "format/ins_format.h"
#include "format/opcodes.h"

namespace testsupport {

class Ins {
 public:
  // The header: a text block of LINES, the byte 1Ah, the version word.
  Ins& header(std::initializer_list<std::string_view> lines = {"Test INS file"},
              std::uint16_t version = qv::kInsVersion) {
    block(lines);
    byte(qv::kEndOfText);
    return word(version);
  }
  Ins& byte(int b) {
    bytes_.push_back(static_cast<char>(static_cast<std::uint8_t>(b)));
    return *this;
  }
  Ins& bytes(std::initializer_list<int> bs) {
    for (int b : bs) byte(b);
    return *this;
  }
  Ins& raw(std::string_view s) {
    bytes_.append(s);
    return *this;
  }
  // A token and its byte operands.
  Ins& tok(int token, std::initializer_list<int> operands = {}) {
    byte(token);
    return bytes(operands);
  }
  // The token named MNEMONIC and its byte operands; an unknown mnemonic throws.
  Ins& op(std::string_view mnemonic, std::initializer_list<int> operands = {}) {
    return tok(token(mnemonic), operands);
  }
  // The token value of MNEMONIC (the first token of that name).
  static int token(std::string_view mnemonic) {
    for (std::size_t t = 0; t < qv::kOpcodes.size(); ++t)
      if (mnemonic == qv::kOpcodes[t].mnemonic) return static_cast<int>(t);
    throw std::invalid_argument("unknown mnemonic " + std::string(mnemonic));
  }
  Ins& word(std::uint16_t w) { return byte(w & 0xFF).byte(w >> 8); }
  // A word holding the position of LABEL.
  Ins& ref(const std::string& label) {
    refs_.push_back({bytes_.size(), label});
    return word(0);
  }
  // One line: its bytes and a 0.
  Ins& line(std::string_view s) { return raw(s).byte(0); }
  // A text block: lines ended by 0, each further line introduced by 1.
  Ins& block(std::initializer_list<std::string_view> lines) {
    bool first = true;
    for (std::string_view l : lines) {
      if (!first) byte(qv::kLineBreak);
      line(l);
      first = false;
    }
    return *this;
  }
  // Write the line as it stands.
  Ins& print(std::string_view s) { return op("print").line(s); }
  // A patch of the literal BYTES at LABEL for file FILENO, as many written
  // as there are.
  Ins& literal_patch(std::uint16_t label, std::string_view bytes, int fileno = 1) {
    const int n = static_cast<int>(bytes.size());
    return op("patch", {0}).word(label).bytes({n, fileno, n}).raw(bytes);
  }
  // The fields of a choice list's template, in the text form's words.
  Ins& namefield(std::uint16_t label, int fileno, int width) {
    return byte(static_cast<int>(qv::FieldKind::kName)).word(label).bytes({fileno, width});
  }
  Ins& patchfield(std::uint16_t label, int format, int fileno, int n) {
    return byte(static_cast<int>(qv::FieldKind::kPatch)).word(label).bytes({format, fileno, n});
  }
  Ins& textfield() { return byte(static_cast<int>(qv::FieldKind::kText)); }
  Ins& endchoice() { return byte(static_cast<int>(qv::FieldKind::kEnd)); }
  // Defines LABEL at the current position.
  Ins& at(const std::string& label) {
    labels_[label] = here();
    return *this;
  }
  std::uint16_t here() const { return static_cast<std::uint16_t>(bytes_.size()); }
  std::uint16_t pos(const std::string& label) const {
    auto it = labels_.find(label);
    if (it == labels_.end()) throw std::runtime_error("undefined label " + label);
    return it->second;
  }
  std::string build() const {
    std::string out = bytes_;
    for (const auto& [offset, label] : refs_) {
      std::uint16_t p = pos(label);
      out[offset] = static_cast<char>(p & 0xFF);
      out[offset + 1] = static_cast<char>(p >> 8);
    }
    return out;
  }

 private:
  std::string bytes_;
  std::map<std::string, std::uint16_t> labels_;
  std::vector<std::pair<std::size_t, std::string>> refs_;
};

// N bytes for a test's file in which no two blocks of a few hundred bytes
// are alike; SALT makes another such file.
inline std::string pattern(std::size_t n, char salt = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251 + static_cast<unsigned char>(salt));
  return s;
}

}  // namespace testsupport
