// The dry run says what the real run will do: random programs of file
// tokens over a pool of names (files, a directory, a FIFO, a link to a
// file, a dangling link, a name with nothing there), each run once with
// --dry-run --report and once for real with --report on a fresh copy of
// the same directory. The dialogue (every flag the tokens leave, every
// failure told), the exit status and the JSON reports must be the same,
// and the dry run must leave its directory as it was.
//
// A few dozen programs run here; bench/qvinstall_dryrun.sh runs hundreds
// (QV_DIFFERENTIAL_PROGRAMS=N, QV_DIFFERENTIAL_SEED=S choose how many and
// which; QVINSTALL=PATH tries another build).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/machine.h"
#include "support/ins_builder.h"
#include "support/process.h"

using testsupport::Ins;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

// The pool, by text variable 1-8.
const char* const kNames[] = {"A.DAT", "B.DAT", "C.DAT", "DIR", "FIFO", "LINK.DAT", "DANGLE.DAT", "NEW.DAT"};
constexpr int kPool = 8;

void fill(const ScratchDir& d) {
  d.write("A.DAT", std::string(64, 'a'));
  d.write("B.DAT", "b");
  d.write("C.DAT", std::string(100, 'c') + std::string(20, 'C'));
  ASSERT_EQ(mkdir(d.file("DIR").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(d.file("FIFO").c_str(), 0644), 0);
  ASSERT_EQ(symlink("A.DAT", d.file("LINK.DAT").c_str()), 0);
  ASSERT_EQ(symlink("NONE.DAT", d.file("DANGLE.DAT").c_str()), 0);
}

// What the directory holds, as far as a run could change it.
std::string snapshot(const ScratchDir& d) {
  std::ostringstream s;
  struct stat st;
  for (const std::string& n : d.list()) {
    if (lstat(d.file(n).c_str(), &st) != 0) continue;
    s << n << ' ' << std::oct << st.st_mode << std::dec << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << '.'
      << st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) s << ' ' << d.read(n);
    s << '\n';
  }
  return s.str();
}

struct Program {
  std::string ins;
  std::string listing;  // for the reader of a failure
  bool backup = false;
};

Program random_program(std::mt19937& rng) {
  Program p;
  std::uniform_int_distribution<int> name(1, kPool), kind(0, 4), count(4, 12);
  p.backup = rng() % 3 == 0;
  Ins f;
  f.header();
  for (int v = 1; v <= kPool; ++v) f.op("settext", {v, 1}).line(kNames[v - 1]);
  const int ops = count(rng);
  for (int i = 0; i < ops; ++i) {
    const int a = name(rng), b = name(rng);
    std::string line;
    switch (kind(rng)) {
      case 0: f.op("copy", {a, b}); line = std::string("copy ") + kNames[b - 1] + " to " + kNames[a - 1]; break;
      case 1: f.op("delete", {a}); line = std::string("delete ") + kNames[a - 1]; break;
      case 2:
      case 3: f.op("rename", {a, b}); line = std::string("rename ") + kNames[a - 1] + " to " + kNames[b - 1]; break;
      case 4:
        // Open A as the product file, patch its bytes 4-5, close it.
        f.op("open", {a}).literal_patch(4, "PQ", a).op("close");
        line = std::string("patch ") + kNames[a - 1];
        break;
    }
    p.listing += line + "\n";
    f.print("|");
    for (int flag = qv::kFailure; flag <= qv::kRenameError; ++flag) f.op("prvalue", {2, flag});
  }
  f.print("|end").op("exit");
  p.ins = f.build();
  return p;
}

RunResult run(const ScratchDir& dir, const ScratchDir& reports, const Program& p, bool dry) {
  std::vector<std::string> args = {"t", "--report", reports.file(dry ? "dry.json" : "real.json")};
  if (dry) args.push_back("--dry-run");
  if (p.backup) args.push_back("--backup");
  const char* other = std::getenv("QVINSTALL");
  return testsupport::run_program(other && *other ? other : testsupport::bin_path("qvinstall"),
                                  RunOptions{.args = args, .input = "x", .dir = dir.path()});
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

TEST(DryRunDifferential, TheDryRunSaysWhatTheRealRunDoes) {
  const int programs = env_int("QV_DIFFERENTIAL_PROGRAMS", 25);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(env_int("QV_DIFFERENTIAL_SEED", 16)));
  int differences = 0;
  for (int i = 0; i < programs; ++i) {
    const Program p = random_program(rng);
    ScratchDir dry, real, reports;
    fill(dry);
    fill(real);
    dry.write("T.INS", p.ins);
    real.write("T.INS", p.ins);
    const std::string before = snapshot(dry);
    const RunResult d = run(dry, reports, p, true);
    const RunResult r = run(real, reports, p, false);
    const std::string report_start = "\n\nDry run: no file was changed.";
    const std::string dialogue = d.out.substr(0, d.out.rfind(report_start));
    // The reports alike but for the flag and the directories of each run.
    const auto places = [](const std::string& json, const ScratchDir& dir) {
      return std::regex_replace(json, std::regex(dir.path()), "DIR");
    };
    const std::string dry_json = places(
        std::regex_replace(reports.read("dry.json"), std::regex("\"dry_run\": true"), "\"dry_run\": false"), dry);
    const bool same = dialogue == r.out && d.exit_code == r.exit_code && dry_json == places(reports.read("real.json"), real) &&
                      snapshot(dry) == before;
    if (!same && ++differences <= 3) {
      ADD_FAILURE() << "program " << i << (p.backup ? " with --backup" : "") << ":\n" << p.listing
                    << "dry run (status " << d.exit_code << "):\n" << d.out << "\nreal run (status " << r.exit_code
                    << "):\n" << r.out << "\ndry report:\n" << dry_json << "real report:\n" << reports.read("real.json")
                    << (snapshot(dry) == before ? "" : "\nthe dry run changed its directory:\n" + snapshot(dry));
    }
  }
  EXPECT_EQ(differences, 0);
  std::printf("%d programs, %d differences\n", programs, differences);
}

}  // namespace
