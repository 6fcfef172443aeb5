// Every token handler. Each is called by xcute with PC just after its token
// byte and leaves PC at the next token to run.
#pragma once

namespace qv {

struct Machine;

// Console tokens: 8 file-name entry, 15 key pause, 24 write a line.
void tok_filename_entry(Machine& m);
void tok_key_pause(Machine& m);
void tok_write_line(Machine& m);

// Control flow: 3, 4, 5, 13, 14, 16-19, 37, 40.
void tok_call(Machine& m);
void tok_call_if(Machine& m);
void tok_end(Machine& m);
void tok_jump_if(Machine& m);
void tok_jump(Machine& m);
void tok_confirm_no_call(Machine& m);
void tok_confirm_no_jump(Machine& m);
void tok_confirm_yes_call(Machine& m);
void tok_confirm_yes_jump(Machine& m);
void tok_correct_no_jump(Machine& m);
void tok_correct_yes_jump(Machine& m);

// Letter menus: 22.
void tok_menu(Machine& m);

// Text variables: 9, 25, 30, 38, 39, 46, 48.
void tok_read_line(Machine& m);
void tok_write_text(Machine& m);
void tok_set_text(Machine& m);
void tok_read_name(Machine& m);
void tok_join(Machine& m);
void tok_char_code(Machine& m);
void tok_read_drive(Machine& m);

// Numeric variables, value entry and the radix: 10, 21, 26, 33, 36, 42, 43,
// 45, 53.
void tok_read_word(Machine& m);
void tok_arith(Machine& m);
void tok_show_value(Machine& m);
void tok_read_byte(Machine& m);
void tok_read_code(Machine& m);
void tok_read_lookup(Machine& m);
void tok_radix(Machine& m);
void tok_read_char(Machine& m);
void tok_read_decimal(Machine& m);

// Product files: 2, 12, 31, 32, 34, 35, 47.
void tok_copy(Machine& m);
void tok_fetch(Machine& m);
void tok_open(Machine& m);
void tok_close(Machine& m);
void tok_delete(Machine& m);
void tok_rename(Machine& m);
void tok_screen_line(Machine& m);

// Patches: 6, 23, 41.
void tok_write_range(Machine& m);
void tok_patch(Machine& m);
void tok_signature(Machine& m);

// Choice lists: 29.
void tok_choice(Machine& m);

// Nested INS files: 51.
void tok_dofile(Machine& m);

// Layout: 44, 49.
void tok_line_feeds(Machine& m);
void tok_centre(Machine& m);

}  // namespace qv
