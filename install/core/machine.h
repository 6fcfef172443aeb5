// The INS machine: every variable, buffer and flag that the token handlers
// share. One instance lives for the whole run; handlers reach it directly.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/patch_list.h"
#include "format/ins_values.h"
#include "host/console.h"
#include "host/files.h"

namespace qv {

// The table sizes kTextVars, kTextSize, kNumVars and kInputSize, the status
// flags and the radixes come with the INS format (format/ins_values.h),
// which the tools read too.
constexpr int kLocalFirst = 60;  // 60-69 belong to one INS file

// A file name's parts: at most 8 characters of name and 3 of extension.
constexpr int kNameChars = 8;
constexpr int kExtChars = 3;

// Tokens that xcute runs at most between two reads of the user's keys; every
// byte written counts as one token. Keys from a pipe are read only where the
// program asks for one, so a token program that loops without asking the
// user anything, writing or not, could not be stopped otherwise; no real INS
// program comes near this many.
constexpr std::uint32_t kStepsPerKey = 1u << 26;

// The INS file, held in memory, read through two independent cursors: PC for
// tokens and operands, RPC for the data areas. Positions are 16-bit, so only
// the first 65536 bytes are kept.
struct InsFile {
  std::vector<std::uint8_t> bytes;
  std::uint32_t pc = 0;   // 0-65536: one past the last byte after reading it
  std::uint32_t rpc = 0;
  std::int16_t last_tok = 0;   // last token-stream byte, -1 after a failed read
  std::int16_t last_data = 0;  // last data-stream byte, -1 after a failed read
};

struct Machine;

// What stands on the screen's current line, as far as a prompt goes: the
// bytes written since the last line end (the first 80 of them).
struct ShownLine {
  char bytes[80] = {};
  std::uint8_t size = 0;
};

// What xcute runs for each token value: the handler of a handler token, null
// for every other token. The handler layer builds the table (kHandlers in
// tokens/dispatch.h); whoever sets up a machine points it there.
using Handler = void (*)(Machine&);
using HandlerTable = std::array<Handler, 256>;

struct Machine {
  // Variables of the INS program.
  std::uint8_t text[kTextVars][kTextSize] = {};
  std::int16_t num[kNumVars] = {};

  // The one working line, and the parts the file-name check leaves.
  std::uint8_t input[kInputSize] = {};
  char drive[3] = {};
  char name[kNameChars + 1] = {};
  char ext[kExtChars + 1] = {};

  // The top-level INS file (shown in fatal reports) and the one being read.
  char ins_name[kInsNameSize] = {};
  char cur_ins_name[kInsNameSize] = {};
  InsFile ins;

  // Options from the command line.
  std::int16_t debug = 0;
  std::int16_t trace = 0;
  bool report_patches = false;  // -patch: every patch and fetched string is reported

  std::int16_t radix = kRadixDecimal;  // the current radix (Radix)

  // Product file and patches. The product file is open exactly while
  // product is set (its writes wait in its working copy until it is
  // closed); fileno is the number of the text variable that named
  // it (the writer writes only the patches meant for it); base is added to
  // every position in it, wrapping at 65536.
  std::unique_ptr<ProductFile> product;
  bool product_write_failed = false;  // a patch did not reach it (token 32 reports it)
  // A file that could not be written (or read to be copied) was told on the
  // console: the run goes on as the INS program directs, and ends with
  // status 1.
  bool failure_told = false;
  // The files the run has changed so far, as the INS program named them
  // (deleted: the name is gone), for the lines that tell a run cut short
  // what it leaves changed.
  struct Changed {
    std::string name;
    bool deleted = false;
  };
  std::vector<Changed> changed;
  std::int16_t fileno = 0;
  std::uint16_t base = 0;
  PatchList patches;
  std::uint16_t range_lo = 0, range_hi = 0;  // high 0: every label (outside token 6)

  const char* confirm = "";

  ShownLine shown;

  // Activations of xcute now running and the calls that they are running
  // (xcute runs a call token's stretch in its own loop); bounded so that a
  // runaway INS program ends through the fatal report instead of
  // overflowing the stack.
  int depth = 0;
  // Where the call at each depth goes back to: the full cursor after its W.
  std::array<std::uint32_t, kMaxDepth> returns{};
  // Told of every token, at its position, before it runs (the explorer
  // notes where a run goes); null in a run.
  void (*watch)(Machine& m, std::uint32_t at) = nullptr;
  // Tokens xcute may run between two key reads: kStepsPerKey, less where a
  // harness wants a loop to end sooner (a multiple of 256, so that a Ctrl-C
  // is still looked for at the first token after a key read).
  std::uint32_t steps_per_key = kStepsPerKey;
  // Tokens xcute may still run before the next key read (steps_per_key).
  std::uint32_t steps_left = kStepsPerKey;

  HostConsole* con = nullptr;
  Files* files = nullptr;
  const HandlerTable* handlers = nullptr;

  Machine() = default;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
};

// Clears what start-up clears: numeric variables 0-59, every text variable,
// and points the confirm prompt at its text.
void reset_variables(Machine& m);

// Bounds-checked access to the variables: a number beyond the tables can only
// come from a damaged INS file and ends the run through the fatal report.
[[noreturn]] void bad_variable(Machine& m);  // error 15
inline std::uint8_t* text_var(Machine& m, unsigned n) {
  if (n >= kTextVars) [[unlikely]]
    bad_variable(m);
  return m.text[n];
}
inline std::int16_t& num_var(Machine& m, unsigned n) {
  if (n >= kNumVars) [[unlikely]]
    bad_variable(m);
  return m.num[n];
}

// Length of a text variable's text: up to its NUL, at most 40 bytes.
std::size_t text_len(const std::uint8_t* t);
inline std::string_view text_view(const std::uint8_t* t) {
  return {reinterpret_cast<const char*>(t), text_len(t)};
}

}  // namespace qv
