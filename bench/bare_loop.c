/* The machine's limit for a copy, as a reference: pread and pwrite of
 * 256 KB at a time (pavola's window), then an fsync of the copy and of its
 * directory, as pavola makes a new picture durable. Usage: bare_loop IN OUT */
#include <fcntl.h>
#include <libgen.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { TRANSFER = 1 << 18 };

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int in = open(argv[1], O_RDONLY), out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  unsigned char* buffer = malloc(TRANSFER);
  if (in < 0 || out < 0 || buffer == NULL) return 1;
  for (off_t at = 0;; at += TRANSFER) {
    ssize_t got = pread(in, buffer, TRANSFER, at);
    if (got < 0) return 1;
    if (got == 0) break;
    if (pwrite(out, buffer, (size_t)got, at) != got) return 1;
  }
  if (fsync(out) != 0 || close(out) != 0) return 1;
  char* path = strdup(argv[2]);
  int directory = open(dirname(path), O_RDONLY | O_DIRECTORY);
  return directory < 0 || fsync(directory) != 0;
}
