// Sixteen 24-bit pixels in one AVX-512 vector (bytes 0 to 47, as stored),
// and the byte permutes between that layout and one channel a lane. Only
// for the files built for AVX-512 VBMI. The zeroing forms throughout: the
// plain ones start from an undefined vector, which the compiler warns of.
#ifndef PAVOLA_COLOR_PIXEL_VECTORS_AVX512_H_
#define PAVOLA_COLOR_PIXEL_VECTORS_AVX512_H_

#include <immintrin.h>

#include <cstdint>

#define PAVOLA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace pixel_vectors {

constexpr __mmask64 PIXEL_BYTES = (uint64_t{1} << 48) - 1;
constexpr __mmask64 ALL_BYTES = ~__mmask64{0};

// planes[c] takes byte 3k + c to byte k; interleave takes byte 16c + k
// back to byte 3k + c; thrice writes byte k to bytes 3k to 3k + 2.
struct Permutes {
  alignas(64) uint8_t planes[3][64];
  alignas(64) uint8_t interleave[64];
  alignas(64) uint8_t thrice[64];
};

constexpr Permutes makePermutes() {
  Permutes p{};
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 16; ++k) {
      p.planes[c][k] = static_cast<uint8_t>(3 * k + c);
      p.interleave[3 * k + c] = static_cast<uint8_t>(16 * c + k);
      p.thrice[3 * k + c] = static_cast<uint8_t>(k);
    }
  return p;
}

inline constexpr Permutes PERMUTES = makePermutes();

PAVOLA_AVX512 inline __m512i picks(const uint8_t (&bytes)[64]) {
  return _mm512_load_si512(bytes);
}

PAVOLA_AVX512 inline __m512i permute(__m512i picks, __m512i v) {
  return _mm512_maskz_permutexvar_epi8(ALL_BYTES, picks, v);
}

// Bytes 0 to 15 as 32-bit lanes.
PAVOLA_AVX512 inline __m512i widened(__m512i v) {
  return _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm512_maskz_extracti32x4_epi32(0xF, v, 0));
}

// Channel c of the 16 pixels as 32-bit lanes.
PAVOLA_AVX512 inline __m512i plane(__m512i pixels, int c) {
  return widened(permute(picks(PERMUTES.planes[c]), pixels));
}

}  // namespace pixel_vectors

#endif  // PAVOLA_COLOR_PIXEL_VECTORS_AVX512_H_
