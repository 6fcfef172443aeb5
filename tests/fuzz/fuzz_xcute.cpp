// Fuzzes the interpreter: the input is an INS file followed by the keys that
// answer it, split at the first "\xff\xfe\xfd" (or half and half). Whatever
// the bytes, a run must end through the program's own paths. Its files are
// in memory, fresh for every input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ins_machine.h"

namespace {
constexpr std::uint32_t kFuzzStepsPerKey = 1u << 16;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string all(reinterpret_cast<const char*>(data), size);
  std::size_t cut = all.find("\xff\xfe\xfd");
  std::string file, keys;
  if (cut == std::string::npos) {
    file = all.substr(0, size / 2);
    keys = all.substr(size / 2);
  } else {
    file = all.substr(0, cut);
    keys = all.substr(cut + 3);
  }
  // Every input on fresh files in memory, so that the input alone decides
  // the run; what it writes is dropped.
  testsupport::InsMachine im(file, keys);
  im.con.discard = true;
  im.m->trace = static_cast<std::int16_t>(size & 1);
  im.m->debug = 1;
  // A loop that reads no key ends with the endless-loop error after this
  // many tokens instead of the 2^26 of a real run, so that looping inputs
  // do not hold the fuzzer up.
  im.m->steps_per_key = im.m->steps_left = kFuzzStepsPerKey;
  im.run();
  im.end();
  return 0;
}
