// Sixteen pixels (48 bytes) a step: byte permutes gather each channel's
// bytes, a gather looks the levels up, and one more permute writes each
// level three times. The loads and stores are masked to the 48 bytes.
#include "color/cmyk_greys.h"

#if PAVOLA_X86_VECTORS
#include <immintrin.h>

namespace {

constexpr __mmask64 PIXEL_BYTES = (uint64_t{1} << 48) - 1;
constexpr __mmask64 ALL_BYTES = ~__mmask64{0};

// The zeroing forms throughout: the plain ones start from an undefined
// vector, which the compiler warns of.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i permute(__m512i picks,
                                                                              __m512i v) {
  return _mm512_maskz_permutexvar_epi8(ALL_BYTES, picks, v);
}

// Bytes 0 to 15 as 32-bit lanes.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i widened(__m512i v) {
  return _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm512_maskz_extracti32x4_epi32(0xF, v, 0));
}

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) uint16_t keepGreysAvx512(
    const Pixel* input, Pixel* output, uint16_t count, int ink, const uint8_t* levels) {
  alignas(64) uint8_t spread[64] = {};
  for (int k = 0; k < 48; ++k) spread[k] = static_cast<uint8_t>(k / 3);
  const __m512i triple = _mm512_load_si512(spread);
  // Lane k of a pick takes byte 3k + channel.
  alignas(64) uint8_t picks[3][64] = {};
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 16; ++k) picks[c][k] = static_cast<uint8_t>(3 * k + c);
  const __m512i pickBlue = _mm512_load_si512(picks[0]);
  const __m512i pickGreen = _mm512_load_si512(picks[1]);
  const __m512i pickRed = _mm512_load_si512(picks[2]);
  const __m512i pickInk = ink == 0 ? pickBlue : ink == 1 ? pickGreen : pickRed;
  const uint8_t* from = reinterpret_cast<const uint8_t*>(input);
  uint8_t* to = reinterpret_cast<uint8_t*>(output);
  // Each step loads the next pixels before it stores its own: in place, a
  // load after the store of the bytes just before it waits for that store.
  const uint16_t steps = static_cast<uint16_t>(count / 16);
  if (steps == 0) return 0;
  __m512i v = _mm512_maskz_loadu_epi8(PIXEL_BYTES, from);
  for (uint16_t step = 0; step < steps; ++step) {
    const __m512i largest = _mm512_max_epu8(
        _mm512_max_epu8(permute(pickBlue, v), permute(pickGreen, v)), permute(pickRed, v));
    __m512i index = widened(largest);
    if (ink >= 0)
      index = _mm512_or_si512(index,
                              _mm512_maskz_slli_epi32(0xFFFF, widened(permute(pickInk, v)), 8));
    const __m512i found =
        _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, index, levels, 1);
    const __m128i greys = _mm512_maskz_cvtepi32_epi8(0xFFFF, found);
    const __m512i bytes = permute(triple, _mm512_zextsi128_si512(greys));
    if (step + 1 < steps) v = _mm512_maskz_loadu_epi8(PIXEL_BYTES, from + 48 * (step + 1));
    _mm512_mask_storeu_epi8(to + 48 * step, PIXEL_BYTES, bytes);
  }
  const uint16_t done = static_cast<uint16_t>(steps * 16);
  return done;
}

#endif
