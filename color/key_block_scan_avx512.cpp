// The AVX-512 scan and copy for one exact key: four blocks (192 bytes) as
// three 64-byte vectors. Each vector is compared at its pixel starts three
// times, from the start byte and the two after it, and the byte masks of
// the three compares chain, so a mask keeps the pixels equal in all three.
#include "color/key_block_scan.h"

#if PAVOLA_X86_VECTORS
#include <immintrin.h>

namespace {

// The lanes of vector j (bytes 64j to 64j + 63 of four blocks) where a
// pixel starts: 64 leaves 1 over 3, so they shift by one lane a vector.
constexpr __mmask64 STARTS[3] = {0x9249249249249249ULL, 0x4924924924924924ULL,
                                 0x2492492492492492ULL};
constexpr uint64_t LOW_48 = (uint64_t{1} << 48) - 1;

__attribute__((target("avx512f,avx512bw"))) inline __m512i shifted(const KeyBlockPattern& key,
                                                                    int s) {
  return _mm512_load_si512(key.shifted[s % 3]);
}

// The pixel starts of vector j at `bytes` whose pixel has the key's colour.
// The last vector's compares one and two bytes on are loaded under its
// starts' mask: they would read one and two bytes past the four blocks.
__attribute__((target("avx512f,avx512bw"))) inline uint64_t equalStarts(
    const uint8_t* bytes, int j, const KeyBlockPattern& key) {
  const __mmask64 starts = STARTS[j];
  const __mmask64 loads = j == 2 ? starts : ~__mmask64{0};
  __mmask64 equal = _mm512_mask_cmpeq_epi8_mask(starts, _mm512_loadu_si512(bytes), shifted(key, j));
  equal = _mm512_mask_cmpeq_epi8_mask(equal, _mm512_maskz_loadu_epi8(loads, bytes + 1),
                                      shifted(key, j + 1));
  return _mm512_mask_cmpeq_epi8_mask(equal, _mm512_maskz_loadu_epi8(loads, bytes + 2),
                                     shifted(key, j + 2));
}

}  // namespace

__attribute__((target("avx512f,avx512bw"))) uint16_t firstBlockNearAvx512(
    const Pixel* segment, uint16_t from, uint16_t width, const KeyBlockPattern* patterns,
    const uint8_t* tolerances, uint16_t count) {
  if (count != 1 || tolerances[0] != 0)
    return firstBlockNearAvx2(segment, from, width, patterns, tolerances, count);
  for (; width - from >= 4 * KEY_BLOCK_PIXELS; from = static_cast<uint16_t>(from + 4 * KEY_BLOCK_PIXELS)) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(segment + from);
    const uint64_t v0 = equalStarts(bytes, 0, patterns[0]);
    const uint64_t v1 = equalStarts(bytes + 64, 1, patterns[0]);
    const uint64_t v2 = equalStarts(bytes + 128, 2, patterns[0]);
    if ((v0 | v1 | v2) == 0) continue;
    // Blocks start at bytes 0, 48, 96 and 144 of the four.
    if ((v0 & LOW_48) != 0) return from;
    if ((v0 >> 48 | (v1 & 0xFFFFFFFF)) != 0) return static_cast<uint16_t>(from + KEY_BLOCK_PIXELS);
    if ((v1 >> 32 | (v2 & 0xFFFF)) != 0) return static_cast<uint16_t>(from + 2 * KEY_BLOCK_PIXELS);
    return static_cast<uint16_t>(from + 3 * KEY_BLOCK_PIXELS);
  }
  return firstBlockNearAvx2(segment, from, width, patterns, tolerances, count);
}

namespace {

// The bytes of the pixels that start at `starts`, in their own vector, and
// those of a pixel that runs into the next one (`carry`).
inline uint64_t pixelBytes(uint64_t starts) { return starts | starts << 1 | starts << 2; }
inline uint64_t carry(uint64_t starts) { return starts >> 62 | starts >> 63; }

}  // namespace

__attribute__((target("avx512f,avx512bw"))) void copyUnlessKeyColorAvx512(
    const Pixel* input, Pixel* output, uint16_t width, const KeyBlockPattern& pattern) {
  uint16_t at = 0;
  for (; width - at >= 4 * KEY_BLOCK_PIXELS; at = static_cast<uint16_t>(at + 4 * KEY_BLOCK_PIXELS)) {
    const uint8_t* in = reinterpret_cast<const uint8_t*>(input + at);
    uint8_t* out = reinterpret_cast<uint8_t*>(output + at);
    const uint64_t s0 = equalStarts(in, 0, pattern);
    const uint64_t s1 = equalStarts(in + 64, 1, pattern);
    const uint64_t s2 = equalStarts(in + 128, 2, pattern);
    // The last pixel of the four ends the third vector, so nothing carries out.
    _mm512_mask_storeu_epi8(out, ~pixelBytes(s0), _mm512_loadu_si512(in));
    _mm512_mask_storeu_epi8(out + 64, ~(pixelBytes(s1) | carry(s0)), _mm512_loadu_si512(in + 64));
    _mm512_mask_storeu_epi8(out + 128, ~(pixelBytes(s2) | carry(s1)), _mm512_loadu_si512(in + 128));
  }
  copyUnlessKeyColorPlain(input + at, output + at, static_cast<uint16_t>(width - at), pattern);
}
#endif
