// The grey of one RGB channel for /QR /QG /QB: every pixel of the output
// segment takes its input pixel's byte at `channel` (0 blue, 1 green,
// 2 red), bits flipped by `flip`, in all three bytes. The output may be the
// input itself, else lies apart from it. Fast versions with SSSE3, AVX2 and AVX-512
// (VBMI) where built.
#ifndef PAVOLA_COLOR_KEEP_CHANNEL_H_
#define PAVOLA_COLOR_KEEP_CHANNEL_H_

#include <cstdint>

#include "base/cpu_support.h"
#include "image/pixel.h"

void keepChannel(const Pixel* input, Pixel* output, uint16_t count, int channel,
                 uint8_t flip);

// The versions side by side, for the tests; keepChannel takes the widest
// one that is built and that the processor has the instructions for.
void keepChannelPlain(const Pixel* input, Pixel* output, uint16_t count, int channel,
                      uint8_t flip);
#if PAVOLA_X86_VECTORS
void keepChannelSsse3(const Pixel* input, Pixel* output, uint16_t count, int channel,
                      uint8_t flip);
void keepChannelAvx2(const Pixel* input, Pixel* output, uint16_t count, int channel,
                     uint8_t flip);
void keepChannelAvx512(const Pixel* input, Pixel* output, uint16_t count, int channel,
                       uint8_t flip);
#endif

#endif  // PAVOLA_COLOR_KEEP_CHANNEL_H_
