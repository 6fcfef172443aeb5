// Fuzzes the converter's table set-up: the input is a TKXLATE.TBL followed by
// the keys of the table list, split at the first "\xff\xfe\xfd". Its first
// byte picks option C, D or E and whether the table number comes from the
// command line. Every outcome must be a table or one of the program's own
// errors.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fakes.h"
#include "messages.h"
#include "table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string all(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t cut = all.find("\xff\xfe\xfd");
  std::string file = all.substr(0, cut);
  std::string keys = cut == std::string::npos ? "" : all.substr(cut + 3);
  int option = 3 + data[0] % 3;
  std::optional<int> number;
  if (data[0] & 0x80) number = (data[0] >> 3) & 0x0F;
  tkx::testing::ScriptedConsole con(keys);
  tkx::testing::MemorySource src(file, 1 + data[0] % 200);
  tkx::TranslationTable t{};
  try {
    tkx::set_up_table(con, src, option, number, t);
  } catch (const tkx::Fatal&) {
  } catch (const tkx::Quit&) {
  }
  return 0;
}
