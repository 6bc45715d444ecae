// The negation of /N: every byte of the input segment becomes 255 - byte,
// the byte with every bit flipped, in the output segment (which may be the
// input itself, else lies apart from it). Fast versions with AVX2 and
// AVX-512.
#ifndef PAVOLA_COLOR_NEGATE_SEGMENT_H_
#define PAVOLA_COLOR_NEGATE_SEGMENT_H_

#include <cstdint>

#include "base/cpu_support.h"
#include "image/pixel.h"

void negateSegment(const Pixel* input, Pixel* output, uint16_t count);

// The versions side by side, for the tests; negateSegment takes the
// widest one the processor has.
void negateSegmentPlain(const Pixel* input, Pixel* output, uint16_t count);
#if PAVOLA_X86_VECTORS
void negateSegmentAvx2(const Pixel* input, Pixel* output, uint16_t count);
void negateSegmentAvx512(const Pixel* input, Pixel* output, uint16_t count);
#endif

#endif  // PAVOLA_COLOR_NEGATE_SEGMENT_H_
