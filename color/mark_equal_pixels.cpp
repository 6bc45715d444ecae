// The AVX2 version compares two groups (96 bytes) as three vectors; where
// a group is mixed, its byte masks give one bit a pixel (bit 3k for pixel
// k, set when all three of its bytes agree) and only those are written.
#include "color/mark_equal_pixels.h"

#include <cstring>

#include "color/pixel_masks.h"

#if PAVOLA_X86_VECTORS
#include <immintrin.h>
#endif

namespace {

// Paints the input pixels that equal their output pixel with the difference colour, in place, and
// adds the number of the others to the caller's running count. The dispatcher picks the AVX2
// version where the processor has it; that one takes pairs of groups and leaves the remainder to
// the plain version, which takes single groups and ends pixel by pixel. Differing input pixels and
// the whole output stay as they are.
constexpr uint16_t EQUAL_GROUP = MASK_GROUP_PIXELS;

// The difference stage pixel by pixel; returns the count that differ.
uint32_t markEqualRun(Pixel* input, const Pixel* output, uint16_t count,
                      Pixel differenceColor) {
  uint32_t differing = 0;
  for (uint16_t i = 0; i < count; ++i) {
    if (input[i] == output[i]) {
      input[i] = differenceColor;
    } else {
      ++differing;
    }
  }
  return differing;
}

}  // namespace

void markEqualPixelsPlain(Pixel* input, const Pixel* output, uint16_t count,
                          Pixel differenceColor, uint32_t& differenceCount) {
  Pixel fill[EQUAL_GROUP];
  for (Pixel& p : fill) p = differenceColor;
  uint32_t differing = 0;
  uint16_t at = 0;
  // Whole groups first, so that equal stretches cost one compare and one copy. A count of 40 takes
  // groups at 0 and 16 and leaves 8 pixels to the run below, which does nothing when none remain.
  for (; at + EQUAL_GROUP <= count; at = static_cast<uint16_t>(at + EQUAL_GROUP)) {
    // Comparing raw bytes agrees with comparing pixels only while a Pixel is three bytes without
    // padding.
    if (std::memcmp(input + at, output + at, sizeof fill) == 0) {
      std::memcpy(input + at, fill, sizeof fill);
    } else {
      differing += markEqualRun(input + at, output + at, EQUAL_GROUP, differenceColor);
    }
  }
  differing += markEqualRun(input + at, output + at, static_cast<uint16_t>(count - at),
                            differenceColor);
  differenceCount += differing;
}

#if PAVOLA_X86_VECTORS
namespace {

// One group whose equal pixels are `equal`; returns the count that differ.
uint32_t markGroup(Pixel* input, uint64_t equal, const Pixel* fill, Pixel differenceColor) {
  if (equal == ALL_PIXELS_MASK) {
    std::memcpy(input, fill, EQUAL_GROUP * sizeof(Pixel));
    return 0;
  }
  uint32_t differing = EQUAL_GROUP;
  // Starts from all 16 as differing and takes one off per set bit, clearing the lowest each time.
  // For bits 0 and 6, pixels 0 and 2 are painted and 14 is returned. The mask may hold only one
  // bit a pixel, or pixels would be counted twice.
  for (; equal != 0; equal &= equal - 1, --differing) input[lowestPixel(equal)] = differenceColor;
  return differing;
}

__attribute__((target("avx2"))) inline __m256i load(const void* at) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(at));
}

}  // namespace

__attribute__((target("avx2"))) void markEqualPixelsAvx2(Pixel* input, const Pixel* output,
                                                         uint16_t count, Pixel differenceColor,
                                                         uint32_t& differenceCount) {
  Pixel fill[2 * EQUAL_GROUP];
  for (Pixel& p : fill) p = differenceColor;
  const uint8_t* f = reinterpret_cast<const uint8_t*>(fill);
  // Three separate vectors are needed because 32 is not a multiple of 3: the second starts on a
  // pixel's third byte.
  const __m256i f0 = load(f), f1 = load(f + 32), f2 = load(f + 64);
  uint32_t differing = 0;
  uint16_t at = 0;
  for (; count - at >= 2 * EQUAL_GROUP; at = static_cast<uint16_t>(at + 2 * EQUAL_GROUP)) {
    uint8_t* in = reinterpret_cast<uint8_t*>(input + at);
    const uint8_t* out = reinterpret_cast<const uint8_t*>(output + at);
    const __m256i e0 = _mm256_cmpeq_epi8(load(in), load(out));
    const __m256i e1 = _mm256_cmpeq_epi8(load(in + 32), load(out + 32));
    const __m256i e2 = _mm256_cmpeq_epi8(load(in + 64), load(out + 64));
    // All 32 bits set read as the int -1, which means that all 96 bytes agree and nothing is added
    // to the count.
    if (_mm256_movemask_epi8(_mm256_and_si256(_mm256_and_si256(e0, e1), e2)) == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(in), f0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(in + 32), f1);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(in + 64), f2);
      continue;
    }
    // The cast to uint32_t keeps a set top bit from being sign-extended over the second vector's
    // half.
    const uint64_t low = static_cast<uint32_t>(_mm256_movemask_epi8(e0)) |
                         uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(e1))} << 32;
    // The second group starts at byte 48, so its first 16 bits come from the top of low and the
    // other 32 from the third vector.
    const uint64_t high = low >> 48 | uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(e2))} << 16;
    differing += markGroup(input + at, pixelMask(low), fill, differenceColor);
    differing += markGroup(input + at + EQUAL_GROUP, pixelMask(high), fill, differenceColor);
  }
  differenceCount += differing;
  // At most 31 pixels remain, possibly with one whole group among them; the plain version adds its
  // own count to the total.
  markEqualPixelsPlain(input + at, output + at, static_cast<uint16_t>(count - at),
                       differenceColor, differenceCount);
}
#endif

void markEqualPixels(Pixel* input, const Pixel* output, uint16_t count,
                     Pixel differenceColor, uint32_t& differenceCount) {
#if PAVOLA_X86_VECTORS
  if (hasAvx2()) return markEqualPixelsAvx2(input, output, count, differenceColor, differenceCount);
#endif
  markEqualPixelsPlain(input, output, count, differenceColor, differenceCount);
}
