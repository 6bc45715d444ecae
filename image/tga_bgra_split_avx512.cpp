// One 64-byte load of 16 pixels, two byte permutes: the colour bytes to
// 48 bytes, the alpha bytes to 16; the stores are masked to those bytes.
#include "image/tga_bgra_split.h"

#if PAVOLA_X86_VECTORS
#include <immintrin.h>

namespace {

struct Picks {
  alignas(64) uint8_t colours[64];
  alignas(64) uint8_t alphas[64];
};

// Entry k names the source byte for result byte k: pixel 1's colours, results 3 to 5, come from
// bytes 4 to 6, and its alpha, result 1, from byte 7. Entries past 47 and 15 stay 0, and the store
// masks drop what they pick.
constexpr Picks makePicks() {
  Picks p{};
  for (int k = 0; k < 16; ++k) {
    for (int c = 0; c < 3; ++c) p.colours[3 * k + c] = static_cast<uint8_t>(4 * k + c);
    p.alphas[k] = static_cast<uint8_t>(4 * k + 3);
  }
  return p;
}

constexpr Picks PICKS = makePicks();
// Without this mask each store would write 16 bytes past its 16 pixels in `out`.
constexpr __mmask64 COLOUR_BYTES = (uint64_t{1} << 48) - 1;
constexpr __mmask64 ALL_BYTES = ~__mmask64{0};

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) uint16_t splitBgraAvx512(
    const uint8_t* stored, uint16_t count, Pixel* out, uint8_t* alpha) {
  const __m512i colours = _mm512_load_si512(PICKS.colours);
  const __m512i alphas = _mm512_load_si512(PICKS.alphas);
  uint8_t* to = reinterpret_cast<uint8_t*>(out);
  uint16_t done = 0;
  // Each load reads 64 bytes, so fewer than 16 remaining pixels are left to the caller: a count of
  // 40 returns 32.
  for (; count - done >= 16; done = static_cast<uint16_t>(done + 16)) {
    const __m512i pixels = _mm512_loadu_si512(stored + 4 * done);
    _mm512_mask_storeu_epi8(to + 3 * done, COLOUR_BYTES,
                            _mm512_maskz_permutexvar_epi8(ALL_BYTES, colours, pixels));
    if (alpha != nullptr)
      _mm512_mask_storeu_epi8(alpha + done, 0xFFFF,
                              _mm512_maskz_permutexvar_epi8(ALL_BYTES, alphas, pixels));
  }
  return done;
}

#endif
