// Sixteen pixels as three planes of 32-bit lanes (blue, green, red), their
// transparencies and weights as two vectors of eight doubles each. The mix
// of a channel is in * w + out * a in doubles; its truncation is kept where
// it lies more than 2^-43 from every integer, which the extended form then
// gives too (see key_blend.h).
#include "color/key_blend.h"

#if PAVOLA_X86_VECTORS
#include "color/pixel_vectors_avx512.h"

namespace {

using namespace pixel_vectors;

// The byte mask of eight pixels' bits: bit k becomes bits 3k to 3k + 2.
struct Spread {
  uint32_t masks[256];
};

constexpr Spread makeSpread() {
  Spread s{};
  for (uint32_t bits = 0; bits < 256; ++bits)
    for (int k = 0; k < 8; ++k)
      if (bits >> k & 1) s.masks[bits] |= 7u << (3 * k);
  return s;
}

constexpr Spread SPREAD = makeSpread();

// The byte mask of 16 pixels' bits.
inline uint64_t pixelBytes(__mmask16 pixels) {
  return uint64_t{SPREAD.masks[pixels & 0xFF]} | uint64_t{SPREAD.masks[pixels >> 8]} << 24;
}

PAVOLA_AVX512 inline __m512d lowHalf(__m512i lanes) {
  return _mm512_maskz_cvtepi32_pd(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, lanes, 0));
}

PAVOLA_AVX512 inline __m512d highHalf(__m512i lanes) {
  return _mm512_maskz_cvtepi32_pd(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, lanes, 1));
}

// The low and high 32 bytes of a vector (eight 32-bit lanes each).
PAVOLA_AVX512 inline __m256i lowBytes(__m512i v) {
  return _mm512_maskz_extracti64x4_epi64(0xF, v, 0);
}

PAVOLA_AVX512 inline __m256i highBytes(__m512i v) {
  return _mm512_maskz_extracti64x4_epi64(0xF, v, 1);
}

// The truncations of in * w + out * a for eight lanes, and in `certain`
// the lanes where they are sure.
PAVOLA_AVX512 inline __m256i mixHalf(__m512d in, __m512d out, __m512d w, __m512d a,
                                     __mmask8& certain) {
  const __m512d y = _mm512_add_pd(_mm512_mul_pd(in, w), _mm512_mul_pd(out, a));
  const __m256i n = _mm512_maskz_cvttpd_epi32(0xFF, y);
  const __m512d fraction = _mm512_sub_pd(y, _mm512_maskz_cvtepi32_pd(0xFF, n));
  const __m512d high = _mm512_set1_pd(1.0 - 0x1p-43);
  certain = (_mm512_cmp_pd_mask(fraction, _mm512_set1_pd(0x1p-43), _CMP_GT_OQ) |
             _mm512_cmp_pd_mask(y, high, _CMP_LT_OQ)) &
            _mm512_cmp_pd_mask(fraction, high, _CMP_LT_OQ);
  return n;
}

PAVOLA_AVX512 inline __m512i joined(__m256i low, __m256i high) {
  const __m512i lowOnly = _mm512_maskz_inserti64x4(0xFF, _mm512_setzero_si512(), low, 0);
  return _mm512_maskz_inserti64x4(0xFF, lowOnly, high, 1);
}

// Lanes within [0, 1], where the fast form's bound holds (NaN is not).
PAVOLA_AVX512 inline __mmask8 inUnitRange(__m512d v) {
  return _mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_GE_OQ) &
         _mm512_cmp_pd_mask(v, _mm512_set1_pd(1.0), _CMP_LE_OQ);
}

// The 16 pixels from `input` onto `output` by their transparencies a and
// weights w (lanes 0 to 7, then 8 to 15); returns the pixels left to the
// caller.
PAVOLA_AVX512 uint16_t blendBlock(const Pixel* input, Pixel* output, __m512d aLow,
                                  __m512d aHigh, __m512d wLow, __m512d wHigh) {
  const uint8_t* from = reinterpret_cast<const uint8_t*>(input);
  uint8_t* to = reinterpret_cast<uint8_t*>(output);
  const __m512i inBytes = _mm512_maskz_loadu_epi8(PIXEL_BYTES, from);
  // a = 0 takes the input, a = 1 keeps the output, anything else mixes.
  const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0);
  const __mmask16 copies = static_cast<__mmask16>(
      _mm512_cmp_pd_mask(aLow, zero, _CMP_EQ_OQ) | _mm512_cmp_pd_mask(aHigh, zero, _CMP_EQ_OQ) << 8);
  const __mmask16 keeps = static_cast<__mmask16>(
      _mm512_cmp_pd_mask(aLow, one, _CMP_EQ_OQ) | _mm512_cmp_pd_mask(aHigh, one, _CMP_EQ_OQ) << 8);
  const __mmask16 mixes = static_cast<__mmask16>(~(copies | keeps));
  if (mixes == 0) {  // only copies and kept pixels: their bytes as they are
    _mm512_mask_storeu_epi8(to, pixelBytes(copies), inBytes);
    return 0;
  }
  const __m512i outBytes = _mm512_maskz_loadu_epi8(PIXEL_BYTES, to);
  const __m512i in[3] = {plane(inBytes, 0), plane(inBytes, 1), plane(inBytes, 2)};
  const __m512i out[3] = {plane(outBytes, 0), plane(outBytes, 1), plane(outBytes, 2)};
  __mmask16 certain = static_cast<__mmask16>(
      (inUnitRange(aLow) & inUnitRange(wLow)) | (inUnitRange(aHigh) & inUnitRange(wHigh)) << 8);
  __m512i mixed[3];
  for (int c = 0; c < 3; ++c) {
    __mmask8 low, high;
    const __m256i nLow = mixHalf(lowHalf(in[c]), lowHalf(out[c]), wLow, aLow, low);
    const __m256i nHigh = mixHalf(highHalf(in[c]), highHalf(out[c]), wHigh, aHigh, high);
    mixed[c] = joined(nLow, nHigh);
    certain = static_cast<__mmask16>(certain & (low | high << 8));
  }
  const __mmask16 mixedHere = static_cast<__mmask16>(mixes & certain);
  __m128i results[3];
  for (int c = 0; c < 3; ++c) {
    __m512i result = _mm512_mask_mov_epi32(out[c], copies, in[c]);
    result = _mm512_mask_mov_epi32(result, mixedHere, mixed[c]);
    results[c] = _mm512_maskz_cvtepi32_epi8(0xFFFF, result);
  }
  __m512i bytes = _mm512_zextsi128_si512(results[0]);
  bytes = _mm512_maskz_inserti32x4(0xFFFF, bytes, results[1], 1);
  bytes = _mm512_maskz_inserti32x4(0xFFFF, bytes, results[2], 2);
  bytes = permute(picks(PERMUTES.interleave), bytes);
  _mm512_mask_storeu_epi8(to, PIXEL_BYTES, bytes);
  return static_cast<uint16_t>(mixes & ~certain);
}

// The opacity bytes of 16 pixels, each written three times (bytes 0 to 47).
PAVOLA_AVX512 inline __m512i tripled(const uint8_t* alpha) {
  return permute(picks(PERMUTES.thrice), _mm512_maskz_loadu_epi8(0xFFFF, alpha));
}

// floor((in * alpha + out * (255 - alpha)) / 255) of 32 bytes widened to
// 16-bit lanes (no sum reaches 2^16), and in `whole` the lanes where the
// quotient is whole.
PAVOLA_AVX512 inline __m256i mixWhole(__m256i in, __m256i out, __m256i alpha,
                                      __mmask32& whole) {
  const __mmask32 all = ~__mmask32{0};
  const __m512i a = _mm512_maskz_cvtepu8_epi16(all, alpha);
  const __m512i numerator = _mm512_add_epi16(
      _mm512_mullo_epi16(_mm512_maskz_cvtepu8_epi16(all, in), a),
      _mm512_mullo_epi16(_mm512_maskz_cvtepu8_epi16(all, out),
                         _mm512_sub_epi16(_mm512_set1_epi16(255), a)));
  // x / 255 for x below 2^16 is (x * 0x8081) >> 23.
  const __m512i quotient = _mm512_maskz_srli_epi16(
      all, _mm512_mulhi_epu16(numerator, _mm512_set1_epi16(static_cast<short>(0x8081))), 7);
  whole = _mm512_cmpeq_epi16_mask(_mm512_mullo_epi16(quotient, _mm512_set1_epi16(255)), numerator);
  return _mm512_maskz_cvtepi16_epi8(all, quotient);
}

}  // namespace

PAVOLA_AVX512 uint16_t blendKeyBlockAvx512(const Pixel* input, Pixel* output,
                                           const VectorKey* keys, uint16_t count) {
  const uint8_t* from = reinterpret_cast<const uint8_t*>(input);
  const __m512i inBytes = _mm512_maskz_loadu_epi8(PIXEL_BYTES, from);
  const __m512i in[3] = {plane(inBytes, 0), plane(inBytes, 1), plane(inBytes, 2)};

  // The first key that matches decides; pixels no key matches are copied.
  __m512d aLow = _mm512_setzero_pd(), aHigh = _mm512_setzero_pd();
  __m512d wLow = _mm512_set1_pd(1.0), wHigh = _mm512_set1_pd(1.0);
  __mmask16 open = 0xFFFF;
  for (const VectorKey* key = keys; key != keys + count && open != 0; ++key) {
    const __m512i db = _mm512_sub_epi32(in[0], _mm512_set1_epi32(key->blue));
    const __m512i dg = _mm512_sub_epi32(in[1], _mm512_set1_epi32(key->green));
    const __m512i dr = _mm512_sub_epi32(in[2], _mm512_set1_epi32(key->red));
    const __m512i sum = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_mullo_epi32(db, db), _mm512_mullo_epi32(dg, dg)),
        _mm512_mullo_epi32(dr, dr));
    const __mmask16 equal = _mm512_mask_cmpeq_epi32_mask(open, sum, _mm512_setzero_si512());
    const __mmask16 near = static_cast<__mmask16>(
        _mm512_mask_cmplt_epu32_mask(open, sum, _mm512_set1_epi32(static_cast<int32_t>(key->reach))) &
        ~equal);
    const __m512d t = _mm512_set1_pd(key->transparency), w = _mm512_set1_pd(key->weight);
    aLow = _mm512_mask_mov_pd(aLow, static_cast<__mmask8>(equal), t);
    aHigh = _mm512_mask_mov_pd(aHigh, static_cast<__mmask8>(equal >> 8), t);
    wLow = _mm512_mask_mov_pd(wLow, static_cast<__mmask8>(equal), w);
    wHigh = _mm512_mask_mov_pd(wHigh, static_cast<__mmask8>(equal >> 8), w);
    if (near != 0) {
      const __m256i low = lowBytes(sum), high = highBytes(sum);
      const __mmask8 nearLow = static_cast<__mmask8>(near), nearHigh = static_cast<__mmask8>(near >> 8);
      aLow = _mm512_mask_i32gather_pd(aLow, nearLow, low, key->fade, 8);
      aHigh = _mm512_mask_i32gather_pd(aHigh, nearHigh, high, key->fade, 8);
      wLow = _mm512_mask_i32gather_pd(wLow, nearLow, low, key->fadeWeight, 8);
      wHigh = _mm512_mask_i32gather_pd(wHigh, nearHigh, high, key->fadeWeight, 8);
    }
    open = static_cast<__mmask16>(open & ~(equal | near));
  }

  return blendBlock(input, output, aLow, aHigh, wLow, wHigh);
}

PAVOLA_AVX512 uint16_t blendAlphaBlockWholeAvx512(const Pixel* input, Pixel* output,
                                                  const uint8_t* alpha) {
  const uint8_t* from = reinterpret_cast<const uint8_t*>(input);
  uint8_t* to = reinterpret_cast<uint8_t*>(output);
  const __m512i opacities = _mm512_maskz_loadu_epi8(0xFFFF, alpha);
  // Opacity 255 takes the input, 0 keeps the output, anything else mixes.
  const __mmask16 copies = static_cast<__mmask16>(
      _mm512_mask_cmpeq_epi8_mask(0xFFFF, opacities, _mm512_set1_epi8(-1)));
  const __mmask16 keeps = static_cast<__mmask16>(
      _mm512_mask_cmpeq_epi8_mask(0xFFFF, opacities, _mm512_setzero_si512()));
  const __mmask16 mixes = static_cast<__mmask16>(~(copies | keeps));
  const __m512i inBytes = _mm512_maskz_loadu_epi8(PIXEL_BYTES, from);
  const uint64_t copied = pixelBytes(copies);
  if (mixes == 0) {
    _mm512_mask_storeu_epi8(to, copied, inBytes);
    return 0;
  }
  const __m512i outBytes = _mm512_maskz_loadu_epi8(PIXEL_BYTES, to);
  const __m512i alphas = tripled(alpha);
  __mmask32 wholeLow, wholeHigh;
  const __m256i low = mixWhole(lowBytes(inBytes), lowBytes(outBytes), lowBytes(alphas), wholeLow);
  const __m256i high =
      mixWhole(highBytes(inBytes), highBytes(outBytes), highBytes(alphas), wholeHigh);
  const __m512i mixed = joined(low, high);
  // A pixel with a whole quotient in one of its bytes is left to the caller.
  const uint64_t wholeBytes = (uint64_t{wholeLow} | uint64_t{wholeHigh} << 32) & PIXEL_BYTES;
  uint16_t left = 0;
  for (uint64_t bytes = wholeBytes; bytes != 0; bytes &= bytes - 1)
    left = static_cast<uint16_t>(left | 1u << (__builtin_ctzll(bytes) / 3));
  left = static_cast<uint16_t>(left & mixes);
  const __mmask16 mixedHere = static_cast<__mmask16>(mixes & ~left);
  _mm512_mask_storeu_epi8(to, copied, inBytes);
  _mm512_mask_storeu_epi8(to, pixelBytes(mixedHere), mixed);
  return left;
}

PAVOLA_AVX512 uint16_t blendAlphaBlockAvx512(const Pixel* input, Pixel* output,
                                             const uint8_t* alpha, const double* transparencies,
                                             const double* weights) {
  const __m512i opacities =
      _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha)));
  const __m256i low = lowBytes(opacities), high = highBytes(opacities);
  const __m512d zero = _mm512_setzero_pd();
  return blendBlock(input, output, _mm512_mask_i32gather_pd(zero, 0xFF, low, transparencies, 8),
                    _mm512_mask_i32gather_pd(zero, 0xFF, high, transparencies, 8),
                    _mm512_mask_i32gather_pd(zero, 0xFF, low, weights, 8),
                    _mm512_mask_i32gather_pd(zero, 0xFF, high, weights, 8));
}

#endif
