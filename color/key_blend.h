// The keyed blend of a block of 16 pixels a vector at a time, for
// transparent keys alone (no global transparency, no opaque key): each
// pixel's transparency is the first matching key's, looked up as the pixel
// loop looks it up, and its channels are mixed in doubles where that gives
// the bytes of the extended arithmetic. A pixel whose mix the doubles
// cannot decide is left to the caller, whose extended arithmetic decides it.
//
// A channel's mix is in * w + out * a truncated, where the extended form
// takes both products exactly (8 bits times 53), rounds their sum once to
// 64 bits and truncates that. With w and a in [0, 1] each product lies
// below 256 and the sum below 512, so the three roundings of the sum taken
// in doubles are at most 2^-46, 2^-46 and 2^-45 off (a fused multiply-add
// only leaves out one): the double sum y lies within 2^-44 of the exact sum
// x, and the extended sum within 2^-56 of x. Where y lies more than 2^-43
// from every integer, x and its extended rounding lie strictly between the
// same two integers as y, and all three truncate alike. Below 1 - 2^-43
// no integer but 0 lies near: x is not below 0 (no weight, no byte is),
// so the truncation is 0 there however close to 0 y lies, as it is where
// both products are 0 (black onto black). y - trunc(y) is exact
// (Sterbenz: n <= y < 2n, or n is 0).
#ifndef PAVOLA_COLOR_KEY_BLEND_H_
#define PAVOLA_COLOR_KEY_BLEND_H_

#include <cstdint>

#include "base/cpu_support.h"
#include "image/pixel.h"

// A transparent key as the vector blend reads it.
struct VectorKey {
  int32_t blue, green, red;
  // Squared distances below this fade by the tables (0: exact match only).
  uint32_t reach;
  // The transparency of the key's own colour, and its weight 1 - a.
  double transparency, weight;
  // The fade's transparency and weight at each squared distance below the
  // reach (entry 0 unused).
  const double* fade;
  const double* fadeWeight;
};

#if PAVOLA_X86_VECTORS
// Blends the 16 pixels from `input` onto `output` under the `count` keys;
// returns the pixels (bit k for pixel k) left to the caller, which mix and
// whose output pixels are as they were.
uint16_t blendKeyBlockAvx512(const Pixel* input, Pixel* output, const VectorKey* keys,
                             uint16_t count);
// The same for 16 pixels whose transparency and weight are looked up by
// their opacity bytes `alpha` in the 256-entry tables.
uint16_t blendAlphaBlockAvx512(const Pixel* input, Pixel* output, const uint8_t* alpha,
                               const double* transparencies, const double* weights);
// The same where the tables are 1 - alpha / 255 and its weight (no
// global transparency), in whole numbers: with those doubles a channel's
// mix lies within 2^-43.4 of (in alpha + out (255 - alpha)) / 255 (each of
// a and w is within 2^-52.4 of its fraction, and 255 of each at most
// weighs in), and a fraction whose quotient is not whole lies at least
// 1/255 from every integer: its truncation is the integer quotient's. A
// pixel with a whole quotient in one of its channels is left to the caller.
uint16_t blendAlphaBlockWholeAvx512(const Pixel* input, Pixel* output, const uint8_t* alpha);
#endif

#endif  // PAVOLA_COLOR_KEY_BLEND_H_
