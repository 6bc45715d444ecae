// rle_encode IN OUT: an uncompressed 24- or 32-bit TGA (type 2, no id
// field, no colour map) written as type 10 by TgaRleEncoder, row by row in
// the stored order, for rle_sizes.py to hold against the image tools.
#include <cstdio>
#include <vector>

#include "image/tga_rle_encoder.h"

int main(int argc, char** argv) {
  if (argc != 3) return std::fprintf(stderr, "usage: rle_encode IN OUT\n"), 2;
  FILE* in = std::fopen(argv[1], "rb");
  FILE* out = std::fopen(argv[2], "wb");
  unsigned char header[18];
  if (in == nullptr || out == nullptr || std::fread(header, 1, 18, in) != 18) return 1;
  const unsigned width = header[12] | header[13] << 8, height = header[14] | header[15] << 8;
  const unsigned char size = header[16] / 8;
  if (header[0] != 0 || header[1] != 0 || header[2] != 2 || (size != 3 && size != 4)) {
    return std::fprintf(stderr, "rle_encode: %s is not plain 24 or 32-bit\n", argv[1]), 2;
  }
  header[2] = 10;
  std::fwrite(header, 1, 18, out);
  const TgaRleEncoder encoder(static_cast<uint16_t>(width), size);
  std::vector<uint8_t> row(width * size), packed(encoder.bound());
  for (unsigned y = 0; y < height; ++y) {
    if (std::fread(row.data(), 1, row.size(), in) != row.size()) return 1;
    std::fwrite(packed.data(), 1, encoder.encodeRow(row.data(), packed.data()), out);
  }
  return std::fclose(out) == 0 && std::fclose(in) == 0 ? 0 : 1;
}
