// Sixteen pixels (48 bytes) a step: byte permutes gather each channel's
// bytes, the levels are looked up or worked out, and one more permute
// writes each level three times. The loads and stores are masked to the 48
// bytes. Black looks its 256 levels up in registers; an ink's levels are
// gathered from the table, or where the table is its quotients, worked
// out and only the whole ones gathered.
#include "color/cmyk_greys.h"

#if PAVOLA_X86_VECTORS
#include "color/pixel_vectors_avx512.h"

namespace {

using namespace pixel_vectors;

// The permutes the loop takes, held in registers.
struct Picks {
  __m512i channel[3];
  __m512i triple;
};

PAVOLA_AVX512 inline Picks pickVectors() {
  return {{picks(PERMUTES.planes[0]), picks(PERMUTES.planes[1]), picks(PERMUTES.planes[2])},
          picks(PERMUTES.thrice)};
}

// Each pixel's largest byte, in bytes 0 to 15.
PAVOLA_AVX512 inline __m512i largestBytes(__m512i v, const Picks& picks) {
  return _mm512_max_epu8(
      _mm512_max_epu8(permute(picks.channel[0], v), permute(picks.channel[1], v)),
      permute(picks.channel[2], v));
}

// The level of each of the 16 pixels of `v`, in bytes 0 to 15.
PAVOLA_AVX512 inline __m128i inkGreys(__m512i v, const Picks& picks, int ink, GreyForm form,
                                      const uint8_t* levels) {
  const __m512i largest = widened(largestBytes(v, picks));
  const __m512i own = widened(permute(picks.channel[ink], v));
  const __m512i index = _mm512_or_si512(largest, _mm512_maskz_slli_epi32(0xFFFF, own, 8));
  if (form == GreyForm::LOOKED_UP)
    return _mm512_maskz_cvtepi32_epi8(
        0xFFFF, _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, index, levels, 1));
  // 255 (largest - ink) / largest, or 255 ink / largest negated, in floats:
  // the numerator is below 2^24 and the quotient, when not whole, at least
  // 1/255 from the next integer, so its truncation is the integer one. Of
  // the whole quotients, those of an ink of 0 or of the largest byte are
  // the table's too; the others are looked up, and a largest byte of 0 (a
  // black pixel, 0 / 0) takes the table's first entry.
  const __m512i part = form == GreyForm::NEGATED_QUOTIENT ? own : _mm512_sub_epi32(largest, own);
  const __m512i numerator = _mm512_mullo_epi32(part, _mm512_set1_epi32(255));
  const __m512 quotient = _mm512_div_ps(_mm512_maskz_cvtepi32_ps(0xFFFF, numerator),
                                        _mm512_maskz_cvtepi32_ps(0xFFFF, largest));
  __m512i whole = _mm512_maskz_cvttps_epi32(0xFFFF, quotient);
  const __m512i zero = _mm512_setzero_si512();
  const __mmask16 black = _mm512_cmpeq_epi32_mask(largest, zero);
  whole = _mm512_mask_mov_epi32(whole, black, _mm512_set1_epi32(levels[0]));
  const __mmask16 between = static_cast<__mmask16>(
      _mm512_cmpneq_epi32_mask(own, zero) & _mm512_cmpneq_epi32_mask(own, largest) & ~black);
  const __mmask16 looked = _mm512_mask_cmpeq_epi32_mask(
      between, _mm512_mullo_epi32(whole, largest), numerator);
  __m128i greys = _mm512_maskz_cvtepi32_epi8(0xFFFF, whole);
  if (looked != 0) {  // few lanes: one by one
    alignas(64) uint32_t indices[16];
    alignas(16) uint8_t found[16];
    _mm512_store_si512(indices, index);
    _mm_store_si128(reinterpret_cast<__m128i*>(found), greys);
    for (uint32_t lanes = looked; lanes != 0; lanes &= lanes - 1) {
      const int k = __builtin_ctz(lanes);
      found[k] = levels[indices[k]];
    }
    greys = _mm_load_si128(reinterpret_cast<const __m128i*>(found));
  }
  return greys;
}

// Black: the level of the largest byte alone, from the table's first 256
// bytes held in four vectors.
PAVOLA_AVX512 inline __m128i blackGreys(__m512i v, const Picks& picks, const __m512i* table) {
  const __m512i largest = largestBytes(v, picks);
  const __m512i low = _mm512_permutex2var_epi8(table[0], largest, table[1]);
  const __m512i high = _mm512_permutex2var_epi8(table[2], largest, table[3]);
  const __m512i greys = _mm512_mask_blend_epi8(_mm512_movepi8_mask(largest), low, high);
  return _mm512_maskz_extracti32x4_epi32(0xF, greys, 0);
}

}  // namespace

PAVOLA_AVX512 uint16_t keepGreysAvx512(const Pixel* input, Pixel* output, uint16_t count,
                                       int ink, GreyForm form, const uint8_t* levels) {
  const uint16_t steps = static_cast<uint16_t>(count / 16);
  if (steps == 0) return 0;
  const Picks picks = pickVectors();
  __m512i table[4];
  for (int t = 0; t < 4; ++t) table[t] = _mm512_loadu_si512(levels + 64 * t);
  const uint8_t* from = reinterpret_cast<const uint8_t*>(input);
  uint8_t* to = reinterpret_cast<uint8_t*>(output);
  // Each step loads the next pixels before it stores its own: in place, a
  // load after the store of the bytes just before it waits for that store.
  __m512i v = _mm512_maskz_loadu_epi8(PIXEL_BYTES, from);
  for (uint16_t step = 0; step < steps; ++step) {
    const __m128i greys = ink < 0 ? blackGreys(v, picks, table)
                                  : inkGreys(v, picks, ink, form, levels);
    const __m512i bytes = permute(picks.triple, _mm512_zextsi128_si512(greys));
    if (step + 1 < steps) v = _mm512_maskz_loadu_epi8(PIXEL_BYTES, from + 48 * (step + 1));
    _mm512_mask_storeu_epi8(to + 48 * step, PIXEL_BYTES, bytes);
  }
  return static_cast<uint16_t>(steps * 16);
}

#endif
