// libFuzzer target: the INS file checker on any bytes. Every file ends in
// findings; none makes it read outside the file, recurse without bound or
// report a position beyond the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ins_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  for (const ins::Finding& f : ins::check(file))
    if (f.pos > size) std::abort();
  return 0;
}
