// The grey of one RGB channel for /QR /QG /QB: every pixel of a segment
// takes the byte at `channel` (0 blue, 1 green, 2 red), bits flipped by
// `flip`, in all three bytes. A fast version with SSSE3 where built.
#ifndef PAVOLA_COLOR_KEEP_CHANNEL_H_
#define PAVOLA_COLOR_KEEP_CHANNEL_H_

#include <cstdint>

#include "image/fast_paths.h"
#include "image/pixel.h"

void keepChannel(Pixel* output, uint16_t count, int channel, uint8_t flip);

// The versions side by side, for the tests; keepChannel takes the SSSE3
// one where it is built and the processor has the instructions.
void keepChannelPlain(Pixel* output, uint16_t count, int channel, uint8_t flip);
#if PAVOLA_FAST_PATHS && defined(__GNUC__) && defined(__x86_64__)
#define PAVOLA_KEEP_CHANNEL_SSSE3 1
bool hasSsse3();
void keepChannelSsse3(Pixel* output, uint16_t count, int channel, uint8_t flip);
#endif

#endif  // PAVOLA_COLOR_KEEP_CHANNEL_H_
