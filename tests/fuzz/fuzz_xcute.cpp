// Fuzzes the interpreter: the input is an INS file followed by the keys that
// answer it, split at the first "\xff\xfe\xfd" (or half and half). Whatever
// the bytes, a run must end through the program's own paths.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ins_machine.h"

// The file tokens act on the current directory and the drives: run in an
// empty directory of our own, with every drive mapped to it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/fuzz_xcute.XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) {
    std::perror("fuzz_xcute: scratch directory");
    std::abort();
  }
  for (char d = 'A'; d <= 'P'; ++d) {
    std::string var = std::string("QV_DRIVE_") + d;
    setenv(var.c_str(), dir, 1);
  }
  return 0;
}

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
  testsupport::InsMachine im(file, keys);
  im.m->trace = static_cast<std::int16_t>(size & 1);
  im.m->debug = 1;
  im.run();
  return 0;
}
