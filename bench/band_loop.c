/* The machine's limit for one band of an assembly, as a reference: a run of
 * its own that reads the band's rows and writes them at their place in the
 * frame, 256 KB at a time, then syncs the frame, as each of pavola's merges
 * makes its band durable before it exits. Usage: band_loop BAND FRAME ROW
 * (ROW: the frame row, from 0, that takes the band's first row). */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

enum { TRANSFER = 1 << 18, HEADER = 18 };

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  int in = open(argv[1], O_RDONLY), out = open(argv[2], O_RDWR);
  unsigned char* buffer = malloc(TRANSFER);
  unsigned char header[HEADER];
  if (in < 0 || out < 0 || buffer == NULL || pread(in, header, HEADER, 0) != HEADER) return 1;
  const off_t row = (off_t)(header[12] | header[13] << 8) * 3;
  const off_t to = HEADER + atol(argv[3]) * row - HEADER;
  for (off_t at = HEADER;; at += TRANSFER) {
    ssize_t got = pread(in, buffer, TRANSFER, at);
    if (got < 0) return 1;
    if (got == 0) break;
    if (pwrite(out, buffer, (size_t)got, to + at) != got) return 1;
  }
  return fsync(out) != 0 || close(out) != 0;
}
