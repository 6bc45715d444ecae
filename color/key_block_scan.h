// Tests of 16 pixels (48 bytes) at once against a key colour, for the
// keyed blend's block skipping: with AVX-512, AVX2 or SSE2 where the build
// takes the fast paths, byte by byte in the plain versions beside them.
// All agree exactly.
#ifndef PAVOLA_COLOR_KEY_BLOCK_SCAN_H_
#define PAVOLA_COLOR_KEY_BLOCK_SCAN_H_

#include <cstdint>

#include "base/cpu_support.h"
#include "color/pixel_masks.h"
#include "image/pixel.h"

// A block is a group of pixel_masks.h: its masks hold bit 3k for pixel k.
constexpr uint16_t KEY_BLOCK_PIXELS = MASK_GROUP_PIXELS;

// A key's colour repeated over a block, in file byte order, and over 64
// bytes from each of its three bytes (shifted[s][i] is byte (i + s) % 3 of
// the colour) for the 64-byte vectors, whose starts fall on every byte.
struct KeyBlockPattern {
  alignas(16) uint8_t bytes[KEY_BLOCK_PIXELS * 3];
  alignas(64) uint8_t shifted[3][64];
};
void fillKeyBlockPattern(KeyBlockPattern& pattern, Pixel color);

// Whether some pixel of the block lies, in every channel, within the
// tolerance of one of the `count` keys (|channel - key| <= tolerance).
bool anyPixelNear(const Pixel* block, const KeyBlockPattern* patterns,
                  const uint8_t* tolerances, uint16_t count);
// The pixels of the block that have the pattern's colour, as a block mask.
uint64_t pixelsEqualTo(const Pixel* block, const KeyBlockPattern& pattern);
// The first block start from `from` on (a multiple of 16 pixels, a whole
// block before `width`) where anyPixelNear holds; when there is none, the
// first start from `from` on without a whole block before `width`.
uint16_t firstBlockNear(const Pixel* segment, uint16_t from, uint16_t width,
                        const KeyBlockPattern* patterns, const uint8_t* tolerances,
                        uint16_t count);

// Copies every input pixel that does not have the pattern's colour onto
// the output, and leaves the output pixel where it does: the blend under
// one exact key that keeps the output.
void copyUnlessKeyColorPlain(const Pixel* input, Pixel* output, uint16_t width,
                             const KeyBlockPattern& pattern);

// The versions, for the tests that hold them side by side; the functions
// above take the widest one that is built and the processor has.
bool anyPixelNearPlain(const Pixel* block, const KeyBlockPattern* patterns,
                       const uint8_t* tolerances, uint16_t count);
uint64_t pixelsEqualToPlain(const Pixel* block, const KeyBlockPattern& pattern);
uint16_t firstBlockNearPlain(const Pixel* segment, uint16_t from, uint16_t width,
                             const KeyBlockPattern* patterns, const uint8_t* tolerances,
                             uint16_t count);
#if PAVOLA_X86_VECTORS
bool anyPixelNearSse2(const Pixel* block, const KeyBlockPattern* patterns,
                      const uint8_t* tolerances, uint16_t count);
uint64_t pixelsEqualToSse2(const Pixel* block, const KeyBlockPattern& pattern);
uint16_t firstBlockNearSse2(const Pixel* segment, uint16_t from, uint16_t width,
                            const KeyBlockPattern* patterns, const uint8_t* tolerances,
                            uint16_t count);
#endif
#if PAVOLA_X86_VECTORS
bool anyPixelNearAvx2(const Pixel* block, const KeyBlockPattern* patterns,
                      const uint8_t* tolerances, uint16_t count);
uint64_t pixelsEqualToAvx2(const Pixel* block, const KeyBlockPattern& pattern);
// Scans two blocks a step.
uint16_t firstBlockNearAvx2(const Pixel* segment, uint16_t from, uint16_t width,
                            const KeyBlockPattern* patterns, const uint8_t* tolerances,
                            uint16_t count);
#endif
#if PAVOLA_X86_VECTORS
// One exact key: four blocks a step; any other keys go to the AVX2 version.
uint16_t firstBlockNearAvx512(const Pixel* segment, uint16_t from, uint16_t width,
                              const KeyBlockPattern* patterns, const uint8_t* tolerances,
                              uint16_t count);
// 64 pixels a step, with byte-masked stores.
void copyUnlessKeyColorAvx512(const Pixel* input, Pixel* output, uint16_t width,
                              const KeyBlockPattern& pattern);
#endif

#endif  // PAVOLA_COLOR_KEY_BLOCK_SCAN_H_
