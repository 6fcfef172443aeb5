// Key codes and byte helpers that every layer of the installer shares: the
// keys the old keyboard gave for the editing and answer keys, the bell,
// ASCII case folding (names and answers fold only a-z, never other bytes)
// and hexadecimal digits.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv {

constexpr std::uint8_t kKeyCtrlC = 0x03;
constexpr std::uint8_t kKeyBackspace = 0x08;
constexpr std::uint8_t kKeyReturn = 0x0D;
constexpr std::uint8_t kKeyEsc = 0x1B;
constexpr std::uint8_t kKeyDelete = 0x7F;  // what most terminals send for backspace
constexpr std::uint8_t kKeyCtrlZ = 0x1A;
constexpr std::uint8_t kBell = 0x07;

// What a console's key read gives for a typed character that no byte of the
// PC's character set stands for: a key that fits nowhere.
constexpr int kKeyNoFit = 0x100;

// Back one column, a blank over the character there, back again.
constexpr std::string_view kErase = "\b \b";

constexpr bool is_erase_key(std::uint8_t k) { return k == kKeyBackspace || k == kKeyDelete; }

constexpr std::uint8_t ascii_upper(std::uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 0x20) : c;
}
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

// The value of the hexadecimal digit C (either case); -1 for any other byte.
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace qv
