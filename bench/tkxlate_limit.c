/* The limit of a converter that does no conversion: one thread reads IN in
 * blocks of 1 MiB, as tkxlate does, and after each block writes its share
 * of OUT_SIZE bytes (what the conversion would have made of it) to a new
 * file beside OUT, then flushes it to disk, renames it over OUT and flushes
 * the directory, as tkxlate puts its result in place. bench/tkxlate.sh
 * times it beside each option with that option's output size.
 *   tkxlate_limit IN OUT OUT_SIZE
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kBlock = 1 << 20 };

static int write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: tkxlate_limit IN OUT OUT_SIZE\n");
    return 2;
  }
  const char* out = argv[2];
  const unsigned long long out_size = strtoull(argv[3], NULL, 10);
  int in = open(argv[1], O_RDONLY);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) {
    perror(argv[1]);
    return 1;
  }
  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.limit", out);
  int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) {
    perror(tmp);
    return 1;
  }
  static char buf[kBlock];
  const unsigned long long in_size = (unsigned long long)st.st_size;
  unsigned long long got = 0, written = 0;
  for (;;) {
    size_t have = 0;
    while (have < kBlock) {
      ssize_t r = read(in, buf + have, kBlock - have);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        perror(argv[1]);
        return 1;
      }
      if (r == 0) break;
      have += (size_t)r;
    }
    got += have;
    /* The output that this much input would have given, so far. */
    unsigned long long due = in_size ? (unsigned long long)((long double)out_size * got / in_size) : out_size;
    if (have == 0) due = out_size;
    while (written < due) {
      size_t n = due - written < kBlock ? (size_t)(due - written) : kBlock;
      if (write_all(fd, buf, n) != 0) {
        perror(tmp);
        return 1;
      }
      written += n;
    }
    if (have == 0) break;
  }
  if (fsync(fd) != 0 || close(fd) != 0 || rename(tmp, out) != 0) {
    perror(out);
    return 1;
  }
  char dir_name[4096];
  snprintf(dir_name, sizeof dir_name, "%s", out);
  int dir = open(dirname(dir_name), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  close(in);
  return 0;
}
