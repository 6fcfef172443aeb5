// The explorer in memory: INS files each with one road to a chosen end, the
// ends it finds with the shortest road to each, that road replayed as an
// answer file by a normal run, the settings map, and the bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/fatal.h"
#include "core/machine.h"
#include "explore/explorer.h"
#include "explore/report.h"
#include "host/answer_file.h"
#include "host/files.h"
#include "host/memory_files.h"
#include "host/record_console.h"
#include "ins_asm.h"
#include "ins_machine.h"
#include "shell/startup.h"
#include "tokens/product.h"

namespace {

using End = qv::Exploration::EndKind;

// Tokens between two key reads: few, so that an endless loop ends at once.
constexpr std::uint32_t kSteps = 1u << 16;

// Every INS file here is T.INS; PRODUCT.DAT is its product file.
const std::string kProduct = "0123456789abcdef0123456789abcdef0123456789abcdef";

// Fatal error 10 behind the second of two menus: TOP's A, then SECOND's X
// calls a menu that cannot be shown.
const char kBadMenu[] = R"(
        header "Explorer fixture"
        menu "TOP"
        item "A  Next"
          menu "SECOND"
          item "X  Broken"
            call broken
            again
          item "Y  Fine"
            again
          menuend
          again
        menuend
        exit
broken:
        ; A menu whose body holds a no-operation token (50), which a menu
        ; cannot hold: written as data, as the assembler takes no such menu.
        db 22, "BROKEN", 0, 20, "Z  Zed", 0, 50, 7
        return
)";

// The endless loop behind a Y.
const char kLoopOnYes[] = R"(
        header "Explorer fixture"
        cyesjump loop
        exit
loop:
        jump loop
)";

// The start of the fixtures that patch PRODUCT.DAT, and the end of those
// whose failing road goes to `broken`: the product file deleted while it is
// open, so that its patches cannot take its place.
const std::string kOpenProduct = R"(
        header "Explorer fixture"
        settext 1, "PRODUCT.DAT"
        open 1
)";
const std::string kBroken = R"(
broken:
        delete 1
        close
        exit
)";

// A write that fails behind the list's second entry: its byte read back
// sends the program to delete the product file it has open, so that the
// patches cannot take its place.
const std::string kFailedWrite = kOpenProduct + R"(
        choice entries, "LIST"
          namefield 0, 1, 0
          patchfield 0010h, 0, 1, 1
        endchoice
        fetch 1, 0, 5, 0010h, 0
        jumpif 1, 5, 'B', 1, broken
        close
        exit
)" + kBroken + R"(
entries:
        entry "First", bytes "A"
        entry "Second", bytes "B"
        listend
)";

// The same menu called from two places: only the second call goes on to a
// menu that cannot be shown. A state must tell where a call goes back to.
const char kAfterACall[] = R"(
        header "Explorer fixture"
        menu "TOP"
        item "A  First"
          call sub
          again
        item "B  Second"
          call sub
          call broken
          again
        menuend
        exit
sub:
        menu "SUB"
        item "X  Back"
        menuend
        return
broken:
        db 22, "BROKEN", 0, 20, "Z  Zed", 0, 50, 7
        return
)";

// A choice list called as LIST, whose two entries patch 0010h with A or B.
const std::string kList = R"(
list:
        choice entries, "LIST"
          namefield 0, 1, 0
          patchfield 0010h, 0, 1, 1
        endchoice
        return
entries:
        entry "First", bytes "A"
        entry "Second", bytes "B"
        listend
)";

// A setting read back: only the second entry, checked, fails. The two
// entries leave the same state but for the byte they patch.
const std::string kReadBack = kOpenProduct + R"(
        menu "MAIN"
        item "A  Choose"
          call list
          again
        item "B  Check"
          fetch 1, 0, 5, 0010h, 0
          jumpif 1, 5, 'B', 1, broken
          again
        menuend
        close
        exit
)" + kBroken + kList;

// The input buffer taken as it stands by a patch (its kind 4: four bytes of
// whatever it holds): only a line that began with W fails. The text
// variable the line went to is emptied again.
const std::string kInputAsItStands = kOpenProduct + R"(
        menu "MAIN"
        item "A  Name"
          readln 2
          settext 2, ""
          again
        item "B  Keep"
          patch 1, 0010h, 1, 1, 4, 0
          fetch 1, 0, 5, 0010h, 0
          jumpif 1, 5, 'W', 1, broken
          again
        menuend
        close
        exit
)" + kBroken;

// Two entries patching one byte each their own way.
const std::string kTwoColours = kOpenProduct + R"(
        choice entries, "COLOURS"
          namefield 0, 1, 0
          patchfield 0020h, 0, 1, 1
        endchoice
        close
        exit
entries:
        entry "Red", bytes "R"
        entry "Green", bytes "G"
        listend
)";

// A menu that counts its A's: every count is a state of its own.
const char kCounter[] = R"(
        header "Explorer fixture"
        menu "COUNT"
        item "A  Add one"
          arith 0, 1, '+', 0, 1
          again
        menuend
        exit
)";

std::string assembled(std::string_view text) {
  const ins::Assembly a = ins::assemble(text);
  for (const ins::AsmError& e : a.errors) ADD_FAILURE() << e.line << ": " << e.message;
  return a.bytes;
}

// Files beside T.INS and PRODUCT.DAT, by name.
using MoreFiles = std::vector<std::pair<std::string, std::string>>;

// The files of a fixture on a fresh file system in memory.
void put_files(qv::MemoryFileSystem& fs, const std::string& ins, const MoreFiles& more = {}) {
  fs.put("T.INS", ins);
  fs.put("PRODUCT.DAT", kProduct);
  for (const auto& [name, bytes] : more) fs.put(name, bytes);
}

// How a fixture is run: the command line's words (none: the start-up's
// chooser), the tokens between two key reads, the files beside it.
struct RunSetup {
  std::vector<std::string> words = {"T"};
  std::uint32_t steps = kSteps;
  MoreFiles more;
};

struct Explored {
  std::string ins;
  qv::MemoryFileSystem disk;
  qv::Exploration x;
};

std::unique_ptr<Explored> explore(std::string_view text, qv::ExploreLimits limits = {}, const RunSetup& setup = {}) {
  auto e = std::make_unique<Explored>();
  e->ins = assembled(text);
  put_files(e->disk, e->ins, setup.more);
  e->x = qv::explore(
      e->disk,
      [&setup](qv::Machine& m) {
        m.steps_per_key = m.steps_left = setup.steps;
        qv::run_install(m, setup.words);
      },
      limits, {}, {});
  return e;
}

// A normal run of ANSWERS (an answer file) over fresh files: how it ended,
// what it wrote, the product file afterwards.
struct Ran {
  int status = -1;
  int error = 0;
  std::string out;
  std::string product;
};

Ran replay(const std::string& ins, const std::string& answers, const RunSetup& setup = {}) {
  testsupport::InsMachine im("");
  put_files(im.mem, ins, setup.more);
  qv::AnswerFile file;
  std::string why;
  EXPECT_TRUE(qv::parse_answer_file(answers, file, why)) << why;
  qv::AnswerConsole console(im.con, file, "road", false);
  im.m->con = &console;
  im.m->steps_per_key = im.m->steps_left = kSteps;
  Ran r;
  try {
    qv::run_install(*im.m, setup.words);
  } catch (const qv::ProgramEnd& e) {
    r.status = e.status;
    r.error = e.error;
  }
  r.status = qv::close_product_at_end(*im.m, r.status);
  EXPECT_EQ(console.reason(), "");
  r.out = im.out();
  r.product = im.mem.get("PRODUCT.DAT").value_or("<none>");
  return r;
}

TEST(Explore, FindsTheEndBehindEachRoadAndNothingElse) {
  struct Case {
    const char* what;
    std::string text;
    End kind;
    int error;            // of a fatal error
    const char* message;  // the error's text, the failure's line
    std::vector<std::string> keys;  // the road's answers after the key pause
  };
  const Case cases[] = {
      {"fatal error 10 behind a second menu", kBadMenu, End::kFatal, 10, "Bad token getitem", {"A", "X"}},
      {"the endless loop behind a yes", kLoopOnYes, End::kFatal, 16, "Endless loop.", {"Y"}},
      {"a failed write behind an entry", kFailedWrite, End::kFailure, 0,
       "Cannot write PRODUCT.DAT: No such file or directory", {"B", "Y"}},
      {"an error behind the second of two calls", kAfterACall, End::kFatal, 10, "Bad token getitem", {"B", "X"}},
      {"a failure behind a setting read back", kReadBack, End::kFailure, 0,
       "Cannot write PRODUCT.DAT: No such file or directory", {"A", "B", "Y", "B", "\r"}},
      {"a failure behind the input buffer", kInputAsItStands, End::kFailure, 0,
       "Cannot write PRODUCT.DAT: No such file or directory", {"A", "Word", "B", "\r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto e = explore(c.text);
    const qv::Exploration& x = e->x;
    EXPECT_EQ(x.stopped, qv::Exploration::Stop::kDone);
    // The program's own end, and the one end behind the road.
    ASSERT_EQ(x.ends.size(), 2u);
    const auto found = std::find_if(x.ends.begin(), x.ends.end(), [](const auto& end) { return end.kind != End::kEnd; });
    ASSERT_NE(found, x.ends.end());
    const qv::Exploration::End& end = *found;
    EXPECT_EQ(end.kind, c.kind);
    EXPECT_EQ(end.error, c.error);
    EXPECT_EQ(end.message, c.message);
    EXPECT_EQ(end.status, 1);
    std::vector<std::string> keys;
    for (std::size_t i = 1; i < end.road.size(); ++i) keys.push_back(end.road[i].offer->input);
    EXPECT_EQ(keys, c.keys);

    // Its answer file takes a normal run to the same end.
    const Ran r = replay(e->ins, qv::road_answers(x, end.road));
    EXPECT_EQ(r.status, end.status);
    EXPECT_EQ(r.error, end.error);
    if (c.kind == End::kFailure) {
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
    // And the explorer changed nothing of the files it explored.
    EXPECT_EQ(e->disk.get("PRODUCT.DAT"), kProduct);
    EXPECT_EQ(e->disk.names(), (std::vector<std::string>{"PRODUCT.DAT", "T.INS"}));
  }
}

TEST(Explore, TheSettingsMapShowsTwoEntriesPatchingOneByteTheirOwnWays) {
  const auto e = explore(kTwoColours);
  const qv::Exploration& x = e->x;
  ASSERT_EQ(x.ends.size(), 1u);
  EXPECT_EQ(x.ends[0].kind, End::kEnd);
  const std::vector<qv::FileSettings> map = qv::settings_map(x);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map[0].file->name, "PRODUCT.DAT");
  ASSERT_EQ(map[0].settings.size(), 1u);
  const qv::Setting& s = map[0].settings[0];
  EXPECT_EQ(s.offset, 0x20u);
  EXPECT_EQ(s.size, 1u);
  ASSERT_EQ(s.values.size(), 2u);
  for (const qv::Setting::Value& v : s.values) {
    SCOPED_TRACE(static_cast<char>(v.bytes[0]));
    // The road that writes the value, run to its end, leaves it there.
    const Ran r = replay(e->ins, qv::road_answers(x, *v.road));
    ASSERT_EQ(r.product.size(), kProduct.size());
    EXPECT_EQ(r.product[0x20], v.bytes[0]);
  }
  EXPECT_EQ(s.values[0].bytes, std::vector<int>{'R'});
  EXPECT_EQ(s.values[1].bytes, std::vector<int>{'G'});
  // The text report says so, with the keys of each road.
  const std::string text = qv::explore_text(x);
  EXPECT_NE(text.find("00000020-00000020 (1 byte), 2 values:\n    52  \"R\" by: any key A Y\n"
                      "    47  \"G\" by: any key B Y\n"),
            std::string::npos)
      << text;
}

// A branch that no answer takes: its tokens are the ones the walk reaches
// and no road runs.
TEST(Explore, TokensNoRoadRanAreTheWalksThatNoAnswerReaches) {
  const auto e = explore(R"(
        header "Explorer fixture"
        jumpif 1, 60, 1, 1, never   ; local variable 60 is 0: never taken
        pause
        exit
never:
        print "No answer leads here."
        exit
)");
  std::size_t reachable = 0;
  const std::vector<std::size_t> unreached = qv::unreached_tokens(e->x, reachable);
  EXPECT_EQ(reachable, 5u);
  ASSERT_EQ(unreached.size(), 2u);
  EXPECT_EQ(e->x.ins[unreached[0]], *qv::token_of("print"));
  EXPECT_EQ(e->x.ins[unreached[1]], *qv::token_of("exit"));
  EXPECT_NE(qv::explore_text(e->x).find("Tokens that no road ran (2 of the 5 that the walk of the INS file reaches):\n"
                                        "  001Fh print\n  0036h exit\n"),
            std::string::npos)
      << qv::explore_text(e->x);
}

TEST(Explore, BoundsStopATreeTooBigToFinishAndSaySo) {
  struct Case {
    qv::ExploreLimits limits;
    qv::Exploration::Stop stop;
    const char* told;
  };
  const Case cases[] = {
      {{.runs = 20}, qv::Exploration::Stop::kRuns, "Stopped at --max-runs 20: some roads were not walked."},
      {{.depth = 5}, qv::Exploration::Stop::kDone, "1 road was cut at --max-depth 5: what lies beyond was not walked."},
      {{.runs = 1u << 30, .depth = 1 << 30, .seconds = 0.05},
       qv::Exploration::Stop::kSeconds,
       "Stopped at --max-seconds 0.05: some roads were not walked."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    const auto e = explore(kCounter, c.limits);
    EXPECT_EQ(e->x.stopped, c.stop);
    if (c.limits.depth == 5) {
      EXPECT_GT(e->x.cut, 0u);
      for (const qv::Exploration::End& end : e->x.ends) EXPECT_LE(end.road.size(), 5u);
    }
    EXPECT_NE(qv::explore_text(e->x).find(c.told), std::string::npos) << qv::explore_text(e->x);
    EXPECT_NE(qv::explore_json(e->x).find("\"complete\": false"), std::string::npos);
  }
}

// Roads that tell different failures and then come to the same state go on
// apart: each failure is an end of its own. Each road deletes a product
// file while it has it open (the close is refused and told), then puts the
// file back as it was.
TEST(Explore, FailuresToldOnRoadsThatMeetAgainAreEndsOfTheirOwn) {
  const std::string text = R"(
        header "Explorer fixture"
        menu "TOP"
        item "A  Break one"
          settext 1, "ONE.DAT"
          call breakit
          again
        item "B  Break two"
          settext 1, "TWO.DAT"
          call breakit
          again
        menuend
        exit
breakit:
        open 1
        patch 0, 0010h, 1, 1, "X"
        delete 1
        close
        settext 3, "SAVE.DAT"
        copy 1, 3
        settext 1, ""
        settext 3, ""
        return
)";
  const RunSetup setup{.more = {{"ONE.DAT", kProduct}, {"TWO.DAT", kProduct}, {"SAVE.DAT", kProduct}}};
  const auto e = explore(text, {}, setup);
  std::vector<std::string> told;
  for (const qv::Exploration::End& end : e->x.ends) {
    if (end.kind != End::kFailure) continue;
    told.push_back(end.message);
    const Ran r = replay(e->ins, qv::road_answers(e->x, end.road), setup);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(end.message), std::string::npos) << r.out;
  }
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (std::vector<std::string>{"Cannot write ONE.DAT: No such file or directory",
                                            "Cannot write TWO.DAT: No such file or directory"}));
  EXPECT_EQ(e->x.ends.size(), 3u);
}

// A file that is there but that the host cannot open: the run tells the
// reason on standard error and goes on as the INS program directs, to an
// end with status 1. The exploration tells it as that road's failure, and
// writes nothing on standard error itself however many runs meet it. The
// road's answer file names the INS file also where the run opened it after
// the road's last answer (the start-up's key pause).
TEST(Explore, AFileTheHostRefusesIsTheFailureOfTheRoadsThatOpenIt) {
  const std::string open_product = R"(
          settext 1, "PRODUCT.DAT"
          open 1
          close
)";
  const struct {
    std::string text;
    const char* keys;
  } cases[] = {
      {"        header \"Explorer fixture\"\n        menu \"TOP\"\n        item \"A  Open\"\n" + open_product +
           "          again\n        item \"B  Other\"\n          again\n        menuend\n        exit\n",
       " A\r"},
      {"        header \"Explorer fixture\"\n" + open_product + "        exit\n", " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    auto e = std::make_unique<Explored>();
    e->ins = assembled(c.text);
    put_files(e->disk, e->ins);
    e->disk.put("PRODUCT.DAT", kProduct, 0444);  // opened to be written
    testing::internal::CaptureStderr();
    e->x = qv::explore(e->disk, [](qv::Machine& m) { qv::run_install(m, {"T"}); }, {}, {}, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto failed = std::find_if(e->x.ends.begin(), e->x.ends.end(),
                                     [](const qv::Exploration::End& end) { return end.kind == End::kFailure; });
    ASSERT_NE(failed, e->x.ends.end()) << qv::explore_text(e->x);
    EXPECT_EQ(failed->status, 1);
    EXPECT_EQ(failed->message, "PRODUCT.DAT: Permission denied");
    EXPECT_EQ(qv::road_keys(failed->road), c.keys);
    EXPECT_TRUE(qv::road_answers(e->x, failed->road, failed->ins).starts_with("# qvinstall answers for T.INS: "))
        << qv::road_answers(e->x, failed->road, failed->ins);
  }
}

// An end in another INS file than the one explored is told by that file
// and its position there: a nested file's, whose token stands where the
// caller's own end does, and, where the start-up's chooser offers two INS
// files, the other one's, whose road is recorded for that file. Only the
// file explored (the first offered) counts for the tokens no road ran.
TEST(Explore, AnEndInAnotherInsFileIsToldByThatFile) {
  {
    SCOPED_TRACE("nested");
    const std::string top = R"(
        header "Explorer fixture"
        menu "TOP"
        item "A  Nested"
          settext 1, "N.INS"
          dofile 1
          again
        menuend
        end
)";
    const std::size_t at = assembled(top).size() - 1;
    // The nested file: a key pause, then its token 5 moved to the same
    // position by bytes skipped over.
    auto nested = [](std::size_t skipped) {
      std::string t = "        header \"Explorer fixture\"\n        pause\n        jump over\n";
      for (std::size_t i = 0; i < skipped; ++i) t += "        db 0\n";
      return t + "over:\n        end\n";
    };
    const std::size_t from = assembled(nested(0)).size() - 1;
    ASSERT_GT(at, from);
    const RunSetup setup{.more = {{"N.INS", assembled(nested(at - from))}}};
    const auto e = explore(top, {}, setup);
    ASSERT_EQ(e->x.ends.size(), 2u);
    for (const qv::Exploration::End& end : e->x.ends) {
      EXPECT_EQ(end.kind, End::kEnd);
      EXPECT_EQ(end.where, static_cast<std::int32_t>(at));
    }
    const auto in_nested = std::find_if(e->x.ends.begin(), e->x.ends.end(), [](const auto& end) { return !end.file.empty(); });
    ASSERT_NE(in_nested, e->x.ends.end());
    EXPECT_EQ(in_nested->file, "N.INS");
    ASSERT_EQ(in_nested->road.size(), 3u);
    EXPECT_EQ(in_nested->road[1].offer->input, "A");
    char name[64];
    std::snprintf(name, sizeof name, "the program's end at %04zXh of N.INS", at);
    EXPECT_EQ(qv::end_name(*in_nested), name);
  }
  {
    SCOPED_TRACE("chosen at the start-up");
    // The file explored has a token that no road runs at the end; the other
    // one runs a token there.
    const std::string first = R"(
        header "Explorer fixture"
        pause
        jumpif 1, 60, 1, rel.eq, never   ; local variable 60 is 0: never taken
        end
never:
        end
)";
    const std::size_t never = assembled(first).size() - 1;
    const std::size_t start = assembled("        header \"Explorer fixture\"\n").size();
    std::string second = "        header \"Explorer fixture\"\n";
    for (std::size_t at = start; at <= never; ++at) second += "        pause\n";
    second += "        end\n";
    const RunSetup setup{.words = {}, .more = {{"U.INS", assembled(second)}}};
    const auto e = explore(first, {}, setup);
    EXPECT_EQ(e->x.stopped, qv::Exploration::Stop::kDone);
    EXPECT_EQ(e->x.cut, 0u);
    EXPECT_EQ(e->x.ins_name, "T.INS");
    std::vector<std::string> ends;
    for (const qv::Exploration::End& end : e->x.ends) {
      ends.push_back(qv::end_name(end));
      // Recorded for the INS file the road opens (none in the start-up
      // alone), the replay goes there (it stops at another file).
      const std::string answers = qv::road_answers(e->x, end.road);
      const std::string file = end.where < 0 ? "" : end.file.empty() ? "T.INS" : end.file;
      EXPECT_TRUE(answers.starts_with(file.empty() ? qv::answers_header({}) : "# qvinstall answers for " + file + ":"))
          << answers;
      const Ran r = replay(e->ins, answers, setup);
      EXPECT_EQ(r.status, end.status);
    }
    char mine[48], theirs[48];
    std::snprintf(mine, sizeof mine, "the program's end at %04zXh", never - 1);
    std::snprintf(theirs, sizeof theirs, "the program's end at %04zXh of U.INS", never + 1);
    std::sort(ends.begin(), ends.end());
    EXPECT_EQ(ends, (std::vector<std::string>{mine, theirs, "the program's end in the start-up"}));
    std::size_t reachable = 0;
    EXPECT_EQ(qv::unreached_tokens(e->x, reachable), std::vector<std::size_t>{never});
  }
}

// A stretch without input that comes back to a state it was in is the
// endless loop at once, under the machine's own allowance of tokens too
// (2^26, which each such road would otherwise run); a stretch that only runs
// long, past where the explorer begins to look, ends as it does.
TEST(Explore, AnEndlessLoopIsKnownWhenItComesRoundAndALongStretchIsNot) {
  const auto endless = explore(kLoopOnYes, {}, {.steps = qv::kStepsPerKey});
  ASSERT_EQ(endless->x.ends.size(), 2u);
  EXPECT_EQ(endless->x.stopped, qv::Exploration::Stop::kDone);
  const auto loop = std::find_if(endless->x.ends.begin(), endless->x.ends.end(), [](const auto& e) { return e.error == 16; });
  ASSERT_NE(loop, endless->x.ends.end());
  ASSERT_EQ(loop->road.size(), 2u);
  EXPECT_EQ(loop->road[1].offer->input, "Y");

  const auto long_one = explore(R"(
        header "Explorer fixture"
        cyesjump count
        exit
count:
        arith 0, 1, '+', 0, 1
        jumpif 1, 0, 20000, rel.lt, count
        exit
)");
  ASSERT_EQ(long_one->x.ends.size(), 2u);
  for (const qv::Exploration::End& end : long_one->x.ends) EXPECT_EQ(end.kind, End::kEnd) << qv::end_name(end);
}

// Random dialogues, each explored twice: with the states merged (the
// exploration as it is), and as a tree in which no two roads meet, every
// road walked up to a depth. Every end the tree finds must be one that the
// merged walk finds: two roads taken for one state must have the same ends
// ahead of them. Each program's items write to and read from two of the
// places a state may keep what tells roads apart (a text variable, the
// product file, the input buffer, the radix, the caller's local
// variables, the failure told, a list's patch, a nested file's menu that
// sets a variable and patches the product), with a numeric variable
// between, and every road that reads goes on by what it read to an end of
// its own. Each end's answer file is then replayed by a normal run.
//
// QV_EXPLORE_PROGRAMS=N and QV_EXPLORE_SEED=S run other programs.
std::string random_dialogue(std::mt19937& rng) {
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::string ends;
  // An end of its own for every jump, so that a road lost to it shows.
  auto end = [&] {
    const std::string label = "end" + std::to_string(ends.size());
    static const char* const kEnds[] = {
        "        end\n",
        "        db 22, \"BROKEN\", 0, 20, \"Z  Zed\", 0, 50, 7\n",
        "        close\n        exit\n",
    };
    ends += label + ":\n" + kEnds[pick(3)];
    return label;
  };
  auto jump_if = [&](const std::string& v, const std::string& k) {
    return "          jumpif 1, " + v + ", " + k + ", rel.eq, " + end() + "\n";
  };
  static const char* const kRead[] = {"0", "'W'", "'x'", "'A'", "1"};
  // Writers and readers, by the place they go through.
  auto statement = [&](int channel, bool writes) -> std::string {
    const std::string v = std::to_string(1 + pick(2)), k = kRead[pick(5)];
    const std::string at = std::to_string(16 + pick(2));
    switch (channel) {
      case 0:  // a text variable
        return writes ? "          readln 2\n" : "          charcode 2, " + v + ", 1, 0\n" + jump_if(v, k);
      case 1:  // the product file's bytes
        return writes ? "          patch 1, " + at + ", 1, 1, kind.byte, " + v + "\n          arith " + v + ", 0, '+', 0, 0\n"
                      : "          fetch 1, 0, " + v + ", " + at + ", 0\n" + jump_if(v, k);
      case 2:  // the input buffer
        return writes ? "          readln 2\n          settext 2, \"\"\n"
                      : "          patch 1, " + at + ", 1, 1, 4, 0\n          fetch 1, 0, " + v + ", " + at + ", 0\n" +
                            jump_if(v, k);
      case 3:  // the radix
        return writes ? "          radix " + std::to_string(1 + pick(2)) + "\n" : std::string("          call decimal\n");
      case 4:  // the caller's local variables, which the nested file does not see
        return writes ? "          arith 60, 0, '+', " + std::to_string(pick(2)) + ", 0\n"
                      : "          settext 3, \"N.INS\"\n          dofile 3\n" + jump_if("60", "1");
      case 5:  // the failure told
        return writes ? std::string("          delete 1\n") : "          close\n" + jump_if("flag.writeerror", "1");
      case 7:  // a nested file's menu, which sets a variable and patches the product
        return writes ? std::string("          settext 3, \"W.INS\"\n          dofile 3\n")
                      : jump_if("5", std::to_string(1 + pick(2))) + "          fetch 1, 0, 4, 0018h, 0\n" +
                            jump_if("4", "'Q'");
      default:  // a list's patch
        return writes ? std::string("          call list\n")
                      : "          fetch 1, 0, " + v + ", 0010h, 0\n" + jump_if(v, "'B'");
    }
  };
  const int channels[2] = {pick(8), pick(8)};
  std::string items;
  const int item_count = 2 + pick(3);
  for (int i = 0; i < item_count; ++i) {
    items += std::string("        item \"") + static_cast<char>('A' + i) + "  Item\"\n";
    for (int n = 1 + pick(2); n > 0; --n) {
      switch (pick(6)) {
        case 0: items += "          arith " + std::to_string(1 + pick(2)) + ", 0, '+', " + kRead[pick(5)] + ", 0\n"; break;
        case 1: items += "          cyesjump " + end() + "\n"; break;
        default: items += statement(channels[pick(2)], pick(2) == 0); break;
      }
    }
    items += "          again\n";
  }
  return R"(
        header "Explorer fixture"
        settext 1, "PRODUCT.DAT"
        open 1
        menu "MAIN"
)" + items + R"(        menuend
        close
        exit
)" + ends + R"(
decimal:
        readdec 1
        return
)" + kList;
}

// Programs compared unless QV_EXPLORE_PROGRAMS says otherwise: enough that
// leaving out any one of those places (or the call returns) shows; under
// AddressSanitizer, which looks for other faults and runs each road some
// twenty times slower, a few.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kDialogues = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kDialogues = 8;
#else
constexpr int kDialogues = 80;
#endif
#else
constexpr int kDialogues = 80;
#endif

TEST(Explore, StatesTakenForOneLoseNoEndOfTheirRoads) {
  const char* programs = std::getenv("QV_EXPLORE_PROGRAMS");
  const char* seed = std::getenv("QV_EXPLORE_SEED");
  const int count = programs ? std::atoi(programs) : kDialogues;
  std::mt19937 rng(seed ? static_cast<unsigned>(std::atoi(seed)) : 22u);
  const std::string nested = assembled(R"(
        header "Explorer fixture"
        pause
        jumpif 1, 1, 1, rel.eq, done
        arith 60, 0, '+', 1, 0
        exit
done:
        end
)");
  // The nested file's menu: A sets 5 to 1 and patches 0018h with Q, B sets
  // 5 to 2.
  const std::string w = assembled(R"(
        header "Explorer fixture"
        menu "W"
        item "A  One"
          arith 5, 0, '+', 1, 0
          patch 0, 0018h, 1, 1, "Q"
          again
        item "B  Two"
          arith 5, 0, '+', 2, 0
          again
        menuend
        exit
)");
  const RunSetup setup{.more = {{"N.INS", nested}, {"W.INS", w}}};
  int compared = 0;
  for (int i = 0; i < count; ++i) {
    const std::string text = random_dialogue(rng);
    SCOPED_TRACE(text);
    // Those whose merged walk is long are left to runs with more programs.
    const auto merged = explore(text, {.runs = 3000}, setup);
    if (merged->x.stopped == qv::Exploration::Stop::kRuns || merged->x.cut) continue;
    ASSERT_EQ(merged->x.stopped, qv::Exploration::Stop::kDone);
    ++compared;
    const auto tree = explore(text, {.runs = 20000, .depth = 5, .merge = false}, setup);
    ASSERT_EQ(tree->x.stopped, qv::Exploration::Stop::kDone);
    const auto key = [](const qv::Exploration::End& e) {
      return std::make_tuple(e.kind, e.error, e.where, e.file, e.status, e.message);
    };
    for (const qv::Exploration::End& end : tree->x.ends) {
      const bool found = std::any_of(merged->x.ends.begin(), merged->x.ends.end(),
                                     [&](const qv::Exploration::End& e) { return key(e) == key(end); });
      EXPECT_TRUE(found) << qv::end_name(end) << " by " << qv::road_keys(end.road);
    }
    // And every end the merged walk tells is where its answer file takes a
    // normal run.
    for (const qv::Exploration::End& end : merged->x.ends) {
      SCOPED_TRACE(qv::end_name(end));
      const Ran r = replay(merged->ins, qv::road_answers(merged->x, end.road, end.ins), setup);
      EXPECT_EQ(r.status, end.status);
      EXPECT_EQ(r.error, end.error);
      if (end.kind == End::kFailure) {
        EXPECT_NE(r.out.find(end.message), std::string::npos) << r.out;
      }
    }
  }
  EXPECT_GT(compared, count / 2);
}

}  // namespace
