// rle_encode IN OUT: an uncompressed 24- or 32-bit TGA (type 2, no id
// field, no colour map) written as type 10 by TgaRleEncoder, row by row in
// the stored order, for rle_sizes.py to hold against the image tools.
// rle_encode --time IN [ROUNDS]: the row encoder's versions alone over the
// picture's rows held in memory, in alternating rounds (11), as a Markdown
// row each; pin it to one processor (taskset -c 2 rle_encode --time ...).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/tga_rle_encoder.h"

namespace {

struct Picture {
  unsigned width = 0, height = 0;
  unsigned char size = 0;  // bytes a pixel
  unsigned char header[18];
};

// The header of a plain 24- or 32-bit TGA, or false.
bool readHeader(FILE* in, Picture* picture) {
  unsigned char* header = picture->header;
  if (std::fread(header, 1, 18, in) != 18) return false;
  picture->width = header[12] | header[13] << 8;
  picture->height = header[14] | header[15] << 8;
  picture->size = header[16] / 8;
  return header[0] == 0 && header[1] == 0 && header[2] == 2 &&
         (picture->size == 3 || picture->size == 4);
}

int encodeFile(const char* inPath, const char* outPath) {
  FILE* in = std::fopen(inPath, "rb");
  FILE* out = std::fopen(outPath, "wb");
  Picture picture;
  if (in == nullptr || out == nullptr) return 1;
  if (!readHeader(in, &picture)) {
    return std::fprintf(stderr, "rle_encode: %s is not plain 24 or 32-bit\n", inPath), 2;
  }
  picture.header[2] = 10;
  std::fwrite(picture.header, 1, 18, out);
  const TgaRleEncoder encoder(static_cast<uint16_t>(picture.width), picture.size);
  std::vector<uint8_t> row(picture.width * picture.size), packed(encoder.bound());
  for (unsigned y = 0; y < picture.height; ++y) {
    if (std::fread(row.data(), 1, row.size(), in) != row.size()) return 1;
    std::fwrite(packed.data(), 1, encoder.encodeRow(row.data(), packed.data()), out);
  }
  return std::fclose(out) == 0 && std::fclose(in) == 0 ? 0 : 1;
}

using Encode = uint32_t (*)(const uint8_t*, uint16_t, uint8_t, uint8_t*);
struct Version {
  const char* name;
  Encode encode;
};
const Version VERSIONS[] = {
    {"plain", encodeRlePlain},
#if PAVOLA_TGA_RLE_SSE2
    {"SSE2", encodeRleSse2},
#endif
    {"chosen (encodeRow)",
     [](const uint8_t* row, uint16_t width, uint8_t size, uint8_t* out) {
       return TgaRleEncoder(width, size).encodeRow(row, out);
     }},
};
constexpr size_t VERSION_COUNT = sizeof VERSIONS / sizeof VERSIONS[0];

// Every row through one version into one buffer, as the writer does, timed
// in groups of `rows` rows; with `warm`, each group is read into the cache
// first, untimed, as the writer's rows come to it just made.
double encodeAll(Encode encode, const Picture& picture, const std::vector<uint8_t>& pixels,
                 unsigned rows, bool warm, uint8_t* out) {
  const size_t rowBytes = size_t{picture.width} * picture.size;
  double seconds = 0;
  uint64_t total = 0;
  for (unsigned first = 0; first < picture.height; first += rows) {
    const unsigned end = std::min(picture.height, first + rows);
    if (warm) {
      volatile uint8_t sink = 0;
      for (size_t at = first * rowBytes; at < end * rowBytes; at += 64) sink = sink + pixels[at];
    }
    const auto start = std::chrono::steady_clock::now();
    for (unsigned y = first; y < end; ++y)
      total += encode(pixels.data() + y * rowBytes, static_cast<uint16_t>(picture.width),
                      picture.size, out);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    seconds += took.count();
  }
  if (total == 0 && picture.width > 0) std::fprintf(stderr, "rle_encode: nothing written\n");
  return seconds;
}

// The rows whose bytes from `encode` differ from the plain version's.
unsigned rowsUnlikePlain(Encode encode, const Picture& picture,
                         const std::vector<uint8_t>& pixels, uint32_t bound) {
  const size_t rowBytes = size_t{picture.width} * picture.size;
  std::vector<uint8_t> plain(bound), other(bound);
  unsigned unlike = 0;
  for (unsigned y = 0; y < picture.height; ++y) {
    const uint8_t* row = pixels.data() + y * rowBytes;
    const uint16_t width = static_cast<uint16_t>(picture.width);
    const uint32_t a = encodeRlePlain(row, width, picture.size, plain.data());
    const uint32_t b = encode(row, width, picture.size, other.data());
    unlike += a != b || std::memcmp(plain.data(), other.data(), a) != 0;
  }
  return unlike;
}

double median(std::vector<double>* values) {
  std::nth_element(values->begin(), values->begin() + values->size() / 2, values->end());
  return (*values)[values->size() / 2];
}

int timeVersions(const char* inPath, int rounds) {
  FILE* in = std::fopen(inPath, "rb");
  Picture picture;
  if (in == nullptr || !readHeader(in, &picture)) {
    return std::fprintf(stderr, "rle_encode: %s is not plain 24 or 32-bit\n", inPath), 2;
  }
  std::vector<uint8_t> pixels(size_t{picture.width} * picture.height * picture.size);
  if (std::fread(pixels.data(), 1, pixels.size(), in) != pixels.size()) return 1;
  std::fclose(in);
  const TgaRleEncoder encoder(static_cast<uint16_t>(picture.width), picture.size);
  std::vector<uint8_t> out(encoder.bound());
  // Groups of rows of at most 512 KB stay in a core's own cache.
  const size_t rowBytes = std::max<size_t>(1, size_t{picture.width} * picture.size);
  const unsigned cacheRows = std::max(1u, static_cast<unsigned>((512u << 10) / rowBytes));
  std::vector<double> memory[VERSION_COUNT], cache[VERSION_COUNT];
  for (int round = 0; round < rounds; ++round) {
    for (size_t v = 0; v < VERSION_COUNT; ++v) {
      const Encode encode = VERSIONS[v].encode;
      memory[v].push_back(encodeAll(encode, picture, pixels, picture.height, false, out.data()));
      cache[v].push_back(encodeAll(encode, picture, pixels, cacheRows, true, out.data()));
    }
  }
  std::printf("%s: %u x %u, %d-bit, %zu bytes of pixels; medians of %d rounds, rows read "
              "from memory, and in groups of %u already in the cache\n\n",
              inPath, picture.width, picture.height, picture.size * 8, pixels.size(), rounds,
              cacheRows);
  std::printf("| version | memory ms | GB/s | x plain | cache ms | GB/s | x plain | rows unlike "
              "plain |\n|---|---|---|---|---|---|---|---|\n");
  double plainMemory = 0, plainCache = 0;
  for (size_t v = 0; v < VERSION_COUNT; ++v) {
    const double m = median(&memory[v]), c = median(&cache[v]);
    if (v == 0) plainMemory = m, plainCache = c;
    std::printf("| %s | %.1f | %.2f | %.2f | %.1f | %.2f | %.2f | %u |\n", VERSIONS[v].name,
                m * 1e3, pixels.size() / m / 1e9, plainMemory / m, c * 1e3,
                pixels.size() / c / 1e9, plainCache / c,
                rowsUnlikePlain(VERSIONS[v].encode, picture, pixels, encoder.bound()));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && argc <= 4 && std::strcmp(argv[1], "--time") == 0)
    return timeVersions(argv[2], argc == 4 ? std::max(1, std::atoi(argv[3])) : 11);
  if (argc != 3) return std::fprintf(stderr, "usage: rle_encode IN OUT | --time IN [ROUNDS]\n"), 2;
  return encodeFile(argv[1], argv[2]);
}
