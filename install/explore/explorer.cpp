#include "explore/explorer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/fatal.h"
#include "core/insfile.h"
#include "core/machine.h"
#include "explore/digest.h"
#include "explore/frozen_files.h"
#include "explore/road_files.h"
#include "explore/state.h"
#include "format/opcodes.h"
#include "host/keys.h"
#include "tokens/dispatch.h"
#include "tokens/patches.h"
#include "tokens/product.h"

namespace qv {

namespace {

// How a run is cut short, thrown from the console to the explorer. None of
// these is caught on the way: the handlers let every exception pass, as
// they let the program's ends pass.
struct Cut {};      // it goes on from a state whose answers are followed already, or a bound
struct Refused {};  // the place read again after the answer: it did not take it
struct Stopped {};  // the exploration ends: a Ctrl-C or its time is up
struct Unsteady {}; // a road did not run the same way twice
// The states must tell more apart: the exploration begins again, with the
// files' bytes or the input buffer counting.
struct Restart {
  bool contents;
};

constexpr std::uint8_t kDofileToken = *token_of("dofile");
constexpr std::uint8_t kPatchToken = *token_of("patch");
constexpr std::uint8_t kEndToken = *token_of("end");

constexpr std::array<bool, 256> tokens(std::initializer_list<const char*> mnemonics) {
  std::array<bool, 256> a{};
  for (const char* m : mnemonics) a[*token_of(m)] = true;
  return a;
}

// Tokens that run the patch writer: patch, choice (its apply step), wrpatch.
constexpr std::array<bool, 256> kWritesPatches = tokens({"patch", "choice", "wrpatch"});

// Tokens that read bytes of files: the product file's (fetch, signature,
// screen), any file's (copy, and dofile an INS file's).
constexpr std::array<bool, 256> kReadsFiles = tokens({"fetch", "signature", "screen", "copy", "dofile"});

// Tokens after which a stretch without input cannot be taken for the same
// stretch again by the machine's bytes alone: they change files or patches,
// open the product file or run another INS file.
constexpr std::array<bool, 256> kLeavesLoopWatch = [] {
  std::array<bool, 256> a{};
  for (std::size_t t = 0; t < a.size(); ++t) {
    const Opcode& op = opcode(static_cast<std::uint8_t>(t));
    a[t] = op.has(kChangesFiles) || op.has(kRunsFile);
  }
  a[*token_of("open")] = true;
  return a;
}();

// Tokens run since the last read of the input before the watch begins to
// look for a stretch that has come back to where it was: fewer would cost
// more than they save.
constexpr std::uint32_t kLoopWatchAfter = 1u << 12;

using Clock = std::chrono::steady_clock;

struct ValueHash {
  std::size_t operator()(const Digest::Value& v) const { return static_cast<std::size_t>(v.lo); }
};

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

class Explorer;

// The console of one run, and its witness: it gives the road's answers,
// notes every handler as it starts and ends (the handlers run through
// watched_table), and tells the explorer of every place.
class RunConsole final : public HostConsole {
 public:
  RunConsole(Explorer& x, Machine& m, RoadFiles& files) : x_(x), m_(m), files_(files) {}

  void write(const char* bytes, std::size_t n) override {
    // The line that tells a file that could not be written or read, as it
    // comes whole from one write.
    const std::string_view s(bytes, n);
    if (told_.empty() && (s.starts_with("Cannot read ") || s.starts_with("Cannot write "))) told_ = s;
  }
  void flush() override {}
  // The host's reason for a file it could not open or read, which a run
  // writes on standard error ("qvinstall: NAME: reason"): the run's failure,
  // as a line that tells a file not written is, and not a line of the
  // exploration's own standard error for every run that meets it.
  void error_line(std::string_view text) override {
    constexpr std::string_view kProgram = "qvinstall: ";
    if (text.starts_with(kProgram)) text.remove_prefix(kProgram.size());
    if (told_.empty()) told_ = text;
  }
  int read_key() override {
    if (line_ || next_ >= input_.size()) throw Refused{};
    return static_cast<unsigned char>(input_[next_++]);
  }
  bool read_line(std::string& line, std::size_t max) override {
    if (!line_ || next_ > 0) throw Refused{};
    line = input_.substr(0, max);
    next_ = 1;
    return true;
  }
  bool break_pending() const override;
  void asking(const Ask& a) override;
  void ins_opened(std::string_view name, std::span<const std::uint8_t> bytes) override;

  // The answer the reads of the place take now.
  void give(const Offer& o) {
    input_ = o.input;
    line_ = o.line;
    next_ = 0;
  }

  void enter(std::uint8_t token);
  void leave();
  // Before the token at AT: notes the position, and ends the run with the
  // endless loop as soon as it has come back to a state it was in since its
  // last read of the input.
  void watch(std::uint32_t at);

  Machine& machine() { return m_; }
  RoadFiles& files() { return files_; }
  const std::vector<Frame>& frames() const { return frames_; }
  bool nested() const { return nested_ > 0; }
  const std::string& told() const { return told_; }
  // The INS file the machine runs now (kept when an end unwinds from a
  // nested one); the one the run opened first (an index into the
  // explorer's list of them), -1 before it has opened one.
  const std::string& ins_file() const;
  int top() const { return top_; }
  // Whether a token runs in the INS file explored: in the file the first
  // run opened first, not in a nested one.
  bool counts() const { return counts_ && nested_ == 0; }

  std::size_t asks = 0;       // places met so far in this run
  std::int32_t last_at = -1;  // the position of the last place
  std::string last_file;      // and its INS file

 private:
  Explorer& x_;
  Machine& m_;
  RoadFiles& files_;
  std::string input_;
  bool line_ = false;
  std::size_t next_ = 0;
  std::vector<Frame> frames_;
  int nested_ = 0;
  // The INS files opened and running, the first one first; the nested
  // ones leave it as they end.
  std::vector<std::string> inses_;
  int top_ = -1;
  bool counts_ = false;
  std::string told_;
  mutable unsigned polls_ = 0;
  // The patches as they were before the token of frame watch_ (a patch
  // writer) ran, to tell which it wrote: by label, whether it was still to
  // be written into the open product file, and its bytes.
  std::size_t watch_ = SIZE_MAX;
  std::uint8_t bit_ = 0;
  std::map<std::uint16_t, std::pair<bool, std::vector<std::uint8_t>>> before_;
  // The endless loop found as Brent finds a cycle: the state at one token is
  // kept (loop_state) and looked for again at every later token at its
  // position; after twice as many tokens each time, the state is kept anew.
  struct LoopWatch {
    bool armed = false;
    std::uint32_t at = 0;
    std::uint64_t lap = 0, span = 1;
    std::size_t told = 0;
    std::string state, now;
  } loop_;
};

namespace {

template <std::size_t T>
void watched(Machine& m) {
  auto& c = static_cast<RunConsole&>(*m.con);
  c.enter(static_cast<std::uint8_t>(T));
  kHandlers[T](m);
  c.leave();
}

template <std::size_t... T>
constexpr std::array<Handler, 256> wrappers(std::index_sequence<T...>) {
  return {&watched<T>...};
}

// The handlers of the program, each run through its witness.
const HandlerTable& watched_table() {
  static const HandlerTable table = [] {
    constexpr std::array<Handler, 256> all = wrappers(std::make_index_sequence<256>{});
    HandlerTable t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = kHandlers[i] ? all[i] : nullptr;
    return t;
  }();
  return table;
}

}  // namespace

class Explorer {
 public:
  Explorer(FileSystem& disk, const std::function<void(Machine&)>& run, const ExploreLimits& limits,
           const std::function<void(const ExploreProgress&)>& progress, const std::function<bool()>& stop)
      : frozen_(disk), run_(run), limits_(limits), progress_(progress), stop_(stop) {}

  Exploration explore();

  void asked(RunConsole& c, const Ask& a);
  void reached(std::int32_t at) {
    if (at >= 0 && static_cast<std::size_t>(at) < reached_.size()) reached_[static_cast<std::size_t>(at)] = true;
  }
  // The INS file a run opened first, NAME as the run gave it, holding
  // BYTES: its index among those runs opened first. The first run's is the
  // INS file explored.
  int top_file(std::string_view name, std::span<const std::uint8_t> bytes);
  bool explored(std::string_view name) const { return name == ins_name_; }
  // A patch a token wrote into the product file at PATH.
  void wrote(const std::string& path, std::uint64_t at, const std::vector<std::uint8_t>& bytes);
  bool input_counts() const { return input_counts_; }
  bool contents_count() const { return contents_count_; }
  // Throws Stopped when the exploration must end now.
  void poll() const {
    if ((stop_ && stop_()) || since(start_) >= limits_.seconds) throw Stopped{};
  }

 private:
  // Where an answer led.
  struct Edge {
    enum Kind : std::uint8_t { kNone, kNode, kEnd, kRefused } kind = kNone;
    std::int32_t to = 0;
  };
  struct Node {
    Digest::Value key;
    int ask = 0;
    int depth = 0;     // answers on the shortest road known to it
    int parent = -1;   // where that road comes from, and with which answer
    int parent_offer = 0;
    int next = 0;      // the next answer to follow
    int top = -1;      // the INS file opened first on the roads to it
    bool cut = false;  // met at the depth bound: its answers were not followed
    std::vector<Edge> edges;  // by offer, once followed
  };
  struct Step {
    int node = 0;
    int offer = 0;
  };

  int intern(const Ask& a);
  void link(Edge e);
  void run_once();
  void finish(const ProgramEnd& end, int status, RunConsole& c, bool no_memory = false);
  int end_of(Exploration::End e);
  void wait(int node);
  bool next_road();
  void begin_again(bool contents);
  void tell_progress(bool now);
  Exploration result();
  Road road_to(int node, int offer, const std::vector<int>& dist, const std::vector<Step>& parent) const;


  FrozenFileSystem frozen_;
  const std::function<void(Machine&)>& run_;
  ExploreLimits limits_;
  const std::function<void(const ExploreProgress&)>& progress_;
  const std::function<bool()>& stop_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point told_ = start_;

  std::vector<std::unique_ptr<Ask>> asks_;
  std::vector<std::vector<Offer>> offers_;
  std::map<Digest::Value, int> ask_ids_;
  std::vector<Digest::Value> ask_keys_;

  std::vector<Node> nodes_;
  std::unordered_map<Digest::Value, int, ValueHash> node_ids_;
  // The states whose answers are still to be followed, by the length of
  // the shortest road known to them: a run follows one answer of the
  // nearest, and goes on from there depth first while it meets new states
  // (giving each its first answer); the answers it leaves wait here. So
  // every state is reached again by a road as short as any known.
  std::vector<std::vector<int>> waiting_;
  std::size_t nearest_ = 0;
  // The road of the run under way: the shortest known road to the state
  // whose next answer it tries, that answer, and the answers it gave since.
  std::vector<Step> plan_;
  Edge root_end_;  // where the program went before its first place, if it ended there

  std::vector<Exploration::End> ends_;
  std::map<std::string, int> end_ids_;
  // The patches written: by file path, then position and bytes, the
  // answers after which a run wrote them (the shortest road is found at
  // the end).
  std::map<std::string, std::map<std::pair<std::uint64_t, std::vector<std::uint8_t>>, std::vector<Step>>> written_;

  bool opened_ = false;
  std::string ins_name_;
  std::vector<std::uint8_t> ins_;
  // The INS files runs opened first, and their indexes by name (the files
  // of one exploration do not change).
  std::vector<AnswersFor> tops_;
  std::map<std::string, int, std::less<>> top_ids_;
  std::vector<bool> reached_ = std::vector<bool>(std::size_t{1} << 16);

  std::uint64_t runs_ = 0, cut_ = 0, refused_ = 0, answers_ = 0;
  // Whether the input buffer is part of the state: once a road has taken a
  // patch from it as it stands, the exploration begins again with it.
  bool input_counts_ = false;
  // Whether the bytes of the files a run changed are part of the state: once
  // a road has read back bytes a run changed, the exploration begins again
  // with them (explore/state.h).
  bool contents_count_ = false;
  Exploration::Stop stopped_ = Exploration::Stop::kDone;
};

void RunConsole::enter(std::uint8_t token) {
  Frame f{token_at(m_), token, m_.depth, {}};
  if (token == kPatchToken && !x_.input_counts() && variable_patch_reads_input(m_)) throw Restart{false};
  // Bytes a run changed, read back: from here on they can decide what
  // happens, and states that differ in them must be told apart.
  if (!x_.contents_count() && kReadsFiles[token] && ((m_.product && m_.product->state().changed) || files_.changed()))
    throw Restart{true};
  if (token == kDofileToken) {
    // The top-level file is the same in every run: its digest is left out.
    f.caller = caller_digest(m_, nested_ ? file_digest(m_) : Digest::Value{});
    ++nested_;
  }
  if (kWritesPatches[token] && m_.product && file_bit(m_)) {
    watch_ = frames_.size();
    bit_ = file_bit(m_);
    before_.clear();
    m_.patches.each_in_order(
        [&](const PatchNode& n) { before_[n.label] = {(n.fileno & bit_) != 0, n.bytes}; });
  }
  frames_.push_back(f);
}

void RunConsole::leave() {
  if (frames_.back().token == kDofileToken) {
    --nested_;
    if (inses_.size() > static_cast<std::size_t>(nested_) + 1) inses_.pop_back();
  }
  if (watch_ == frames_.size() - 1) {
    watch_ = SIZE_MAX;
    // Written now: a patch for the open file that is no longer to be
    // written, and was to be before, or is new, or changed.
    if (m_.product) {
      m_.patches.each_in_order([&](const PatchNode& n) {
        if (n.label == 0 || (n.fileno & bit_) != 0) return;
        const auto was = before_.find(n.label);
        if (was != before_.end() && !was->second.first && was->second.second == n.bytes) return;
        x_.wrote(m_.product->state().path, patch_position(m_, n.label), n.bytes);
      });
    }
  }
  frames_.pop_back();
}

void RunConsole::watch(std::uint32_t at) {
  if (counts()) x_.reached(static_cast<std::int32_t>(at));
  LoopWatch& w = loop_;
  if (m_.steps_per_key - m_.steps_left < kLoopWatchAfter ||
      (at < m_.ins.bytes.size() && kLeavesLoopWatch[m_.ins.bytes[at]])) {
    w.armed = false;
    return;
  }
  if (w.armed) {
    ++w.lap;
    if (at == w.at && told_.size() == w.told && loop_numbers_match(m_, w.state)) {
      w.now.clear();
      loop_state(m_, frames_, w.now);
      // Nothing outside the machine has changed since: the run would go
      // round until its tokens run out.
      if (w.now == w.state) fatal(m_, kEndless);
    }
    if (w.lap < w.span) return;
    w.span *= 2;
  } else {
    w.armed = true;
    w.span = 1;
  }
  w.lap = 0;
  w.at = at;
  w.told = told_.size();
  w.state.clear();
  loop_state(m_, frames_, w.state);
}

bool RunConsole::break_pending() const {
  // Looked at every 256 tokens; the clock every 64th time.
  if (++polls_ % 64 == 0) x_.poll();
  return false;
}

void RunConsole::asking(const Ask& a) { x_.asked(*this, a); }

void RunConsole::ins_opened(std::string_view name, std::span<const std::uint8_t> bytes) {
  if (inses_.empty()) {
    top_ = x_.top_file(name, bytes);
    counts_ = x_.explored(name);
  }
  inses_.emplace_back(name);
}

const std::string& RunConsole::ins_file() const {
  static const std::string none;
  return inses_.empty() ? none : inses_.back();
}

int Explorer::top_file(std::string_view name, std::span<const std::uint8_t> bytes) {
  if (!opened_) {
    opened_ = true;
    ins_name_ = name;
    ins_.assign(bytes.begin(), bytes.end());
  }
  auto it = top_ids_.find(name);
  if (it == top_ids_.end()) {
    it = top_ids_.emplace(std::string(name), static_cast<int>(tops_.size())).first;
    tops_.push_back(answers_for(name, bytes));
  }
  return it->second;
}

int Explorer::intern(const Ask& a) {
  const Digest::Value key = ask_digest(a);
  auto [it, fresh] = ask_ids_.try_emplace(key, static_cast<int>(asks_.size()));
  if (fresh) {
    asks_.push_back(std::make_unique<Ask>(a));
    offers_.push_back(offers(a));
    ask_keys_.push_back(key);
  }
  return it->second;
}

void Explorer::link(Edge e) {
  if (plan_.empty()) {
    root_end_ = e;
    return;
  }
  const Step& s = plan_.back();
  Node& n = nodes_[static_cast<std::size_t>(s.node)];
  n.edges[static_cast<std::size_t>(s.offer)] = e;
}

void Explorer::asked(RunConsole& c, const Ask& a) {
  poll();
  ++answers_;
  const std::size_t i = c.asks++;
  c.last_at = a.at;
  c.last_file = a.file;
  if (i < plan_.size()) {
    // A place of the road walked before: its answer again.
    const Step& s = plan_[i];
    Node& n = nodes_[static_cast<std::size_t>(s.node)];
    const Ask& was = *asks_[static_cast<std::size_t>(n.ask)];
    if (a.kind != was.kind || a.at != was.at || a.items.size() != was.items.size()) throw Unsteady{};
    // The road walked again is the one its parents make, which a road found
    // shorter to one of them since has shortened: its length is the depth
    // (and the state waits at it). A depth left longer than the road would
    // let a later road through the state take one of its own descendants
    // for its parent, a loop of parents that the next road to it would
    // walk without end.
    if (static_cast<int>(i) < n.depth) {
      n.depth = static_cast<int>(i);
      wait(s.node);
    }
    c.give(offers_[static_cast<std::size_t>(n.ask)][static_cast<std::size_t>(s.offer)]);
    return;
  }
  const int ask = intern(a);
  Digest::Value key = state_digest(c.machine(), c.files(), c.frames(), c.nested(), contents_count_, input_counts_, a);
  // The key told apart by the step that came to the place: FROM, where it
  // came from, and the answer given there.
  const auto with_step = [&](const Digest::Value& from) {
    Digest d;
    d.digest(key);
    d.digest(from);
    d.number(plan_.back().offer);
    key = d.value();
  };
  // What the handler of a confirmation, or the start-up, holds of its
  // place is more than the place tells: the step to it counts too. For a
  // list's confirmation the state of the page the entry was chosen on; for
  // the start-up, whose questions and chooser come round again after every
  // name that opens no INS file, the place before alone (that state would
  // hold its own place before, and so on, each time round a new one).
  if ((a.kind == Ask::Kind::kChoiceConfirm || a.at < 0) && !plan_.empty()) {
    const Node& before = nodes_[static_cast<std::size_t>(plan_.back().node)];
    with_step(a.at < 0 ? ask_keys_[static_cast<std::size_t>(before.ask)] : before.key);
  }
  // Every road its own: the state is known by the road to it.
  if (!limits_.merge && !plan_.empty()) with_step(nodes_[static_cast<std::size_t>(plan_.back().node)].key);
  // The first failure told is the one the run's end is known by: roads
  // that told different ones go on apart.
  if (!c.told().empty()) {
    Digest d;
    d.digest(key);
    d.text(c.told());
    key = d.value();
  }
  const int depth = static_cast<int>(i);
  auto [it, fresh] = node_ids_.try_emplace(key, static_cast<int>(nodes_.size()));
  if (fresh) nodes_.push_back(Node{.key = key, .ask = ask, .depth = depth, .top = c.top(), .cut = true});
  const int id = it->second;
  link({Edge::kNode, id});
  Node& n = nodes_[static_cast<std::size_t>(id)];
  if (fresh || depth < n.depth) {
    n.depth = depth;
    n.parent = plan_.empty() ? -1 : plan_.back().node;
    n.parent_offer = plan_.empty() ? 0 : plan_.back().offer;
    if (!fresh && !n.cut) wait(id);
  }
  // A state whose answers are followed already, or will be from the road
  // that met it first, is left; one that the depth bound left unexplored is
  // explored once a road shorter than the bound meets it.
  if (!n.cut) throw Cut{};
  if (depth >= limits_.depth) {
    if (fresh) ++cut_;
    throw Cut{};
  }
  if (!fresh) --cut_;
  n.cut = false;
  n.edges.assign(offers_[static_cast<std::size_t>(ask)].size(), Edge{});
  n.next = 1;
  wait(id);
  plan_.push_back({id, 0});
  c.give(offers_[static_cast<std::size_t>(ask)][0]);
}

int Explorer::end_of(Exploration::End e) {
  // An end in the INS file explored is told by its position alone.
  if (e.file == ins_name_) e.file.clear();
  const std::string key = std::to_string(static_cast<int>(e.kind)) + "/" + std::to_string(e.error) + "/" +
                          std::to_string(e.where) + "/" + e.file + "/" + std::to_string(e.status) + "/" + e.message;
  auto [it, fresh] = end_ids_.try_emplace(key, static_cast<int>(ends_.size()));
  if (fresh) ends_.push_back(std::move(e));
  return it->second;
}

void Explorer::finish(const ProgramEnd& end, int status, RunConsole& c, bool no_memory) {
  Machine& m = c.machine();
  Exploration::End e;
  e.status = status;
  e.ins = c.top();
  if (no_memory) {
    e.kind = Exploration::EndKind::kMemory;
  } else if (end.error != 0) {
    e.kind = Exploration::EndKind::kFatal;
    e.error = end.error;
    e.message = fatal_text(end.error);
    // An endless loop is known by the place after which it began; where its
    // tokens ran out depends on how far it had come.
    e.where = end.error == kEndless ? c.last_at : end.pc;
    e.file = end.error == kEndless ? c.last_file : c.ins_file();
  } else if (!c.told().empty()) {
    e.kind = Exploration::EndKind::kFailure;
    e.message = c.told();
  } else if (status == 0) {
    e.kind = Exploration::EndKind::kEnd;
    // Token 5 ends the program from its handler, whose frame stays noted
    // (a nested file's caller has its cursor back by now); the last exit
    // of the top-level file leaves its cursor after it.
    const auto& frames = c.frames();
    if (!frames.empty() && frames.back().token == kEndToken) {
      e.where = frames.back().at;
      e.file = c.ins_file();
    } else if (!m.ins.bytes.empty()) {
      e.where = static_cast<std::int32_t>(m.ins.pc) - 1;
      e.file = c.ins_file();
    }
  } else {
    e.kind = Exploration::EndKind::kError;
  }
  link({Edge::kEnd, end_of(std::move(e))});
}

void Explorer::wrote(const std::string& path, std::uint64_t at, const std::vector<std::uint8_t>& bytes) {
  if (plan_.empty()) return;
  auto& after = written_[path][{at, bytes}];
  if (std::find_if(after.begin(), after.end(), [&](const Step& s) {
        return s.node == plan_.back().node && s.offer == plan_.back().offer;
      }) == after.end())
    after.push_back(plan_.back());
}

void Explorer::run_once() {
  RoadFiles files(frozen_);
  Files f(files);
  auto m = std::make_unique<Machine>();
  RunConsole c(*this, *m, files);
  m->con = &c;
  m->files = &f;
  m->handlers = &watched_table();
  m->watch = [](Machine& machine, std::uint32_t at) { static_cast<RunConsole&>(*machine.con).watch(at); };
  ++runs_;
  ProgramEnd end{0};
  try {
    run_(*m);
  } catch (const ProgramEnd& e) {
    end = e;
  } catch (const Cut&) {
    return;
  } catch (const Refused&) {
    ++refused_;
    link({Edge::kRefused, 0});
    return;
  } catch (const std::bad_alloc&) {
    finish(ProgramEnd{kStatusError}, kStatusError, c, true);
    return;
  }
  finish(end, close_product_at_end(*m, end.status), c);
}

void Explorer::wait(int node) {
  const auto d = static_cast<std::size_t>(nodes_[static_cast<std::size_t>(node)].depth);
  if (waiting_.size() <= d) waiting_.resize(d + 1);
  waiting_[d].push_back(node);
  nearest_ = std::min(nearest_, d);
}

bool Explorer::next_road() {
  for (; nearest_ < waiting_.size(); ++nearest_) {
    auto& level = waiting_[nearest_];
    while (!level.empty()) {
      const int id = level.back();
      Node& n = nodes_[static_cast<std::size_t>(id)];
      // Waiting at another length too, from a road found shorter since; or
      // every answer followed.
      if (static_cast<std::size_t>(n.depth) != nearest_ ||
          static_cast<std::size_t>(n.next) >= offers_[static_cast<std::size_t>(n.ask)].size()) {
        level.pop_back();
        continue;
      }
      // The shortest road known to the state, then its next answer.
      plan_.clear();
      plan_.push_back({id, n.next++});
      for (int k = n.parent, o = n.parent_offer; k >= 0;) {
        plan_.push_back({k, o});
        o = nodes_[static_cast<std::size_t>(k)].parent_offer;
        k = nodes_[static_cast<std::size_t>(k)].parent;
      }
      std::reverse(plan_.begin(), plan_.end());
      return true;
    }
  }
  return false;
}

void Explorer::tell_progress(bool now) {
  if (!progress_) return;
  if (!now && since(told_) < 0.1) return;
  told_ = Clock::now();
  progress_({runs_, nodes_.size(), ends_.size(), since(start_)});
}

void Explorer::begin_again(bool contents) {
  asks_.clear();
  offers_.clear();
  ask_ids_.clear();
  ask_keys_.clear();
  nodes_.clear();
  node_ids_.clear();
  waiting_.clear();
  nearest_ = 0;
  plan_.clear();
  root_end_ = {};
  ends_.clear();
  end_ids_.clear();
  written_.clear();
  cut_ = refused_ = 0;
  (contents ? contents_count_ : input_counts_) = true;
}

Exploration Explorer::explore() {
  try {
    for (bool more = true; more;) {
      if (runs_ >= limits_.runs) {
        stopped_ = Exploration::Stop::kRuns;
        break;
      }
      try {
        run_once();
      } catch (const Restart& r) {
        begin_again(r.contents);
        continue;
      }
      tell_progress(false);
      more = next_road();
    }
  } catch (const Stopped&) {
    stopped_ = stop_ && stop_() ? Exploration::Stop::kInterrupted : Exploration::Stop::kSeconds;
  } catch (const Unsteady&) {
    stopped_ = Exploration::Stop::kUnsteady;
  } catch (const std::bad_alloc&) {
    stopped_ = Exploration::Stop::kMemory;
  }
  tell_progress(true);
  return result();
}

Road Explorer::road_to(int node, int offer, const std::vector<int>& dist, const std::vector<Step>& parent) const {
  Road road;
  if (node < 0) return road;
  road.resize(static_cast<std::size_t>(dist[static_cast<std::size_t>(node)]) + 1);
  for (std::size_t i = road.size(); i-- > 0;) {
    const Node& n = nodes_[static_cast<std::size_t>(node)];
    road[i] = {asks_[static_cast<std::size_t>(n.ask)].get(),
               &offers_[static_cast<std::size_t>(n.ask)][static_cast<std::size_t>(offer)], n.top};
    const Step& p = parent[static_cast<std::size_t>(node)];
    node = p.node;
    offer = p.offer;
  }
  return road;
}

Exploration Explorer::result() {
  Exploration x;
  x.stopped = stopped_;
  x.runs = runs_;
  x.states = nodes_.size();
  x.cut = cut_;
  x.refused = refused_;
  x.answers = answers_;
  x.seconds = since(start_);
  x.limits = limits_;
  x.ins_name = ins_name_;
  x.inses = tops_;
  x.ins = std::move(ins_);
  x.reached = std::move(reached_);
  x.seen = frozen_.seen();

  // The shortest road to every state, breadth first from the first place.
  std::vector<int> dist(nodes_.size(), -1);
  std::vector<Step> parent(nodes_.size(), Step{-1, 0});
  if (!nodes_.empty()) {
    std::vector<int> queue{0};
    dist[0] = 0;
    for (std::size_t q = 0; q < queue.size(); ++q) {
      const int n = queue[q];
      const auto& edges = nodes_[static_cast<std::size_t>(n)].edges;
      for (std::size_t o = 0; o < edges.size(); ++o) {
        if (edges[o].kind != Edge::kNode || dist[static_cast<std::size_t>(edges[o].to)] >= 0) continue;
        dist[static_cast<std::size_t>(edges[o].to)] = dist[static_cast<std::size_t>(n)] + 1;
        parent[static_cast<std::size_t>(edges[o].to)] = {n, static_cast<int>(o)};
        queue.push_back(edges[o].to);
      }
    }
  }
  // The shortest road to every end: the answer that leads there from the
  // nearest state.
  std::vector<Step> best(ends_.size(), Step{-1, 0});
  std::vector<int> best_len(ends_.size(), -1);
  if (root_end_.kind == Edge::kEnd) best_len[static_cast<std::size_t>(root_end_.to)] = 0;
  for (std::size_t n = 0; n < nodes_.size(); ++n) {
    if (dist[n] < 0) continue;
    const auto& edges = nodes_[n].edges;
    for (std::size_t o = 0; o < edges.size(); ++o) {
      if (edges[o].kind != Edge::kEnd) continue;
      const auto e = static_cast<std::size_t>(edges[o].to);
      if (best_len[e] < 0 || dist[n] + 1 < best_len[e]) {
        best_len[e] = dist[n] + 1;
        best[e] = {static_cast<int>(n), static_cast<int>(o)};
      }
    }
  }
  x.ends = std::move(ends_);
  for (std::size_t e = 0; e < x.ends.size(); ++e)
    if (best_len[e] > 0) x.ends[e].road = road_to(best[e].node, best[e].offer, dist, parent);

  // The patches, file by file.
  for (auto& [path, writes] : written_) {
    Exploration::File f;
    f.name = path.rfind("./", 0) == 0 ? path.substr(2) : path;
    if (auto bytes = frozen_.bytes_of(path)) f.original = std::move(*bytes);
    for (auto& [at, after] : writes) {
      const Step* nearest = nullptr;
      for (const Step& s : after)
        if (dist[static_cast<std::size_t>(s.node)] >= 0 &&
            (!nearest || dist[static_cast<std::size_t>(s.node)] < dist[static_cast<std::size_t>(nearest->node)]))
          nearest = &s;
      if (nearest) f.writes.push_back({at.first, at.second, road_to(nearest->node, nearest->offer, dist, parent)});
    }
    x.files.push_back(std::move(f));
  }
  std::sort(x.files.begin(), x.files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });

  // The places of the dialogue: one for every read place, whatever its
  // state; a choice list's pages are one place.
  std::map<std::tuple<std::string, std::int32_t, int>, int> place_ids;
  std::vector<int> place_of(asks_.size());
  std::vector<std::vector<int>> item_of(asks_.size());  // ask item -> place item
  for (std::size_t i = 0; i < asks_.size(); ++i) {
    const Ask& a = *asks_[i];
    auto [it, fresh] =
        place_ids.try_emplace(std::make_tuple(a.file, a.at, static_cast<int>(a.kind)), static_cast<int>(x.places.size()));
    // A list's confirmation is asked of every entry: the place is the question.
    if (fresh)
      x.places.push_back(
          {a.kind, a.file, a.at, a.kind == Ask::Kind::kChoiceConfirm ? "If this is correct" : a.title, {}});
    place_of[i] = it->second;
    Exploration::Place& p = x.places[static_cast<std::size_t>(it->second)];
    item_of[i].assign(a.items.size(), -1);
    if (a.kind != Ask::Kind::kMenu && a.kind != Ask::Kind::kChoice) continue;
    // A choice list's page is the one whose digit it does not offer.
    int page = 1;
    if (a.kind == Ask::Kind::kChoice) {
      std::vector<bool> offered(10);
      for (const Ask::Item& item : a.items)
        if (item.key >= '1' && item.key <= '9') offered[static_cast<std::size_t>(item.key - '0')] = true;
      while (page < 9 && offered[static_cast<std::size_t>(page)]) ++page;
    }
    for (std::size_t k = 0; k < a.items.size(); ++k) {
      const Ask::Item& item = a.items[k];
      if (item.key == kKeyReturn || (a.kind == Ask::Kind::kChoice && item.key >= '0' && item.key <= '9')) continue;
      int found = -1;
      for (std::size_t j = 0; j < p.items.size() && found < 0; ++j)
        if (p.items[j].key == item.key && p.items[j].page == page && p.items[j].text == item.text) found = static_cast<int>(j);
      if (found < 0) {
        found = static_cast<int>(p.items.size());
        p.items.push_back({item.key, item.text, a.kind == Ask::Kind::kChoice ? page : 0, false});
      }
      item_of[i][k] = found;
    }
  }

  // The answers given, place to place.
  std::map<std::tuple<int, bool, int>, std::size_t> link_ids;
  std::map<int, std::size_t> refusal_ids;
  for (const Node& n : nodes_) {
    const auto ask = static_cast<std::size_t>(n.ask);
    const int from = place_of[ask];
    for (std::size_t o = 0; o < n.edges.size(); ++o) {
      const Edge& e = n.edges[o];
      if (e.kind == Edge::kNone) continue;
      const Offer& offer = offers_[ask][o];
      if (offer.item >= 0) {
        const int item = item_of[ask][static_cast<std::size_t>(offer.item)];
        if (item >= 0) x.places[static_cast<std::size_t>(from)].items[static_cast<std::size_t>(item)].chosen = true;
      }
      const std::string label = answer_label(*asks_[ask], offer);
      if (e.kind == Edge::kRefused) {
        auto [it, fresh] = refusal_ids.try_emplace(from, x.refusals.size());
        if (fresh) x.refusals.push_back({from, {}});
        auto& labels = x.refusals[it->second].labels;
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
        continue;
      }
      const bool to_end = e.kind == Edge::kEnd;
      const int to = to_end ? e.to : place_of[static_cast<std::size_t>(nodes_[static_cast<std::size_t>(e.to)].ask)];
      auto [it, fresh] = link_ids.try_emplace(std::make_tuple(from, to_end, to), x.links.size());
      if (fresh) x.links.push_back({from, to_end, to, {}});
      auto& labels = x.links[it->second].labels;
      if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
    }
  }
  // The roads point into these: they move with them.
  x.asks_ = std::move(asks_);
  x.offers_ = std::move(offers_);
  return x;
}

Exploration explore(FileSystem& disk, const std::function<void(Machine&)>& run, const ExploreLimits& limits,
                    const std::function<void(const ExploreProgress&)>& progress, const std::function<bool()>& stop) {
  return Explorer(disk, run, limits, progress, stop).explore();
}

}  // namespace qv
