#include "explore/state.h"

#include <algorithm>
#include <cstring>

#include "core/machine.h"
#include "format/ins_format.h"
#include "format/operands.h"

namespace qv {

namespace {

// The handlers that run a stretch in an activation of its own.
constexpr std::uint8_t kMenuToken = *token_of("menu");
constexpr std::uint8_t kDofileToken = *token_of("dofile");

void feed_ask(Digest& d, const Ask& a) {
  d.number(a.kind);
  d.number(a.value);
  d.text(a.file);
  d.number(a.at);
  d.text(a.title);
  d.number(a.items.size());
  for (const Ask::Item& item : a.items) {
    d.number(item.key);
    d.text(item.text);
  }
  d.number(a.limit);
  d.number(a.radix);
}

void feed_product(Digest& d, const ProductFile* p, bool contents) {
  d.number(p != nullptr);
  if (!p) return;
  const ProductFile::State s = p->state();
  d.text(s.name);
  d.text(s.path);
  d.number(s.info.regular);
  d.number(s.info.mode);
  d.number(s.info.size);
  d.number(s.info.dev);
  d.number(s.info.ino);
  // Every token that reads or writes the file seeks first: the position
  // decides nothing between two tokens. Its bytes and size are its contents.
  if (contents) {
    d.bytes(s.head.data(), s.head.size());
    d.number(s.size);
  }
  d.number(s.changed);
  d.number(s.failed.op);
  d.number(s.failed.code);
  d.text(s.failed.name);
  d.number(s.closed);
}

// A patch written to every file it was meant for is never written again
// (a newer one for its label takes its place): its bytes live on only in the
// files, which count as their contents do.
void feed_patches(Digest& d, const PatchList& list, bool contents) {
  d.number(list.empty());
  if (!list.empty()) d.number(list.origin());
  list.each_in_order([&](const PatchNode& node) {
    if (!contents && (node.label == 0 || node.fileno == 0)) return;
    d.number(node.label);
    d.number(node.fileno);
    d.bytes(node.bytes.data(), node.bytes.size());
  });
  d.word(~std::uint64_t{0});
}

}  // namespace

Digest::Value file_digest(const Machine& m) {
  Digest d;
  d.bytes(m.ins.bytes.data(), m.ins.bytes.size());
  return d.value();
}

Digest::Value caller_digest(const Machine& m, const Digest::Value& file) {
  Digest d;
  d.digest(file);
  d.number(m.ins.pc);
  d.text(m.cur_ins_name);
  d.bytes(m.num + kLocalFirst, sizeof m.num - kLocalFirst * sizeof m.num[0]);
  return d.value();
}

Digest::Value ask_digest(const Ask& a) {
  Digest d;
  feed_ask(d, a);
  return d.value();
}

void loop_state(const Machine& m, const std::vector<Frame>& frames, std::string& out) {
  const auto put = [&out](const auto& v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
  // The numbers first: a loop that counts differs there at once.
  put(m.num);
  put(m.ins.pc);
  put(m.ins.rpc);
  put(m.ins.last_tok);
  put(m.ins.last_data);
  put(m.ins.bytes.data());
  put(m.depth);
  for (int level = 0; level < m.depth && level < kMaxDepth; ++level) put(m.returns[static_cast<std::size_t>(level)]);
  put(frames.size());
  for (const Frame& f : frames) {
    put(f.at);
    put(f.token);
    put(f.depth);
    put(f.caller.hi);
    put(f.caller.lo);
  }
  put(m.radix);
  put(m.base);
  put(m.fileno);
  put(m.range_lo);
  put(m.range_hi);
  put(m.debug);
  put(m.trace);
  put(m.report_patches);
  put(m.product_write_failed);
  put(m.failure_told);
  put(m.product.get());
  put(m.confirm);
  put(m.shown.size);
  out.append(m.shown.bytes, m.shown.size);
  put(m.text);
  put(m.input);
  put(m.drive);
  put(m.name);
  put(m.ext);
  put(m.ins_name);
  put(m.cur_ins_name);
}

bool loop_numbers_match(const Machine& m, const std::string& state) {
  return state.size() >= sizeof m.num && std::memcmp(state.data(), m.num, sizeof m.num) == 0;
}

bool variable_patch_reads_input(const Machine& m) {
  const auto patch = patch_operands(m.ins.bytes, m.ins.pc);
  return patch && patch_from_variable(patch->format) && patch->count > 3;
}

Digest::Value state_digest(const Machine& m, RoadFiles& files, const std::vector<Frame>& frames, bool nested,
                           bool contents, bool input, const Ask& a) {
  Digest d;
  feed_ask(d, a);
  d.bytes(m.text, sizeof m.text);
  d.bytes(m.num, sizeof m.num);
  d.number(input);
  if (input) d.bytes(m.input, sizeof m.input);
  d.bytes(m.drive, sizeof m.drive);
  d.bytes(m.name, sizeof m.name);
  d.bytes(m.ext, sizeof m.ext);
  d.bytes(m.ins_name, sizeof m.ins_name);
  d.bytes(m.cur_ins_name, sizeof m.cur_ins_name);
  d.number(nested);
  if (nested) d.digest(file_digest(m));
  d.number(m.ins.pc);
  d.number(m.ins.rpc);
  d.number(m.ins.last_tok);
  d.number(m.ins.last_data);
  d.number(m.debug);
  d.number(m.trace);
  d.number(m.report_patches);
  d.number(m.radix);
  feed_product(d, m.product.get(), contents);
  d.number(m.product_write_failed);
  d.number(m.failure_told);
  d.number(m.fileno);
  d.number(m.base);
  feed_patches(d, m.patches, contents);
  d.number(m.range_lo);
  d.number(m.range_hi);
  d.text(m.confirm);
  d.bytes(m.shown.bytes, m.shown.size);
  d.number(m.depth);
  d.number(frames.size());
  for (const Frame& f : frames) {
    d.number(f.at);
    d.number(f.token);
    d.number(f.depth);
    d.digest(f.caller);
  }
  // Each depth is a call's or an activation's that a handler began (a
  // menu's body, a nested file; start-up's is the first); a call goes back
  // to its return position.
  for (int level = 1; level < m.depth; ++level) {
    const bool activation = std::any_of(frames.begin(), frames.end(), [&](const Frame& f) {
      return f.depth == level && (f.token == kMenuToken || f.token == kDofileToken);
    });
    if (!activation) d.number(m.returns[static_cast<std::size_t>(level)]);
  }
  files.digest(d, contents);
  return d.value();
}

}  // namespace qv
