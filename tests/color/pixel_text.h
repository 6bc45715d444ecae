// Pixels for the colour tests: written as red, green, blue, and shown so in
// failure messages.
#ifndef PAVOLA_TESTS_COLOR_PIXEL_TEXT_H_
#define PAVOLA_TESTS_COLOR_PIXEL_TEXT_H_

#include <cstdint>
#include <string>

#include "image/pixel.h"

inline Pixel rgb(uint8_t r, uint8_t g, uint8_t b) { return Pixel{b, g, r}; }

inline std::string text(Pixel p) {
  return std::to_string(p.red) + "," + std::to_string(p.green) + "," + std::to_string(p.blue);
}

#endif  // PAVOLA_TESTS_COLOR_PIXEL_TEXT_H_
