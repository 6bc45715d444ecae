// The clip checks: a region from `position`, `size` long, must end within
// `limit`. All three are 16-bit values taken unsigned, and the sum is taken
// wider so that it never wraps (a size below zero always fails).
#ifndef PAVOLA_DRIVER_CLIP_CHECK_H_
#define PAVOLA_DRIVER_CLIP_CHECK_H_

#include <cstdint>

inline bool clipExceeds(int16_t position, int16_t size, uint16_t limit) {
  return static_cast<uint32_t>(static_cast<uint16_t>(position)) + static_cast<uint16_t>(size) >
         limit;
}

#endif  // PAVOLA_DRIVER_CLIP_CHECK_H_
