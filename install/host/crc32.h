// CRC-32 as zip and gzip compute it (reflected polynomial EDB88320h, all
// ones in and out): the checksum of answer files' INS files and of the
// files a report names.
#pragma once

#include <cstdint>
#include <span>

namespace qv {

// The CRC-32 of BYTES; CRC, when given, is that of the bytes before them,
// so that a file's is taken block by block.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

}  // namespace qv
