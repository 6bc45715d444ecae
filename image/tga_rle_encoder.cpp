// Why the packets chosen are the fewest bytes (for pixels of 2 bytes or more):
// - Raw pixels cost their bytes and a count byte per packet of up to 128; a
//   run packet holds up to 128 equal pixels in 1 + pixel bytes. Of a run of
//   L >= 2 equal pixels, any r >= 2 of them stored raw save at most one run
//   packet for r pixels' bytes, which is more: the run goes into run packets,
//   except that for L = 128q + 1 one end pixel may join a raw packet beside
//   it, saving one byte when that packet's count byte is there anyway.
// - Left is where a count byte is saved for certain: a stretch of raw pixels
//   that is not a multiple of 128 long takes one more pixel for its bytes
//   alone, and nothing after the run can still join it. Otherwise the pixel
//   goes right, which is never worse than a packet of its own and leaves the
//   next stretch longer by one for the run after it. Each choice, made left
//   to right, is as good as any given the ones before, so the row is least.
#include "image/tga_rle_encoder.h"

#include <cstring>

namespace {

constexpr uint32_t MOST_PACKET_PIXELS = 128;
constexpr uint8_t RUN_BIT = 0x80;

// Raw packets for `count` pixels from `pixels`.
template <uint8_t SIZE>
uint8_t* putRaw(const uint8_t* pixels, uint32_t count, uint8_t* out) {
  while (count > 0) {
    const uint32_t n = count < MOST_PACKET_PIXELS ? count : MOST_PACKET_PIXELS;
    *out++ = static_cast<uint8_t>(n - 1);
    std::memcpy(out, pixels, n * SIZE);
    out += n * SIZE;
    pixels += n * SIZE;
    count -= n;
  }
  return out;
}

// Run packets for `count` copies of `pixel`.
template <uint8_t SIZE>
uint8_t* putRun(const uint8_t* pixel, uint32_t count, uint8_t* out) {
  while (count > 0) {
    const uint32_t n = count < MOST_PACKET_PIXELS ? count : MOST_PACKET_PIXELS;
    *out++ = static_cast<uint8_t>(RUN_BIT | (n - 1));
    std::memcpy(out, pixel, SIZE);
    out += SIZE;
    count -= n;
  }
  return out;
}

// One loop over the row: each run of equal pixels found is written with the
// raw stretch before it, and single pixels wait in the stretch.
template <uint8_t SIZE>
uint32_t encode(const uint8_t* row, uint32_t width, uint8_t* out) {
  uint8_t* const start = out;
  uint32_t stretchStart = 0;  // the first pixel not yet written
  uint32_t i = 0;
  while (i < width) {
    const uint8_t* pixel = row + i * SIZE;
    uint32_t run = 1;
    while (i + run < width && std::memcmp(pixel, pixel + run * SIZE, SIZE) == 0) ++run;
    if (run == 1) {
      ++i;
      continue;
    }
    if (run % MOST_PACKET_PIXELS == 1) {  // one pixel is cheaper raw
      if ((i - stretchStart) % MOST_PACKET_PIXELS != 0) ++i;  // it joins the stretch before
      --run;  // else the last one starts the next stretch
    }
    out = putRaw<SIZE>(row + stretchStart * SIZE, i - stretchStart, out);
    out = putRun<SIZE>(row + i * SIZE, run, out);
    i += run;
    stretchStart = i;
  }
  out = putRaw<SIZE>(row + stretchStart * SIZE, width - stretchStart, out);
  return static_cast<uint32_t>(out - start);
}

}  // namespace

TgaRleEncoder::TgaRleEncoder(uint16_t width, uint8_t pixelBytes)
    : width(width), pixelBytes(pixelBytes == 4 ? 4 : 3) {}

uint32_t TgaRleEncoder::bound() const {
  return static_cast<uint32_t>(width) * pixelBytes +
         (width + MOST_PACKET_PIXELS - 1) / MOST_PACKET_PIXELS;
}

uint32_t TgaRleEncoder::encodeRow(const uint8_t* row, uint8_t* out) const {
#if PAVOLA_TGA_RLE_SSE2
  return encodeRleSse2(row, width, pixelBytes, out);
#else
  return encodeRlePlain(row, width, pixelBytes, out);
#endif
}

uint32_t encodeRlePlain(const uint8_t* row, uint16_t width, uint8_t pixelBytes, uint8_t* out) {
  return pixelBytes == 4 ? encode<4>(row, width, out) : encode<3>(row, width, out);
}
