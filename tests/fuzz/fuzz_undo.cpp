// libFuzzer target: --undo's reading of a report, on any bytes, and the
// undo of whatever it takes for a report, on files in memory (no file on
// any disk is ever looked at or written). No input crashes, loops, or makes
// it read outside what it was given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/memory_files.h"
#include "undo/report.h"
#include "undo/undo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qv::RunReport report;
  std::string error;
  if (!qv::parse_report(text, report, error)) return 0;
  // Files for a report to name: some as a run leaves them.
  qv::MemoryFileSystem fs;
  fs.put("QVDEMO.EXE", std::string(640, '.'));
  fs.put("QVDEMO.EXE.orig", std::string(640, ' '));
  fs.put("A.DAT", "a");
  for (bool dry : {true, false}) qv::undo_run(fs, report, {.dry_run = dry, .force = dry}, [](const std::string&) {});
  return 0;
}
