// TgaRleEncoder: one row into the run-length packets of TGA image type 10,
// in the fewest bytes the row can take. A packet is a count byte (bit 7 set:
// one pixel repeated; clear: raw pixels; bits 0-6: pixels less one, so 1 to
// 128) and its pixel or pixels. No packet runs across the end of a row.
#ifndef PAVOLA_IMAGE_TGA_RLE_ENCODER_H_
#define PAVOLA_IMAGE_TGA_RLE_ENCODER_H_

#include <cstdint>

#include "base/fast_paths.h"

class TgaRleEncoder {
 public:
  // Rows of `width` pixels of `pixelBytes` bytes each: 3 (blue, green,
  // red) or 4 (blue, green, red, alpha), as stored in the file.
  TgaRleEncoder(uint16_t width, uint8_t pixelBytes);

  // The most bytes a row takes: every pixel raw, a count byte per 128.
  // 87551 for a 32-bit row of 21845 pixels, more than one 16-bit transfer.
  uint32_t bound() const;

  // Encodes the row at `row` into `out`, which has room for bound()
  // bytes; returns the bytes written. No I/O, no allocation.
  uint32_t encodeRow(const uint8_t* row, uint8_t* out) const;

 private:
  uint16_t width;
  uint8_t pixelBytes;
};

// The versions side by side, for the tests and the bench: each writes the
// same bytes, and encodeRow takes the fast one where it is built. A row of
// `width` pixels of `pixelBytes` (3 or 4) bytes into at most the bound.
#if PAVOLA_FAST_PATHS && defined(__SSE2__)
#define PAVOLA_TGA_RLE_SSE2 1
#endif
uint32_t encodeRlePlain(const uint8_t* row, uint16_t width, uint8_t pixelBytes, uint8_t* out);
#if PAVOLA_TGA_RLE_SSE2
uint32_t encodeRleSse2(const uint8_t* row, uint16_t width, uint8_t pixelBytes, uint8_t* out);
#endif

#endif  // PAVOLA_IMAGE_TGA_RLE_ENCODER_H_
