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

// For 'b', 62h - 20h = 42h, whose low six bits are 2, option B; 'y' goes from 79h to 59h to 19h,
// kYes. Other codes land on the same numbers (01h gives 1 too), so a match does not prove that a
// letter was typed.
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

int Shell::run(const std::vector<std::string>& args) {
  try {
    if (args.empty()) {
      interactive();
    } else {
      command_line(args);
    }
    cleanup();
    return told_ ? kExitError : kExitDone;
  } catch (const Fatal& f) {
    con_.write(message(f.code));
    con_.write(message(kMsgAborted));
    cleanup();
    if (!f.name.empty()) con_.tell(f.name + ": " + f.reason);
    return kExitError;
  } catch (const Quit& q) {
    cleanup();
    return q.status == kExitDone && told_ ? kExitError : q.status;
  }
}

void Shell::cleanup() {
  input_.reset();
  // Deletes a half-written result after an error or a quit; the output it was meant to replace
  // stays as it was.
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
  input_fifo_ = false;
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
      // Ctrl-C ends the program here too, as at a file prompt (it would
      // fold to option C).
      if (k == kEndOfInput || k == kKeyCtrlC) throw quit_at_key(k);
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

namespace {

// Fatal when a command-line argument is longer than `limit` characters.
void check_length(const std::string& arg, size_t limit) {
  if (arg.size() <= limit) return;
  throw Fatal{kMsgArgTooLong, arg, "longer than " + std::to_string(limit) + (limit == 1 ? " character" : " characters")};
}

}  // namespace

void Shell::command_line(const std::vector<std::string>& args) {
  // 1. The input file: no second chance once a name is settled.
  check_length(args[0], kMaxNameArgument);
  std::string name = args[0];
  while (name_part_empty(name)) {
    con_.write(message(kMsgInvalidFilename));
    con_.write(message(kMsgReenter));
    name = file_prompt("File to convert? ");
  }
  if (std::optional<FileError> e = open_input_file(name)) throw fatal(kMsgNoInputFile, *e);

  // 2. The output file.
  bool output_done = false;
  if (args.size() > 1) {
    check_length(args[1], kMaxNameArgument);
    output_step(args[1]);
    output_done = true;
  }

  // 3. The option letter. (An empty argument stands for no letter.)
  bool option_done = false;
  if (args.size() > 2) {
    check_length(args[2], 1);
    std::optional<Option> o = option_of(args[2].empty() ? 0 : fold_key(static_cast<unsigned char>(args[2][0])));
    if (!o) throw Fatal{kMsgBadOption, args[2], "not one of the options A to F"};
    option_ = *o;
    option_done = true;
  }

  // 4. The table number.
  bool setup_done = false;
  if (args.size() > 3) {
    check_length(args[3], 2);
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
  TableFile file = open_table_file(data_folder_);
  if (file.fd < 0) throw fatal(kMsgNoTableFile, file.error);
  table_file_.reset(file.fd);
  FdSource src(table_file_.get());
  set_up_table(con_, src, file.path, use == TableUse::kReversed, table_number, table_);
}

std::string Shell::file_prompt(const char* prompt) {
  con_.write("\r\n");
  con_.write(prompt);
  std::string line;
  std::vector<size_t> sizes;  // of each character typed: a UTF-8 one has several bytes
  for (;;) {
    std::string typed;
    int k = con_.read_name_key(typed);
    if (k == kEndOfInput || k == kKeyCtrlC) throw quit_at_key(k);
    if (k == kKeyBackspace || k == kKeyDel) {
      if (!sizes.empty()) {
        line.resize(line.size() - sizes.back());
        sizes.pop_back();
        con_.write("\b \b");
      }
    } else if (k == kKeyEnter) {
      con_.write("\r");
      break;
    } else if (sizes.size() >= kNameBufferSize || k == kKeyNoFit) {
      con_.write("\a");
    } else if (k == kKeyHostChar) {
      line += typed;
      sizes.push_back(typed.size());
      con_.write_host(typed);
    } else {
      line.push_back(static_cast<char>(k));
      sizes.push_back(1);
      con_.write_char(k);
    }
  }
  return std::string(first_word(line));
}

std::optional<FileError> Shell::open_input_file(const std::string& name) {
  Opened o = open_input(name);
  if (o.fd < 0) return o.error;
  input_.reset(o.fd);
  input_fifo_ = o.fifo;
  input_name_ = name;
  input_id_ = file_id(name);
  return std::nullopt;
}

void Shell::input_step() {
  for (;;) {
    std::string name = file_prompt("File to convert? ");
    std::optional<FileError> e;
    if (name_part_empty(name)) {
      con_.write(message(kMsgInvalidFilename));
    } else if (!(e = open_input_file(name))) {
      return;
    } else {
      con_.write(message(kMsgNoInputFile));
    }
    con_.write(message(kMsgReenter));
    // A file that is there but cannot be read is told, and the run's status
    // tells it too; one that is not there (or is a directory) is simply asked
    // for again.
    if (e && e->err != ENOENT && e->err != ENOTDIR && e->err != EISDIR) {
      con_.tell(e->name + ": " + e->reason());
      told_ = true;
    }
  }
}

void Shell::output_step(std::optional<std::string> given) {
  std::string name;
  for (;;) {
    if (given) {
      name = *given;
      // Used up after one try: a refused name would otherwise come round forever instead of
      // leading to the prompt.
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
      // Identity, not spelling, decides: "./a.txt" is found to be the input "a.txt". Going on is
      // possible even then, since the result goes to a temporary file and takes the input's place
      // only after the conversion has read it.
      con_.write(message(input_id_ && *id == *input_id_ ? kMsgOutputIsInput : kMsgOutputExists));
      if (fold_key(key_with_echo()) != kYes) continue;
    }
    break;
  }
  output_name_ = name;
  // A failure to create the file shows up only in convert(), as a disk write error.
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
  if (input_fifo_) wait_for_writer(input_.get());
  FdSource src(input_.get());
  FdSink file(temp_.fd());
  std::optional<WriterThread> writer;
  ByteSink& sink = writes_in_thread(rule_, file.in_memory()) ? writer.emplace(file) : static_cast<ByteSink&>(file);
  ConvertStatus status = tkx::convert(rule_, table_, src, sink);
  switch (status) {
    case ConvertStatus::kOk: break;
    case ConvertStatus::kNoMemory: throw fatal(kMsgNoMemory, FileError{input_name_, ENOMEM, ""});
    case ConvertStatus::kReadError: throw fatal(kMsgDiskRead, FileError{input_name_, src.error(), ""});
    case ConvertStatus::kBadText:  // the menu's rules take every byte: not met here
      throw fatal(kMsgDiskRead, FileError{input_name_, EILSEQ, ""});
    case ConvertStatus::kWriteError:
      throw fatal(kMsgDiskWrite, temp_.exists() ? FileError{temp_.path(), sink.error(), ""} : temp_.creation_error());
  }
  if (std::optional<FileError> e = temp_.commit(output_name_)) throw fatal(kMsgDiskWrite, *e);
  input_.reset();
  con_.write("\r\nConversion successfully completed. ");
}

}  // namespace tkx
