// Every token handler. Each is called by xcute with PC just after its token
// byte and leaves PC at the next token to run.
#pragma once

namespace qv {

struct Machine;

// Console tokens: 8 file-name entry, 15 key pause, 24 write a line.
void tok_fname(Machine& m);
void tok_pause(Machine& m);
void tok_print(Machine& m);

// Control flow: 5, 16-19, 37, 40 (xcute runs 3, 4, 13 and 14 itself).
void tok_end(Machine& m);
void tok_cnocall(Machine& m);
void tok_cnojump(Machine& m);
void tok_cyescall(Machine& m);
void tok_cyesjump(Machine& m);
void tok_oknojump(Machine& m);
void tok_okyesjump(Machine& m);

// Letter menus: 22.
void tok_menu(Machine& m);

// Text variables: 9, 25, 30, 38, 39, 46, 48.
void tok_readln(Machine& m);
void tok_prtext(Machine& m);
void tok_settext(Machine& m);
void tok_readname(Machine& m);
void tok_join(Machine& m);
void tok_charcode(Machine& m);
void tok_readdrive(Machine& m);

// Numeric variables, value entry and the radix: 10, 26, 33, 36, 42, 43, 45,
// 53 (xcute runs the arithmetic, 21, itself).
void tok_readword(Machine& m);
void tok_prvalue(Machine& m);
void tok_readbyte(Machine& m);
void tok_readcode(Machine& m);
void tok_readlookup(Machine& m);
void tok_radix(Machine& m);
void tok_readchar(Machine& m);
void tok_readdec(Machine& m);

// Product files: 2, 12, 31, 32, 34, 35, 47.
void tok_copy(Machine& m);
void tok_fetch(Machine& m);
void tok_open(Machine& m);
void tok_close(Machine& m);
void tok_delete(Machine& m);
void tok_rename(Machine& m);
void tok_screen(Machine& m);

// Patches: 6, 23, 41.
void tok_wrpatch(Machine& m);
void tok_patch(Machine& m);
void tok_signature(Machine& m);

// Choice lists: 29.
void tok_choice(Machine& m);

// Nested INS files: 51.
void tok_dofile(Machine& m);

// Layout: 44, 49.
void tok_newlines(Machine& m);
void tok_centre(Machine& m);

}  // namespace qv
