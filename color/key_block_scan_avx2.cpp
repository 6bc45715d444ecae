// The AVX2 block tests: a block is one 32-byte and one 16-byte vector, a
// pair of blocks (96 bytes) three 32-byte ones, so that firstBlockNear
// takes two blocks a step. Their results are exactly the SSE2 ones.
#include "color/key_block_scan.h"

#if PAVOLA_X86_VECTORS
#include <immintrin.h>

namespace {

__attribute__((target("avx2"))) inline __m256i load(const uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

__attribute__((target("avx2"))) inline __m128i load16(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

__attribute__((target("avx2"))) inline uint32_t bitsOf(__m256i bytes) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
}

// A pattern over 96 bytes, as three vectors: it repeats every 48 bytes.
struct PairPattern {
  __m256i v0, v1, v2;
};

__attribute__((target("avx2"))) inline PairPattern pairPattern(const KeyBlockPattern& pattern) {
  const uint8_t* p = pattern.bytes;
  return {load(p), _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p),
                                       reinterpret_cast<const __m128i*>(p + 32)),
          load(p + 16)};
}

// The byte bits of a pair's three vectors as pixel bits of each block.
inline void pairBits(uint32_t b0, uint32_t b1, uint32_t b2, uint64_t& first, uint64_t& second) {
  const uint64_t low = b0 | uint64_t{b1} << 32;
  first = pixelMask(low);
  second = pixelMask(low >> 48 | uint64_t{b2} << 16);
}

// Bytes within `tolerance` of the key's: |x - key| - tolerance, saturated, is 0.
__attribute__((target("avx2"))) inline __m256i close(__m256i x, __m256i key, __m256i tolerance) {
  const __m256i distance = _mm256_or_si256(_mm256_subs_epu8(x, key), _mm256_subs_epu8(key, x));
  return _mm256_cmpeq_epi8(_mm256_subs_epu8(distance, tolerance), _mm256_setzero_si256());
}

// Whether some pixel of the pair at `bytes` is near some key: `first` and
// `second` hold the near pixels of each block.
__attribute__((target("avx2"))) void nearInPair(const uint8_t* bytes,
                                                const KeyBlockPattern* patterns,
                                                const uint8_t* tolerances, uint16_t count,
                                                uint64_t& first, uint64_t& second) {
  const __m256i a = load(bytes), b = load(bytes + 32), c = load(bytes + 64);
  first = second = 0;
  for (uint16_t k = 0; k < count && first == 0; ++k) {
    const PairPattern key = pairPattern(patterns[k]);
    const __m256i tol = _mm256_set1_epi8(static_cast<char>(tolerances[k]));
    uint64_t f, s;
    pairBits(bitsOf(close(a, key.v0, tol)), bitsOf(close(b, key.v1, tol)),
             bitsOf(close(c, key.v2, tol)), f, s);
    first |= f;
    second |= s;
  }
}

}  // namespace

__attribute__((target("avx2"))) bool anyPixelNearAvx2(const Pixel* block,
                                                      const KeyBlockPattern* patterns,
                                                      const uint8_t* tolerances, uint16_t count) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block);
  const __m256i a = load(bytes);
  const __m128i b = load16(bytes + 32);
  for (uint16_t k = 0; k < count; ++k) {
    const uint8_t* p = patterns[k].bytes;
    const __m256i tol = _mm256_set1_epi8(static_cast<char>(tolerances[k]));
    const __m256i near = close(a, load(p), tol);
    const __m256i nearHigh = close(_mm256_castsi128_si256(b), _mm256_castsi128_si256(load16(p + 32)), tol);
    const uint64_t high = static_cast<uint16_t>(_mm256_movemask_epi8(nearHigh));
    if (pixelMask(bitsOf(near) | high << 32) != 0) return true;
  }
  return false;
}

__attribute__((target("avx2"))) uint64_t pixelsEqualToAvx2(const Pixel* block,
                                                           const KeyBlockPattern& pattern) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block);
  const uint8_t* p = pattern.bytes;
  const uint64_t low = bitsOf(_mm256_cmpeq_epi8(load(bytes), load(p)));
  const uint64_t high = static_cast<uint16_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(load16(bytes + 32), load16(p + 32))));
  return pixelMask(low | high << 32);
}

namespace {

// The first pair from `from` on with a pixel of the key's colour in it,
// or the first start without a whole pair before `width`.
__attribute__((target("avx2"))) uint16_t firstPairEqual(const Pixel* segment, uint16_t from,
                                                        uint16_t width,
                                                        const KeyBlockPattern& pattern,
                                                        uint64_t& first, uint64_t& second) {
  const PairPattern key = pairPattern(pattern);
  for (; width - from >= 2 * KEY_BLOCK_PIXELS; from = static_cast<uint16_t>(from + 2 * KEY_BLOCK_PIXELS)) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(segment + from);
    pairBits(bitsOf(_mm256_cmpeq_epi8(load(bytes), key.v0)),
             bitsOf(_mm256_cmpeq_epi8(load(bytes + 32), key.v1)),
             bitsOf(_mm256_cmpeq_epi8(load(bytes + 64), key.v2)), first, second);
    if ((first | second) != 0) break;
  }
  return from;
}

}  // namespace

// One exact key, the usual case, compares bytes and keeps its pattern in
// registers over the whole run; a last single block goes to anyPixelNear.
__attribute__((target("avx2"))) uint16_t firstBlockNearAvx2(
    const Pixel* segment, uint16_t from, uint16_t width, const KeyBlockPattern* patterns,
    const uint8_t* tolerances, uint16_t count) {
  uint64_t first = 0, second = 0;
  if (count == 1 && tolerances[0] == 0) {
    from = firstPairEqual(segment, from, width, patterns[0], first, second);
  } else {
    for (; width - from >= 2 * KEY_BLOCK_PIXELS; from = static_cast<uint16_t>(from + 2 * KEY_BLOCK_PIXELS)) {
      nearInPair(reinterpret_cast<const uint8_t*>(segment + from), patterns, tolerances, count,
                 first, second);
      if ((first | second) != 0) break;
    }
  }
  if (first != 0) return from;
  if (second != 0) return static_cast<uint16_t>(from + KEY_BLOCK_PIXELS);
  if (width - from >= KEY_BLOCK_PIXELS && !anyPixelNearAvx2(segment + from, patterns, tolerances, count))
    from = static_cast<uint16_t>(from + KEY_BLOCK_PIXELS);
  return from;
}
#endif
