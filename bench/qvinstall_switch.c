/* A minimal switch interpreter of the tokens that bench/qvinstall.sh's loops
 * run (call 3, jumpif 13, jump 14, arith 21, nop 50 and the leave tokens
 * 7, 20, 27, 28, 52), with the checks that qvinstall makes on them: every
 * fetch bounds-checked, variable numbers checked against the table, a
 * budget of 2^26 tokens, a poll for a break every 256 tokens, and calls run
 * by recursion with the nesting bound of 200. It is what the interpreter's
 * rates are measured against: the plain way to write the same loop.
 *
 *   qvinstall_switch FILE
 *
 * Runs the INS file FILE from its first token. Ends like qvinstall: status 0
 * at the exit token, 1 with the error's text on standard output otherwise
 * (the loops end with "Endless loop.").
 */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

enum { kNumVars = 70, kMaxDepth = 200, kBreakEvery = 256 };
#define kSteps (UINT32_C(1) << 26)

static unsigned char code[65536];
static uint32_t size;
static int16_t num[kNumVars];
static uint32_t left = kSteps;
static int depth;
static int radix = 2;
static volatile sig_atomic_t broken;

static void on_break(int sig) {
  (void)sig;
  broken = 1;
}

/* Out of line, as a poll of the console is. */
__attribute__((noinline)) static int break_pending(void) { return broken; }

__attribute__((noreturn, cold, noinline)) static void fail(const char* why) {
  printf("%s\n", why);
  exit(1);
}

static inline uint8_t fetch(uint32_t* pc) {
  if (*pc >= size) fail("Token fetch.");
  return code[(*pc)++];
}

static inline uint16_t fetch_word(uint32_t* pc) {
  uint16_t lo = fetch(pc);
  return (uint16_t)(lo | fetch(pc) << 8);
}

static inline int16_t* var(unsigned n) {
  if (n >= kNumVars) fail("Bad variable number.");
  return &num[n];
}

/* Runs from *PCP to a leave token; returns its result, *PCP after it. */
static int run(uint32_t* pcp) {
  if (depth >= kMaxDepth) fail("Nesting too deep.");
  ++depth;
  uint32_t pc = *pcp;
  for (;;) {
    if (left == 0) fail("Endless loop.");
    if (left-- % kBreakEvery == 0 && radix != 3 && break_pending()) fail("Break.");
    switch (fetch(&pc)) {
      case 3: { /* call W */
        uint32_t target = fetch_word(&pc);
        uint32_t back = pc;
        run(&target);
        pc = back;
        break;
      }
      case 13: { /* jumpif mode X Y rel W */
        uint8_t mode = fetch(&pc);
        int16_t x = (int16_t)fetch_word(&pc);
        int16_t y = (int16_t)fetch_word(&pc);
        uint8_t rel = fetch(&pc);
        if (mode & 1) x = *var((uint16_t)x);
        if (mode & 2) y = *var((uint16_t)y);
        uint16_t target = fetch_word(&pc);
        if (((rel & 1) && x == y) || ((rel & 2) && x < y) || ((rel & 4) && x > y)) pc = target;
        break;
      }
      case 14: /* jump W */
        pc = fetch_word(&pc);
        break;
      case 21: { /* arith D mode op X Y */
        uint8_t d = fetch(&pc);
        uint8_t mode = fetch(&pc);
        uint8_t op = fetch(&pc);
        int x = (int16_t)fetch_word(&pc);
        int y = (int16_t)fetch_word(&pc);
        if (mode & 1) x = *var((uint16_t)x);
        if (mode & 2) y = *var((uint16_t)y);
        int r;
        switch (op) {
          case '+': r = x + y; break;
          case '-': r = x - y; break;
          case '*': r = x * y; break;
          case '/':
            if (y == 0) continue;
            r = x / y;
            break;
          case '&': r = x & y; break;
          case '|': r = x | y; break;
          default: continue;
        }
        *var(d) = (int16_t)(uint16_t)r;
        break;
      }
      case 50: /* nop */
        break;
      case 7: case 20: case 28: /* leave with 0 */
        --depth;
        *pcp = pc;
        return 0;
      case 27:
        --depth;
        *pcp = pc;
        return 1;
      case 52:
        --depth;
        *pcp = pc;
        return 2;
      default:
        fail("Bad token xcute");
    }
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: qvinstall_switch FILE\n");
    return 2;
  }
  FILE* f = fopen(argv[1], "rb");
  if (!f) {
    perror(argv[1]);
    return 2;
  }
  size = (uint32_t)fread(code, 1, sizeof code, f);
  fclose(f);
  signal(SIGINT, on_break);
  /* The header: a text block (lines ended by 0, a further line after a 1),
   * the byte 1Ah, a version word. */
  uint32_t pc = 0;
  for (;;) {
    while (pc < size && code[pc] != 0) ++pc;
    if (++pc < size && code[pc] == 1) {
      ++pc;
      continue;
    }
    break;
  }
  if (pc + 3 > size || code[pc] != 0x1A) fail("Not an INS file.");
  pc += 3;
  return run(&pc) == 2 ? 0 : 1;
}
