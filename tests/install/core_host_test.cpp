// The host side of names and keys: drives mapped through QV_DRIVE_<LETTER>,
// names found whatever their case, names that could leave a drive refused,
// and the escape sequences of the function and cursor keys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/disk_files.h"
#include "host/files.h"
#include "host/memory_files.h"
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
  qv::DiskFileSystem disk;
  qv::Files files(disk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    const qv::FileError e = files.host_path(c.name, path);
    EXPECT_EQ(e.code, c.path ? 0 : ENOENT);
    if (c.path) {
      EXPECT_EQ(path, *c.path);
    }
  }
}

// On the disk only regular files are read, and a FIFO in an INS file's
// place is refused without waiting for a writer.
TEST(HostPath, DiskReadsOnlyRegularFiles) {
  testsupport::ScratchDir b;
  b.write("GOOD.INS", "bytes");
  ASSERT_EQ(mkdir(b.file("DIR.INS").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(b.file("PIPE.INS").c_str(), 0600), 0);
  EnvVar drive_b("QV_DRIVE_B", b.path());
  qv::DiskFileSystem disk;
  qv::Files files(disk);
  std::vector<std::uint8_t> bytes;
  EXPECT_FALSE(files.read_ins("b:good.ins", bytes, 3));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "byt");
  // Neither is a file: both are absent, as a name with nothing there.
  for (const char* name : {"b:DIR.INS", "b:PIPE.INS", "b:NONE.INS"}) {
    const qv::FileError e = files.read_ins(name, bytes, 100);
    EXPECT_TRUE(e && e.absent()) << name << ": " << e.told();
    EXPECT_EQ(e.name, name);
  }
}

// An INS file is kept in a buffer of its own size, not of the most that is
// kept, also when the file grows between its size being taken and its read
// (the bytes then read on); past the most, the rest is left unread.
TEST(HostPath, AnInsFileTakesTheMemoryOfItsBytes) {
  struct Case {
    std::size_t size, grown, max, kept;
  };
  const Case cases[] = {
      {300, 0, 65536, 300},        // a small file
      {0, 0, 65536, 0},            // an empty one
      {300, 9700, 65536, 10000},   // grown to 10000 bytes before it is read
      {70000, 0, 65536, 65536},    // larger than the most kept
      {300, 70000, 65536, 65536},  // grown past it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " + " << c.grown);
    std::string bytes(c.size + c.grown, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
    qv::MemoryFileSystem mem;
    mem.put("A.INS", bytes.substr(0, c.size));
    bool grown = c.grown == 0;
    mem.on_call = [&](qv::FileOp op, int) {
      if (op != qv::FileOp::kRead || grown) return;
      grown = true;
      std::unique_ptr<qv::HostFile> w;
      ASSERT_FALSE(mem.open("./A.INS", qv::OpenFor::kWriting, w));
      ASSERT_FALSE(w->write(reinterpret_cast<const std::uint8_t*>(bytes.data()) + c.size, c.grown));
    };
    qv::Files files(mem);
    std::vector<std::uint8_t> got;
    ASSERT_FALSE(files.read_ins("A.INS", got, c.max));
    EXPECT_EQ(std::string(got.begin(), got.end()), bytes.substr(0, c.kept));
    EXPECT_EQ(got.capacity(), c.kept);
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
