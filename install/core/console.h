// Console routines that xcute, the fatal report, every token handler and the
// start-up share: output, text blocks of the token stream, the key reader,
// the key pause, yes/no answers, the file-name entry and check, and the byte
// dump. They speak to the user through the machine's host console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/console.h"

namespace qv {

struct Machine;

// Output. Every byte written counts as one token against the run of tokens
// xcute may go before the next read of the user's input, so that a program
// that loops writing output ends as an endless loop.
void write_bytes(Machine& m, const char* bytes, std::size_t n);
void write_char(Machine& m, std::uint8_t c);
void write_str(Machine& m, std::string_view s);
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void writef(Machine& m, const char* format, ...);

// The bytes at PC up to their 0 byte, no line end added (token 24).
void write_text_line(Machine& m);
// The text block at PC, each line preceded by a line end.
void write_text_block(Machine& m);
void skip_text_block(Machine& m);

// Takes STEPS from the run of tokens xcute may still go (kStepsPerKey).
void spend(Machine& m, std::size_t steps);

// A Ctrl-C typed while the program is busy ends the run as one typed at a
// key read, unless the current radix is 3 (then the next key read takes it
// as a key).
void check_break(Machine& m);

// Tells the console where the next read of the user's input takes place
// (host/console.h, Ask), before that read: A's kind, position, title and
// items as the caller gives them; the INS file, the current radix and, for a
// line or an entry given no title, the prompt on the screen's current line
// filled in here. Every read place of the program calls it (the routines
// below for the reads they make whole); it changes nothing that the run
// does.
void asking(Machine& m, Ask& a);

// One key, 0-255. Ctrl-C (unless the current radix is 3) and the end of the
// input end the run with "\nReturning you to the system.\n". A typed
// character that the PC's set lacks is passed over without a sound (menus,
// answers); read_edit_key, for edited entries, rings the bell at it.
std::uint8_t read_key(Machine& m);
std::uint8_t read_edit_key(Machine& m);

// The reads below tell the console of their place first (asking), as A
// describes it; what they know of it themselves they fill in (the items of
// a question, an entry's limit).

// One line of input into the input buffer (NUL-terminated, cut to fit);
// returns its length. Input that has ended, or a Ctrl-C at the line, ends
// the run as at a key read.
std::size_t read_line_input(Machine& m, Ask a = {.kind = Ask::Kind::kLine});

// AT: the position of the token that pauses, -1 for the start-up's pause.
void key_pause(Machine& m, std::int32_t at = -1);
// Y or <RETURN>: 1; N: 0. Other keys are ignored. The answer is echoed.
int yes_no(Machine& m, Ask a = {.kind = Ask::Kind::kQuestion});
int yes_no_question(Machine& m, Ask a = {.kind = Ask::Kind::kConfirm});

// The longest answer of the file-name entry: d:, eight characters, a dot and
// three more.
constexpr std::size_t kFileNameMax = 14;

// Edits a file name [d:]name[.ext] in the input buffer; on a non-empty
// answer copies it with its NUL to DEST (at least 15 bytes), which may be the
// input buffer itself.
void filename_entry(Machine& m, std::uint8_t* dest, Ask a = {.kind = Ask::Kind::kFileName});

// Fault codes of the file-name check.
enum NameFault : int {
  kNameOk = 0,
  kBadDrive = 1,     // a drive letter past P
  kBadNameChar = 2,  // a character that no file name holds, or a second dot
  kNoName = 3,       // no name before the extension
  kLongName = 4,     // more than 8 name characters
  kLongExt = 5,      // more than 3 extension characters
};

// Splits S into the drive, name and extension parts of the machine; returns
// its NameFault (kNameOk for a well-formed name).
int filename_check(Machine& m, std::string_view s);

bool is_filename_char(std::uint8_t c);

void byte_dump(Machine& m, const std::uint8_t* bytes, std::size_t n);

}  // namespace qv
