/* The machine's limit for a row-by-row picture tool, as a reference: a
 * plain C loop that reads ROWS rows of a 24-bit TGA at a time with pread,
 * negates them and writes them with pwrite, then syncs what it wrote, as
 * pavola does. Usage: c_loop IN OUT [ROWS]. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int rows = argc > 3 ? atoi(argv[3]) : 40;
  int in = open(argv[1], O_RDONLY), out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  unsigned char header[18];
  if (in < 0 || out < 0 || pread(in, header, 18, 0) != 18) return 1;
  size_t row = (size_t)(header[12] | header[13] << 8) * 3;
  size_t height = header[14] | header[15] << 8;
  unsigned char* buffer = malloc(row * rows);
  if (buffer == NULL || pwrite(out, header, 18, 0) != 18) return 1;
  for (size_t y = 0; y < height; y += rows) {
    size_t count = (height - y < (size_t)rows ? height - y : (size_t)rows) * row;
    off_t at = 18 + (off_t)(y * row);
    if (pread(in, buffer, count, at) != (ssize_t)count) return 1;
    for (size_t i = 0; i < count; ++i) buffer[i] = (unsigned char)(255 - buffer[i]);
    if (pwrite(out, buffer, count, at) != (ssize_t)count) return 1;
  }
  if (fsync(out) != 0) return 1;
  return close(out) != 0;
}
