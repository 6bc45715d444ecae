// One picture element as stored in a TGA row: blue, green, red.
#ifndef PAVOLA_IMAGE_PIXEL_H_
#define PAVOLA_IMAGE_PIXEL_H_

#include <cstdint>

struct Pixel {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
};
static_assert(sizeof(Pixel) == 3, "a Pixel is exactly three file bytes");

inline bool operator==(const Pixel& a, const Pixel& b) {
  return a.blue == b.blue && a.green == b.green && a.red == b.red;
}
inline bool operator!=(const Pixel& a, const Pixel& b) { return !(a == b); }

// The largest of the three channels, which black (K) is measured from.
inline uint8_t largestChannel(const Pixel& p) {
  const uint8_t largest = p.red > p.green ? p.red : p.green;
  return largest > p.blue ? largest : p.blue;
}

#endif  // PAVOLA_IMAGE_PIXEL_H_
