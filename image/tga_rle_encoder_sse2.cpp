// The SSE2 version: the pixels equal to the next one are found a block at a
// time (21 of 3 bytes, 16 of 4) from byte compares of the row against itself
// one pixel on, so raw stretches are crossed by vector and copied whole. The
// packets are chosen as the plain version chooses them, run by run.
#include "image/tga_rle_encoder.h"

#if PAVOLA_TGA_RLE_SSE2
#include <emmintrin.h>

#include <cstring>

namespace {

constexpr uint32_t MOST_PACKET_PIXELS = 128;
constexpr uint8_t RUN_BIT = 0x80;
constexpr uint32_t PREFETCH_BYTES = 4096;

// The pixels of a block, the pixels it reads, and the bits that stand for its
// pixels in the mask of pairs: bit `SHIFT * k` for the pair of pixels k, k + 1.
template <uint8_t SIZE>
struct Block;

// Four 16-byte compares of bytes b and b + 3 cover 21 pixels (bytes 0-62);
// the pair of pixels k, k + 1 is equal where bytes 3k, 3k + 1, 3k + 2 are.
template <>
struct Block<3> {
  static constexpr uint32_t PIXELS = 21;
  static constexpr uint32_t READS = 23;  // the last load ends in pixel 22
  static constexpr uint32_t SHIFT = 3;
  static constexpr uint64_t PAIRS = 0x1249249249249249;  // bits 0, 3, ..., 60
  static uint64_t pairs(const uint8_t* at) {
    uint64_t equal = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k + 3));
      const uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, next)));
      equal |= static_cast<uint64_t>(bits) << (16 * k);
    }
    return equal & (equal >> 1) & (equal >> 2) & PAIRS;
  }
};

// Four 32-bit compares of pixels k and k + 1 cover 16 pixels.
template <>
struct Block<4> {
  static constexpr uint32_t PIXELS = 16;
  static constexpr uint32_t READS = 17;
  static constexpr uint32_t SHIFT = 1;
  static constexpr uint64_t PAIRS = 0xFFFF;
  static uint64_t pairs(const uint8_t* at) {
    uint64_t equal = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k + 4));
      const __m128 same = _mm_castsi128_ps(_mm_cmpeq_epi32(here, next));
      equal |= static_cast<uint64_t>(_mm_movemask_ps(same)) << (4 * k);
    }
    return equal;
  }
};

template <uint8_t SIZE>
bool sameAsNext(const uint8_t* pixel) {
  return std::memcmp(pixel, pixel + SIZE, SIZE) == 0;
}

// The first pixel from `i` on that equals the next one, or `width`.
template <uint8_t SIZE>
uint32_t nextPair(const uint8_t* row, uint32_t i, uint32_t width) {
  using B = Block<SIZE>;
  for (; i + B::READS <= width; i += B::PIXELS) {
    // A row that comes from memory: its bytes ahead are asked for early,
    // or each stretch's end would wait for them.
    const uint32_t ahead = i * SIZE + PREFETCH_BYTES;
    if (ahead < width * SIZE) _mm_prefetch(reinterpret_cast<const char*>(row + ahead), _MM_HINT_T0);
    const uint64_t pairs = B::pairs(row + i * SIZE);
    if (pairs != 0) return i + static_cast<uint32_t>(__builtin_ctzll(pairs)) / B::SHIFT;
  }
  for (; i + 1 < width; ++i)
    if (sameAsNext<SIZE>(row + i * SIZE)) return i;
  return width;
}

// The last pixel of the run from `i` (which equals the next one): the first
// after it that differs from the next, or the row's last.
template <uint8_t SIZE>
uint32_t runEnd(const uint8_t* row, uint32_t i, uint32_t width) {
  using B = Block<SIZE>;
  for (++i; i + B::READS <= width; i += B::PIXELS) {
    const uint64_t ends = ~B::pairs(row + i * SIZE) & B::PAIRS;
    if (ends != 0) return i + static_cast<uint32_t>(__builtin_ctzll(ends)) / B::SHIFT;
  }
  while (i + 1 < width && sameAsNext<SIZE>(row + i * SIZE)) ++i;
  return i;
}

// `count` bytes (at least 16) by 16-byte vectors, the last one flush with
// the end, so that nothing beyond either end is touched.
inline void copyBytes(const uint8_t* from, uint32_t count, uint8_t* to) {
  for (uint32_t k = 0; k + 16 < count; k += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + count - 16),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + count - 16)));
}

// Raw packets for `count` pixels from `pixels`.
template <uint8_t SIZE>
uint8_t* putRaw(const uint8_t* pixels, uint32_t count, uint8_t* out) {
  for (; count >= MOST_PACKET_PIXELS; count -= MOST_PACKET_PIXELS) {
    *out++ = MOST_PACKET_PIXELS - 1;
    copyBytes(pixels, MOST_PACKET_PIXELS * SIZE, out);
    out += MOST_PACKET_PIXELS * SIZE;
    pixels += MOST_PACKET_PIXELS * SIZE;
  }
  if (count > 0) {
    *out++ = static_cast<uint8_t>(count - 1);
    if (count * SIZE >= 16) {
      copyBytes(pixels, count * SIZE, out);
    } else {
      std::memcpy(out, pixels, count * SIZE);
    }
    out += count * SIZE;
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

// The plain version's loop, with each stretch of single pixels crossed at once.
template <uint8_t SIZE>
uint32_t encode(const uint8_t* row, uint32_t width, uint8_t* out) {
  uint8_t* const start = out;
  uint32_t stretchStart = 0;  // the first pixel not yet written
  uint32_t i = 0;
  while ((i = nextPair<SIZE>(row, i, width)) < width) {
    uint32_t run = runEnd<SIZE>(row, i, width) - i + 1;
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

uint32_t encodeRleSse2(const uint8_t* row, uint16_t width, uint8_t pixelBytes, uint8_t* out) {
  return pixelBytes == 4 ? encode<4>(row, width, out) : encode<3>(row, width, out);
}
#endif
