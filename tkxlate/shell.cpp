#include "shell.h"

#include "messages.h"
#include "table.h"

namespace tkx {

namespace {

constexpr const char* kTitle = "                             TKXLATE V1.1 ";  // 29 spaces

constexpr const char* kMenuBox[] = {
    "  -----------------------------------------------------------------------------",
    "  | Select conversion type: (A/B/C/D/E/F)                                     |",
    "  |                                                                           |",
    "  |  A = Extended char set -> TK format    B = TK format -> Extended char set |",
    "  |                                                                           |",
    "  |  C = Other ZR products -> TK format    D = TK format -> Other ZR products |",
    "  |                                                                           |",
    "  |  E = Full character set conversion     F = Exit                           |",
    "  -----------------------------------------------------------------------------",
};

}  // namespace

int fold_key(int k) { return (k >= 0x60 ? k - 0x20 : k) & 0x3F; }

std::optional<Option> option_of(int folded) {
  if (folded < static_cast<int>(Option::kA) || folded > static_cast<int>(Option::kF)) return std::nullopt;
  return static_cast<Option>(folded);
}

std::optional<Rule> rule_of(Option option) {
  switch (option) {
    case Option::kA: return Rule::kA;
    case Option::kB: return Rule::kB;
    case Option::kC: return Rule::kC;
    case Option::kD: return Rule::kD;
    case Option::kE: return Rule::kE;
    case Option::kF: return std::nullopt;
  }
  return std::nullopt;
}

char letter_of(Option option) { return static_cast<char>('A' + static_cast<int>(option) - 1); }

std::string command_tail(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail.push_back(' ');
    tail.append(argv[i]);
  }
  return tail;
}

std::vector<std::string> split_tail(std::string_view tail, size_t max) {
  std::vector<std::string> args;
  size_t i = 0;
  while (args.size() < max) {
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) <= 0x20) ++i;
    if (i == tail.size()) break;
    size_t b = i;
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) > 0x20) ++i;
    args.emplace_back(tail.substr(b, i - b));
  }
  return args;
}

int Shell::run(std::string_view tail) {
  try {
    std::vector<std::string> args = split_tail(tail);
    if (args.empty()) {
      interactive();
    } else {
      command_line(args);
    }
    cleanup();
    return kExitDone;
  } catch (const Fatal& f) {
    con_.write(message(f.code));
    con_.write(message(kMsgAborted));
    cleanup();
    return kExitError;
  } catch (const Quit& q) {
    cleanup();
    return q.status;
  }
}

void Shell::cleanup() {
  input_.reset();
  temp_.discard();
  table_file_.reset();
  con_.flush();
}

void Shell::reset() {
  option_ = Option::kF;
  rule_ = Rule::kA;
  input_name_.clear();
  output_name_.clear();
  input_.reset();
  input_id_.reset();
  table_file_.reset();
  table_.fill(0);
}

void Shell::menu_box() {
  con_.write("\r\n");
  for (const char* line : kMenuBox) {
    con_.write(line);
    con_.write("\r\n");
  }
}

void Shell::interactive() {
  interactive_ = true;
  con_.clear_screen();
  con_.write(kTitle);
  for (;;) {
    reset();
    menu_box();
    for (;;) {
      int k = con_.read_key();
      if (k == kEndOfInput) throw quit_at_key(k);
      if (std::optional<Option> o = option_of(fold_key(k))) {
        option_ = *o;
        break;
      }
    }
    con_.write("Selected option: ");
    con_.write_char(letter_of(option_));
    option_setup(std::nullopt);
    input_step();
    output_step(std::nullopt);
    convert();
    con_.write("Convert more files (Y/N) ? ");
    if (fold_key(key_with_echo()) != kYes) return;
  }
}

void Shell::command_line(const std::vector<std::string>& args) {
  // 1. The input file: no second chance once a name is settled.
  if (args[0].size() > kMaxNameArgument) throw Fatal{kMsgArgTooLong};
  std::string name = args[0];
  while (name_part_empty(name)) {
    con_.write(message(kMsgInvalidFilename));
    con_.write(message(kMsgReenter));
    name = file_prompt("File to convert? ");
  }
  if (!open_input_file(name)) throw Fatal{kMsgNoInputFile};

  // 2. The output file.
  bool output_done = false;
  if (args.size() > 1) {
    if (args[1].size() > kMaxNameArgument) throw Fatal{kMsgArgTooLong};
    output_step(args[1]);
    output_done = true;
  }

  // 3. The option letter.
  bool option_done = false;
  if (args.size() > 2) {
    if (args[2].size() > 1) throw Fatal{kMsgArgTooLong};
    std::optional<Option> o = option_of(fold_key(static_cast<unsigned char>(args[2][0])));
    if (!o) throw Fatal{kMsgBadOption};
    option_ = *o;
    option_done = true;
  }

  // 4. The table number.
  bool setup_done = false;
  if (args.size() > 3) {
    if (args[3].size() > 2) throw Fatal{kMsgArgTooLong};
    option_setup(table_number_argument(args[3]));
    setup_done = true;
  }

  // 5. What the command line left out, in order.
  if (!option_done) {
    menu_box();
    option_ = menu_key_with_echo();
  }
  if (!setup_done) option_setup(std::nullopt);
  if (!output_done) output_step(std::nullopt);

  convert();
}

Option Shell::menu_key_with_echo() {
  for (;;) {
    if (std::optional<Option> o = option_of(fold_key(key_with_echo()))) return *o;
    con_.write(message(kMsgBadOption));
  }
}

void Shell::option_setup(std::optional<int> table_number) {
  std::optional<Rule> rule = rule_of(option_);
  if (!rule) throw Quit{};  // option F
  rule_ = *rule;
  const TableUse use = table_use(rule_);
  if (use == TableUse::kNone) return;
  table_file_.reset(open_table_file());
  if (!table_file_) throw Fatal{kMsgNoTableFile};
  FdSource src(table_file_.get());
  set_up_table(con_, src, use == TableUse::kReversed, table_number, table_);
}

std::string Shell::file_prompt(const char* prompt) {
  con_.write("\r\n");
  con_.write(prompt);
  std::string line;
  for (;;) {
    int k = con_.read_key();
    if (k == kEndOfInput || k == kKeyCtrlC) throw quit_at_key(k);
    if (k == kKeyBackspace || k == kKeyDel) {
      if (!line.empty()) {
        line.pop_back();
        con_.write("\b \b");
      }
    } else if (k == kKeyEnter) {
      con_.write("\r");
      break;
    } else if (line.size() >= kNameBufferSize || k == kKeyNoFit) {
      con_.write("\a");
    } else {
      line.push_back(static_cast<char>(k));
      con_.write_char(k);
    }
  }
  return std::string(first_word(line));
}

bool Shell::open_input_file(const std::string& name) {
  input_.reset(open_input(name));
  if (!input_) return false;
  input_name_ = name;
  input_id_ = file_id(name);
  return true;
}

void Shell::input_step() {
  for (;;) {
    std::string name = file_prompt("File to convert? ");
    if (name_part_empty(name)) {
      con_.write(message(kMsgInvalidFilename));
    } else if (open_input_file(name)) {
      return;
    } else {
      con_.write(message(kMsgNoInputFile));
    }
    con_.write(message(kMsgReenter));
  }
}

void Shell::output_step(std::optional<std::string> given) {
  std::string name;
  for (;;) {
    if (given) {
      name = *given;
      given.reset();
    } else {
      name = file_prompt("File to result ? ");
    }
    // Only a regular file can be replaced by the result: renaming it over a
    // directory fails, and over a device or a FIFO (/dev/null, say) it would
    // put a plain file in that node's place. So such a name has no name part
    // either.
    if (name_part_empty(name) || not_a_regular_file(name)) {
      con_.write(message(kMsgInvalidFilename));
      if (interactive_) con_.write(message(kMsgReenter));
      continue;
    }
    std::optional<FileId> id = file_id(name);
    if (id) {
      con_.write(message(input_id_ && *id == *input_id_ ? kMsgOutputIsInput : kMsgOutputExists));
      if (fold_key(key_with_echo()) != kYes) continue;
    }
    break;
  }
  output_name_ = name;
  temp_.create_for(output_name_);
}

int Shell::key_with_echo() {
  int k = con_.read_key();
  // Ctrl-C acts as the break key here: the run ends through the clean-up.
  if (k == kEndOfInput || k == kKeyCtrlC) throw quit_at_key(k);
  if (k != kKeyNoFit) con_.write_char(k);  // a key no byte stands for shows nothing
  return k;
}

void Shell::convert() {
  // Ctrl-C ends the run from here on; only then is "Converting ...." shown,
  // so that whoever sees it can interrupt what it announces.
  BusyScope busy(con_);
  con_.write("\r\nConverting ....");
  con_.flush();
  FdSource src(input_.get());
  FdSink sink(temp_.fd());
  ConvertStatus status = tkx::convert(rule_, table_, src, sink);
  switch (status) {
    case ConvertStatus::kOk: break;
    case ConvertStatus::kNoMemory: throw Fatal{kMsgNoMemory};
    case ConvertStatus::kReadError: throw Fatal{kMsgDiskRead};
    case ConvertStatus::kWriteError: throw Fatal{kMsgDiskWrite};
  }
  if (!temp_.commit(output_name_)) throw Fatal{kMsgDiskWrite};
  input_.reset();
  con_.write("\r\nConversion successfully completed. ");
}

}  // namespace tkx
