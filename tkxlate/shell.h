// The converter around the conversion: the command line, the two modes, the
// menu, the file prompts, the output checks, the conversion cycle, the
// fatal-error path and the clean-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "engine.h"
#include "files.h"

namespace tkx {

inline constexpr size_t kNameBufferSize = 160;  // characters taken at a file prompt (a UTF-8 one counts once)
inline constexpr size_t kMaxNameArgument = 128;

// Key folding: k - 20h from 60h up, then the low six bits. A-F and a-f give
// the option numbers 1-6, Y and y give kYes.
int fold_key(int k);
inline constexpr int kYes = 0x19;

// The menu's options, numbered as the letters A-F fold.
enum class Option { kA = 1, kB, kC, kD, kE, kF };
// The option of a folded key, if it gives one (1-6).
std::optional<Option> option_of(int folded);
// The rule that an option converts with; none for F, which ends the program.
std::optional<Rule> rule_of(Option option);
char letter_of(Option option);

class Shell {
 public:
  // `data_folder`: where TKXLATE.TBL is looked for after the current
  // directory.
  Shell(Console& con, std::string data_folder) : con_(con), data_folder_(std::move(data_folder)) {}
  // Runs the program on its arguments, each one name or word as the shell
  // gave it (blanks included), of which the first four are read. Returns
  // the exit status: 1 after the fatal-error path (or an input file that
  // could not be read, told and asked for again), 3 when the input ended at
  // a key read, else 0.
  int run(const std::vector<std::string>& args);

 private:
  void interactive();
  void command_line(const std::vector<std::string>& args);
  void reset();
  void menu_box();
  void option_setup(std::optional<int> table_number);
  Option menu_key_with_echo();
  std::string file_prompt(const char* prompt);
  void input_step();
  std::optional<FileError> open_input_file(const std::string& name);
  void output_step(std::optional<std::string> given);
  int key_with_echo();
  void convert();
  void cleanup();

  Console& con_;
  std::string data_folder_;
  bool interactive_ = false;
  bool told_ = false;  // an error was told on standard error and the run went on
  Option option_ = Option::kF;
  Rule rule_ = Rule::kA;
  std::string input_name_;
  std::string output_name_;
  UniqueFd input_;
  bool input_fifo_ = false;
  std::optional<FileId> input_id_;
  UniqueFd table_file_;
  TempFile temp_;
  TranslationTable table_{};
};

}  // namespace tkx
