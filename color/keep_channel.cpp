// One loop for two versions: compiled for SSSE3, whose byte shuffles let
// the compiler vectorise it about ten times over, and for the base set.
// The AVX2 version shuffles 32 pixels (96 bytes) a step by hand, the
// AVX-512 one permutes 64 pixels (192 bytes) a step.
#include "color/keep_channel.h"

#if PAVOLA_X86_VECTORS
#include <immintrin.h>
#endif

namespace {

template <int CHANNEL>
inline void greyOfChannel(const uint8_t* from, uint8_t* bytes, uint32_t size, uint8_t flip) {
  for (uint32_t i = 0; i < size; i += 3) {
    const uint8_t level = static_cast<uint8_t>(from[i + CHANNEL] ^ flip);
    bytes[i] = level;
    bytes[i + 1] = level;
    bytes[i + 2] = level;
  }
}

// In place as its own loop: the compiler vectorises that one without a
// test for overlapping segments, which would find them overlapping.
template <int CHANNEL>
inline void greyOfChannel(const Pixel* input, Pixel* output, uint32_t size, uint8_t flip) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(output);
  if (input == output)
    greyOfChannel<CHANNEL>(bytes, bytes, size, flip);
  else
    greyOfChannel<CHANNEL>(reinterpret_cast<const uint8_t*>(input), bytes, size, flip);
}

inline void greyOf(const Pixel* input, Pixel* output, uint16_t count, int channel,
                   uint8_t flip) {
  const uint32_t size = static_cast<uint32_t>(count) * 3u;
  switch (channel) {
    case 0: greyOfChannel<0>(input, output, size, flip); break;
    case 1: greyOfChannel<1>(input, output, size, flip); break;
    default: greyOfChannel<2>(input, output, size, flip); break;
  }
}

}  // namespace

void keepChannelPlain(const Pixel* input, Pixel* output, uint16_t count, int channel,
                      uint8_t flip) {
  greyOf(input, output, count, channel, flip);
}

#if PAVOLA_X86_VECTORS
__attribute__((target("ssse3"))) void keepChannelSsse3(const Pixel* input, Pixel* output,
                                                       uint16_t count, int channel,
                                                       uint8_t flip) {
  greyOf(input, output, count, channel, flip);
}

namespace {

// AVX2 shuffles bytes within each 16-byte half only, so every 16 output
// bytes are shuffled from 16 bytes loaded for them: output bytes 16j to
// 16j + 15 hold the pixels 16j / 3 to (16j + 15) / 3, whose channel bytes
// lie in the 16 from 15j + channel (j = 0, 1, 2 in a 48-byte period).
// SHUFFLES[j] picks, for each output byte, its pixel's byte there.
alignas(16) const uint8_t SHUFFLES[3][16] = {
    {0, 0, 0, 3, 3, 3, 6, 6, 6, 9, 9, 9, 12, 12, 12, 15},
    {0, 0, 3, 3, 3, 6, 6, 6, 9, 9, 9, 12, 12, 12, 15, 15},
    {0, 3, 3, 3, 6, 6, 6, 9, 9, 9, 12, 12, 12, 15, 15, 15},
};

__attribute__((target("avx2"))) inline __m256i halves(const uint8_t* low, const uint8_t* high) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(high),
                             reinterpret_cast<const __m128i*>(low));
}

}  // namespace

__attribute__((target("avx2"))) void keepChannelAvx2(const Pixel* input, Pixel* output,
                                                     uint16_t count, int channel, uint8_t flip) {
  const uint8_t* from = reinterpret_cast<const uint8_t*>(input);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(output);
  const __m256i flips = _mm256_set1_epi8(static_cast<char>(flip));
  const __m256i m01 = halves(SHUFFLES[0], SHUFFLES[1]);
  const __m256i m20 = halves(SHUFFLES[2], SHUFFLES[0]);
  const __m256i m12 = halves(SHUFFLES[1], SHUFFLES[2]);
  uint16_t at = 0;
  for (; count - at >= 32; at = static_cast<uint16_t>(at + 32)) {
    uint8_t* b = bytes + at * 3u;
    const uint8_t* c = from + at * 3u + channel;
    // Every load comes before the first store: in place they share bytes.
    const __m256i s0 = halves(c, c + 15), s1 = halves(c + 30, c + 48);
    const __m256i s2 = halves(c + 63, c + 78);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b),
                        _mm256_xor_si256(_mm256_shuffle_epi8(s0, m01), flips));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + 32),
                        _mm256_xor_si256(_mm256_shuffle_epi8(s1, m20), flips));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + 64),
                        _mm256_xor_si256(_mm256_shuffle_epi8(s2, m12), flips));
  }
  greyOf(input + at, output + at, static_cast<uint16_t>(count - at), channel, flip);
}

namespace {

// VBMI permutes bytes across the whole 64, and 64 bytes hold 21 pixels
// and one byte over: output bytes 64j to 64j + 63 are taken from the 64
// from 63j + channel (j = 0, 1, 2 in a 192-byte period). PERMUTES[j]
// picks, for each output byte, its pixel's byte there.
struct Permutes {
  alignas(64) uint8_t index[3][64];
  Permutes() {
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 64; ++i) index[j][i] = static_cast<uint8_t>((64 * j + i) / 3 * 3 - 63 * j);
  }
};
const Permutes PERMUTES;

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void keepChannelAvx512(
    const Pixel* input, Pixel* output, uint16_t count, int channel, uint8_t flip) {
  const uint8_t* from = reinterpret_cast<const uint8_t*>(input);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(output);
  const __m512i flips = _mm512_set1_epi8(static_cast<char>(flip));
  const __m512i p0 = _mm512_load_si512(PERMUTES.index[0]);
  const __m512i p1 = _mm512_load_si512(PERMUTES.index[1]);
  const __m512i p2 = _mm512_load_si512(PERMUTES.index[2]);
  // The zero-masking form, with every lane on: GCC 12's plain one reads
  // an undefined vector and warns about it.
  const __mmask64 all = ~__mmask64{0};
  uint16_t at = 0;
  for (; count - at >= 64; at = static_cast<uint16_t>(at + 64)) {
    uint8_t* b = bytes + at * 3u;
    const uint8_t* c = from + at * 3u + channel;
    // Every load comes before the first store: in place they share bytes.
    const __m512i s0 = _mm512_loadu_si512(c), s1 = _mm512_loadu_si512(c + 63);
    const __m512i s2 = _mm512_loadu_si512(c + 126);
    _mm512_storeu_si512(b, _mm512_xor_si512(_mm512_maskz_permutexvar_epi8(all, p0, s0), flips));
    _mm512_storeu_si512(b + 64, _mm512_xor_si512(_mm512_maskz_permutexvar_epi8(all, p1, s1), flips));
    _mm512_storeu_si512(b + 128, _mm512_xor_si512(_mm512_maskz_permutexvar_epi8(all, p2, s2), flips));
  }
  keepChannelAvx2(input + at, output + at, static_cast<uint16_t>(count - at), channel, flip);
}
#endif

void keepChannel(const Pixel* input, Pixel* output, uint16_t count, int channel, uint8_t flip) {
#if PAVOLA_X86_VECTORS
  if (hasAvx512vbmi()) return keepChannelAvx512(input, output, count, channel, flip);
  if (hasAvx2()) return keepChannelAvx2(input, output, count, channel, flip);
  if (hasSsse3()) return keepChannelSsse3(input, output, count, channel, flip);
#endif
  keepChannelPlain(input, output, count, channel, flip);
}
