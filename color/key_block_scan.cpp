// The SSE2 block tests compare the 48 bytes as three 16-byte vectors; the
// plain ones walk pixel by pixel. A pixel counts when all three of its
// bytes do, which the masks express as bits 3k, 3k + 1 and 3k + 2.
#include "color/key_block_scan.h"

#if PAVOLA_X86_VECTORS
#include <emmintrin.h>
#endif

// Looks for key colours in blocks of 16 packed pixels, and copies pixels that differ from one key.
// A pattern filled once from a colour feeds the tests: each compares a block with it and yields
// either a yes or no or a mask of matching pixels. The run scans step block by block from a given
// start and stop at the first hit or where no whole block is left, so the pixels after that are
// the caller's. The three unsuffixed functions at the end choose a version by build and processor;
// the versions must give identical results.
void fillKeyBlockPattern(KeyBlockPattern& pattern, Pixel color) {
  for (uint16_t at = 0; at < KEY_BLOCK_PIXELS * 3; at += 3) {
    pattern.bytes[at] = color.blue;
    pattern.bytes[at + 1] = color.green;
    pattern.bytes[at + 2] = color.red;
  }
  // 64 is not a multiple of 3, so consecutive 64-byte vectors begin on different channels: byte 64
  // is 3 * 21 + 1, a green byte, and needs shifted[1], which runs green, red, blue.
  for (uint16_t s = 0; s < 3; ++s)
    for (uint16_t i = 0; i < 64; ++i) pattern.shifted[s][i] = pattern.bytes[(i + s) % 3];
}

bool anyPixelNearPlain(const Pixel* block, const KeyBlockPattern* patterns,
                       const uint8_t* tolerances, uint16_t count) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block);
  for (uint16_t at = 0; at < KEY_BLOCK_PIXELS * 3; at += 3) {
    // All three channels must be close to the same key; closeness to different keys does not add
    // up. With a count of 0 nothing is near.
    for (uint16_t k = 0; k < count; ++k) {
      bool near = true;
      for (uint16_t c = 0; c < 3; ++c) {
        // The bytes are promoted to int, so 10 - 12 gives -2 rather than wrapping. The first three
        // pattern bytes suffice because the colour repeats.
        const int32_t d = bytes[at + c] - patterns[k].bytes[c];
        near = near && (d < 0 ? -d : d) <= tolerances[k];
      }
      if (near) return true;
    }
  }
  return false;
}

uint64_t pixelsEqualToPlain(const Pixel* block, const KeyBlockPattern& pattern) {
  const Pixel key = {pattern.bytes[0], pattern.bytes[1], pattern.bytes[2]};
  uint64_t mask = 0;
  // The shift is done in 64 bits because pixel 15 sets bit 45.
  for (uint16_t i = 0; i < KEY_BLOCK_PIXELS; ++i)
    if (block[i] == key) mask |= uint64_t{1} << (3 * i);
  return mask;
}

uint16_t firstBlockNearPlain(const Pixel* segment, uint16_t from, uint16_t width,
                             const KeyBlockPattern* patterns, const uint8_t* tolerances,
                             uint16_t count) {
  // The subtraction is done in int, so a start beyond the width ends the loop at once. With width
  // 40 and no hit from 0, blocks 0 and 16 are tested and 32 is returned, leaving 8 pixels.
  for (; width - from >= KEY_BLOCK_PIXELS; from = static_cast<uint16_t>(from + KEY_BLOCK_PIXELS))
    if (anyPixelNearPlain(segment + from, patterns, tolerances, count)) break;
  return from;
}

// Takes any width, zero included, so it also finishes the tail of the AVX-512 copy.
void copyUnlessKeyColorPlain(const Pixel* input, Pixel* output, uint16_t width,
                             const KeyBlockPattern& pattern) {
  const Pixel key = {pattern.bytes[0], pattern.bytes[1], pattern.bytes[2]};
  for (uint16_t i = 0; i < width; ++i)
    if (!(input[i] == key)) output[i] = input[i];
}

#if PAVOLA_X86_VECTORS
namespace {

// The three vectors' byte masks side by side, reduced to one bit a pixel.
uint64_t pixelBits(__m128i a, __m128i b, __m128i c) {
  // The masks are joined before the reduction because pixels straddle vectors: pixel 5 has byte 15
  // in the first and bytes 16 and 17 in the second. Widening comes before the shifts, as a shift
  // by 32 would not fit an int.
  return pixelMask(static_cast<uint64_t>(_mm_movemask_epi8(a)) |
                   static_cast<uint64_t>(_mm_movemask_epi8(b)) << 16 |
                   static_cast<uint64_t>(_mm_movemask_epi8(c)) << 32);
}

// Unaligned, since a block may start at any pixel, which is any multiple of three bytes.
__m128i load(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

}  // namespace

bool anyPixelNearSse2(const Pixel* block, const KeyBlockPattern* patterns,
                      const uint8_t* tolerances, uint16_t count) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block);
  const __m128i a = load(bytes), b = load(bytes + 16), c = load(bytes + 32);
  const __m128i zero = _mm_setzero_si128();
  for (uint16_t k = 0; k < count; ++k) {
    const uint8_t* p = patterns[k].bytes;
    // The cast only carries the bits; the saturated subtraction reads them as unsigned, so
    // tolerances above 127 work.
    const __m128i tol = _mm_set1_epi8(static_cast<char>(tolerances[k]));
    // |x - key| - tolerance, saturated: zero where the channel is close.
    auto close = [&](__m128i x, __m128i key) {
      // One of the two subtractions saturates to 0, so the OR is the absolute difference. For 10
      // against 14 it is 0 | 4 = 4: tolerance 4 leaves 0 and matches, tolerance 3 leaves 1 and
      // does not.
      const __m128i distance = _mm_or_si128(_mm_subs_epu8(x, key), _mm_subs_epu8(key, x));
      return _mm_cmpeq_epi8(_mm_subs_epu8(distance, tol), zero);
    };
    if (pixelBits(close(a, load(p)), close(b, load(p + 16)), close(c, load(p + 32))) != 0)
      return true;
  }
  return false;
}

uint64_t pixelsEqualToSse2(const Pixel* block, const KeyBlockPattern& pattern) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block);
  const uint8_t* p = pattern.bytes;
  return pixelBits(_mm_cmpeq_epi8(load(bytes), load(p)),
                   _mm_cmpeq_epi8(load(bytes + 16), load(p + 16)),
                   _mm_cmpeq_epi8(load(bytes + 32), load(p + 32)));
}

// One exact key, the usual case, compares bytes and keeps its pattern in
// registers over the whole run.
uint16_t firstBlockNearSse2(const Pixel* segment, uint16_t from, uint16_t width,
                            const KeyBlockPattern* patterns, const uint8_t* tolerances,
                            uint16_t count) {
  // The count is tested first, so tolerances[0] is not read when there are no keys.
  if (count != 1 || tolerances[0] != 0) {
    for (; width - from >= KEY_BLOCK_PIXELS; from = static_cast<uint16_t>(from + KEY_BLOCK_PIXELS))
      if (anyPixelNearSse2(segment + from, patterns, tolerances, count)) break;
    return from;
  }
  const uint8_t* p = patterns[0].bytes;
  const __m128i k0 = load(p), k1 = load(p + 16), k2 = load(p + 32);
  for (; width - from >= KEY_BLOCK_PIXELS; from = static_cast<uint16_t>(from + KEY_BLOCK_PIXELS)) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(segment + from);
    if (pixelBits(_mm_cmpeq_epi8(load(bytes), k0), _mm_cmpeq_epi8(load(bytes + 16), k1),
                  _mm_cmpeq_epi8(load(bytes + 32), k2)) != 0)
      break;
  }
  return from;
}
#endif

bool anyPixelNear(const Pixel* block, const KeyBlockPattern* patterns,
                  const uint8_t* tolerances, uint16_t count) {
#if PAVOLA_X86_VECTORS
  // The processor is asked at run time, because AVX2 instructions fault where they are not
  // supported.
  if (hasAvx2()) return anyPixelNearAvx2(block, patterns, tolerances, count);
#endif
#if PAVOLA_X86_VECTORS
  return anyPixelNearSse2(block, patterns, tolerances, count);
#else
  return anyPixelNearPlain(block, patterns, tolerances, count);
#endif
}

uint64_t pixelsEqualTo(const Pixel* block, const KeyBlockPattern& pattern) {
#if PAVOLA_X86_VECTORS
  if (hasAvx2()) return pixelsEqualToAvx2(block, pattern);
#endif
#if PAVOLA_X86_VECTORS
  return pixelsEqualToSse2(block, pattern);
#else
  return pixelsEqualToPlain(block, pattern);
#endif
}

uint16_t firstBlockNear(const Pixel* segment, uint16_t from, uint16_t width,
                        const KeyBlockPattern* patterns, const uint8_t* tolerances,
                        uint16_t count) {
#if PAVOLA_X86_VECTORS
  // Widest first. The AVX-512 version passes inexact or multiple keys, and the blocks left after
  // its steps of four, to the AVX2 one, so a processor accepted here must run both.
  if (hasAvx512bw()) return firstBlockNearAvx512(segment, from, width, patterns, tolerances, count);
#endif
#if PAVOLA_X86_VECTORS
  if (hasAvx2()) return firstBlockNearAvx2(segment, from, width, patterns, tolerances, count);
#endif
#if PAVOLA_X86_VECTORS
  return firstBlockNearSse2(segment, from, width, patterns, tolerances, count);
#else
  return firstBlockNearPlain(segment, from, width, patterns, tolerances, count);
#endif
}
