// The demonstration product: QVDEMO.EXE, a program file whose settings the
// demonstration INS file patches. The file holds a 128-byte header and then
// the program's memory image from address 0, so a label L lies at file
// position L + 80h. The settings live at these labels.
#pragma once

#include <cstdint>

namespace demo {

constexpr std::uint16_t kImageOffset = 0x80;   // file position of address 0
constexpr std::uint16_t kSignature = 0x0100;   // "QVD4" at this address
constexpr std::uint16_t kTerminalName = 0x0110;  // 20 bytes, centred name
constexpr std::uint16_t kClearScreen = 0x0130;   // count byte + up to 15 bytes
constexpr std::uint16_t kCursorHome = 0x0140;    // count byte + up to 15 bytes
constexpr std::uint16_t kPrinterName = 0x0150;   // 20 bytes, centred name
constexpr std::uint16_t kBoldOn = 0x0170;        // count byte + up to 15 bytes
constexpr std::uint16_t kBoldOff = 0x0180;       // count byte + up to 15 bytes
constexpr std::uint16_t kOwner = 0x0190;         // 30 bytes, blank padded
constexpr std::uint16_t kPageLines = 0x01B0;     // 1 byte
constexpr std::uint16_t kImageSize = 0x0200;

constexpr int kNameWidth = 20;
constexpr int kOwnerWidth = 30;

}  // namespace demo
