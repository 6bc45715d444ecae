// The negation of /N: every byte of a segment becomes 255 - byte, which is
// the byte with every bit flipped. Fast versions with AVX2 and AVX-512.
#ifndef PAVOLA_COLOR_NEGATE_SEGMENT_H_
#define PAVOLA_COLOR_NEGATE_SEGMENT_H_

#include <cstdint>

#include "color/cpu_support.h"
#include "image/pixel.h"

void negateSegment(Pixel* output, uint16_t count);

// The versions side by side, for the tests; negateSegment takes the
// widest one the processor has.
void negateSegmentPlain(Pixel* output, uint16_t count);
#if PAVOLA_X86_VECTORS
void negateSegmentAvx2(Pixel* output, uint16_t count);
void negateSegmentAvx512(Pixel* output, uint16_t count);
#endif

#endif  // PAVOLA_COLOR_NEGATE_SEGMENT_H_
