/* The machine's limit for a row-by-row picture tool, as a reference: a
 * plain C loop that reads ROWS rows of an uncompressed TGA (24 or 32 bits a
 * pixel, no id field or colour map) at a time with pread, negates them and
 * writes them with pwrite, then syncs the file and its directory, as pavola
 * makes a new picture durable. Usage: c_loop IN OUT [ROWS]. */
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int rows = argc > 3 ? atoi(argv[3]) : 40;
  int in = open(argv[1], O_RDONLY), out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  unsigned char header[18];
  if (in < 0 || out < 0 || pread(in, header, 18, 0) != 18) return 1;
  size_t row = (size_t)(header[12] | header[13] << 8) * (header[16] / 8);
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
  if (fsync(out) != 0 || close(out) != 0) return 1;
  char* path = strdup(argv[2]);
  int directory = open(dirname(path), O_RDONLY | O_DIRECTORY);
  return directory < 0 || fsync(directory) != 0;
}
