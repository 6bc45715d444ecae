// The difference stage of /D: input pixels equal to their output pixel
// become the difference colour, the others are counted. Groups of 16
// pixels (48 bytes) that agree whole are filled at once.
#ifndef PAVOLA_COLOR_MARK_EQUAL_PIXELS_H_
#define PAVOLA_COLOR_MARK_EQUAL_PIXELS_H_

#include <cstdint>

#include "base/cpu_support.h"
#include "image/pixel.h"

void markEqualPixels(Pixel* input, const Pixel* output, uint16_t count,
                     Pixel differenceColor, uint32_t& differenceCount);

// The versions side by side, for the tests; markEqualPixels takes the
// AVX2 one where the processor has it.
void markEqualPixelsPlain(Pixel* input, const Pixel* output, uint16_t count,
                          Pixel differenceColor, uint32_t& differenceCount);
#if PAVOLA_X86_VECTORS
void markEqualPixelsAvx2(Pixel* input, const Pixel* output, uint16_t count,
                         Pixel differenceColor, uint32_t& differenceCount);
#endif

#endif  // PAVOLA_COLOR_MARK_EQUAL_PIXELS_H_
