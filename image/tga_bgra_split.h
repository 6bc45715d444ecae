// Four-byte pixels (blue, green, red, alpha) split into three-byte pixels
// and their alpha bytes, 16 pixels a vector step where AVX-512 VBMI is
// there: the decoder's loop for 32-bit pictures, byte for byte the same.
#ifndef PAVOLA_IMAGE_TGA_BGRA_SPLIT_H_
#define PAVOLA_IMAGE_TGA_BGRA_SPLIT_H_

#include <cstdint>

#include "base/cpu_support.h"
#include "image/pixel.h"

#if PAVOLA_X86_VECTORS
// Splits the first pixels of `stored` (a multiple of 16, at most `count`)
// into `out` and, unless it is null, `alpha`; returns how many it split.
uint16_t splitBgraAvx512(const uint8_t* stored, uint16_t count, Pixel* out, uint8_t* alpha);
#endif

#endif  // PAVOLA_IMAGE_TGA_BGRA_SPLIT_H_
