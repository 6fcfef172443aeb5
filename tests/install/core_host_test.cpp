// The host side of names and keys: drives mapped through QV_DRIVE_<LETTER>,
// names found whatever their case, names that could leave a drive refused,
// and the escape sequences of the function and cursor keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "host/console.h"
#include "host/files.h"
#include "support/process.h"

namespace {

// Sets (or, with no value, removes) an environment variable for one test.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~EnvVar() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HostPath, DrivesCaseAndRefusedNames) {
  testsupport::ScratchDir b;
  b.write("Data.Ins", "x");
  b.write("ab.ins", "x");
  b.write("AB.INS", "x");
  EnvVar drive_b("QV_DRIVE_B", b.path());
  EnvVar drive_c("QV_DRIVE_C", std::nullopt);
  EnvVar drive_d("QV_DRIVE_D", "");
  struct Case {
    std::string name;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"b:Data.Ins", b.file("Data.Ins")},
      {"B:DATA.INS", b.file("Data.Ins")},  // the single entry that matches ignoring case
      {"b:data.ins", b.file("Data.Ins")},
      {"b:ab.ins", b.file("ab.ins")},      // an exact match first
      {"b:AB.INS", b.file("AB.INS")},
      {"b:Ab.ins", b.file("Ab.ins")},      // two that match ignoring case: the name as given
      {"b:NEW.TXT", b.file("NEW.TXT")},    // a new file: the name as given
      {"c:x.ins", "./x.ins"},              // a drive without its variable: here
      {"d:x.ins", "./x.ins"},              // ... or with an empty one
      {"qv-nowhere.ins", "./qv-nowhere.ins"},
      {"b:sub/x", std::nullopt},
      {"b:..\\x", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"a\\b", std::nullopt},
      {"b:..", std::nullopt},
      {"b:.", std::nullopt},
      {"b:", std::nullopt},
      {"", std::nullopt},
      {"q:x.ins", std::nullopt},           // no drive beyond P
      {std::string("b:ab.ins\0/x", 11), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qv::host_path(c.name), c.path);
  }
}

TEST(FunctionKeys, EscapeSequencesToOldCodes) {
  const std::pair<const char*, int> keys[] = {
      {"OP", 0x3B},   {"[11~", 0x3B}, {"[[A", 0x3B}, {"OS", 0x3E},   {"[15~", 0x3F}, {"[[E", 0x3F},
      {"[17~", 0x40}, {"[21~", 0x44}, {"[H", 0x47},  {"OH", 0x47},   {"[1~", 0x47},  {"[A", 0x48},
      {"OA", 0x48},   {"[5~", 0x49},  {"[D", 0x4B},  {"[C", 0x4D},   {"[F", 0x4F},   {"[4~", 0x4F},
      {"[B", 0x50},   {"[6~", 0x51},  {"[2~", 0x52}, {"[3~", 0x53},
      {"[99~", 0},    {"[1;5A", 0},   {"[", 0},      {"O", 0},       {"", 0},
  };
  for (auto [seq, code] : keys) {
    SCOPED_TRACE(seq);
    EXPECT_EQ(qv::function_key_code(seq), code);
  }
}

}  // namespace
