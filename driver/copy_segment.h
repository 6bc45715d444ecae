// The plain copy of an input segment into the output segment.
#ifndef PAVOLA_DRIVER_COPY_SEGMENT_H_
#define PAVOLA_DRIVER_COPY_SEGMENT_H_

#include <cstdint>
#include <cstring>

#include "image/pixel.h"

inline void copySegment(const Pixel* input, Pixel* output, uint16_t width) {
  if (width != 0) std::memcpy(output, input, width * sizeof(Pixel));
}

#endif  // PAVOLA_DRIVER_COPY_SEGMENT_H_
