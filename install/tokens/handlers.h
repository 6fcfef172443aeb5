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

}  // namespace qv
