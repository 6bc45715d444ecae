// Byte masks to pixel masks. A vector compare of a group of 16 pixels (48
// bytes) gives one bit a byte, bit i for byte i; a pixel counts when all
// three of its bytes do, and stands as bit 3k of the pixel mask, k its
// place in the group. The keyed blend's block tests and the difference
// stage read their compares this way.
#ifndef PAVOLA_COLOR_PIXEL_MASKS_H_
#define PAVOLA_COLOR_PIXEL_MASKS_H_

#include <cstdint>

constexpr uint16_t MASK_GROUP_PIXELS = 16;
// Every pixel of a group: bits 3k, k < 16.
constexpr uint64_t ALL_PIXELS_MASK = 0x249249249249ULL;

// The pixels of a group whose three bytes all have their bit set.
inline uint64_t pixelMask(uint64_t byteBits) {
  return byteBits & byteBits >> 1 & byteBits >> 2 & ALL_PIXELS_MASK;
}

// The place in its group of the lowest pixel of a mask that is not 0.
inline uint16_t lowestPixel(uint64_t pixels) {
  return static_cast<uint16_t>(__builtin_ctzll(pixels) / 3);
}

#endif  // PAVOLA_COLOR_PIXEL_MASKS_H_
