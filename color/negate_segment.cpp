// The wide versions flip whole vectors and finish the segment with a
// narrower step: the output may be the input, so no byte may be flipped
// twice by overlapping vectors.
#include "color/negate_segment.h"

#if PAVOLA_X86_VECTORS
#include <immintrin.h>
#endif

// Channels need no telling apart, so the segment is taken as plain bytes. Each is read before its
// own place is written, which lets input and output be the same.
void negateSegmentPlain(const Pixel* input, Pixel* output, uint16_t count) {
  const uint8_t* from = reinterpret_cast<const uint8_t*>(input);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(output);
  // Needs 32 bits: 65535 pixels are 196605 bytes.
  const uint32_t size = static_cast<uint32_t>(count) * 3u;
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(255 - from[i]);
}

#if PAVOLA_X86_VECTORS
// Must run only where the processor has AVX2; negateSegment asks hasAvx2 first.
__attribute__((target("avx2"))) void negateSegmentAvx2(const Pixel* input, Pixel* output,
                                                       uint16_t count) {
  const uint8_t* from = reinterpret_cast<const uint8_t*>(input);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(output);
  const uint32_t size = static_cast<uint32_t>(count) * 3u;
  // XOR with all ones gives 255 - byte: 0x12 (18) becomes 0xED (237).
  const __m256i ones = _mm256_set1_epi8(-1);
  uint32_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i), _mm256_xor_si256(v, ones));
  }
  // At most 31 bytes remain, so one 16-byte step is enough. 21 pixels, 63 bytes, go as 32, 16 and
  // 15 single bytes.
  if (i + 16 <= size) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i),
                     _mm_xor_si128(v, _mm256_castsi256_si128(ones)));
    i += 16;
  }
  for (; i < size; ++i) bytes[i] = static_cast<uint8_t>(~from[i]);
}

// The last, partial vector is read and written under a byte mask, which
// touches no byte past the segment.
__attribute__((target("avx512f,avx512bw"))) void negateSegmentAvx512(const Pixel* input,
                                                                      Pixel* output,
                                                                      uint16_t count) {
  const uint8_t* from = reinterpret_cast<const uint8_t*>(input);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(output);
  const uint32_t size = static_cast<uint32_t>(count) * 3u;
  const __m512i ones = _mm512_set1_epi8(-1);
  uint32_t i = 0;
  for (; i + 64 <= size; i += 64) {
    _mm512_storeu_si512(bytes + i, _mm512_xor_si512(_mm512_loadu_si512(from + i), ones));
  }
  // Here 1 to 63 bytes remain, which keeps the shift below 64. With 22 pixels, 66 bytes, 2 remain
  // and the mask is binary 11.
  if (i < size) {
    const __mmask64 rest = (uint64_t{1} << (size - i)) - 1;
    const __m512i v = _mm512_maskz_loadu_epi8(rest, from + i);
    // Bytes outside the mask were loaded as 0 and are now 255; the store mask keeps them out of
    // the output.
    _mm512_mask_storeu_epi8(bytes + i, rest, _mm512_xor_si512(v, ones));
  }
}
#endif

void negateSegment(const Pixel* input, Pixel* output, uint16_t count) {
#if PAVOLA_X86_VECTORS
  // Widest first: with AVX2 asked first, a processor that has both would not reach the 64-byte
  // loop.
  if (hasAvx512bw()) return negateSegmentAvx512(input, output, count);
  if (hasAvx2()) return negateSegmentAvx2(input, output, count);
#endif
  negateSegmentPlain(input, output, count);
}
