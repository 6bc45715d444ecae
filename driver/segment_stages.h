// The colour stages of a target row's segments: the difference (/D), then
// the blend (colour keys, or the input's opacities) or the plain copy, then
// the primary colour (/Q) or the negation (/N).
#ifndef PAVOLA_DRIVER_SEGMENT_STAGES_H_
#define PAVOLA_DRIVER_SEGMENT_STAGES_H_

#include <cstdint>

#include "image/pixel.h"

struct RunSettings;

// The input segment's opacities, when the input has them, and the output
// segment's alpha, when the output keeps it.
struct SegmentAlpha {
  const uint8_t* opacity = nullptr;  // nullptr: an input without alpha
  bool premultiplied = false;
  uint8_t* outputAlpha = nullptr;    // nullptr: an output without alpha
};

// `levels`, where given, is the CMYK greys' table (primaryColorLevels),
// built before the threads that share the stages start: they only read it.
//
// The stages that change the output segment in place, after the copy.
void recolorSegment(const RunSettings& s, Pixel* out, uint16_t width,
                    const uint8_t* levels = nullptr);
// The plain copy and the recolour stages in one pass: the output segment
// takes the input segment recoloured.
void copyRecolored(const RunSettings& s, const Pixel* in, Pixel* out, uint16_t width,
                   const uint8_t* levels = nullptr);
// The stages after the difference on `width` pixels. Each pixel's result
// depends on that pixel alone, so a segment may be cut into parts.
void blendAndRecolor(const RunSettings& s, Pixel* in, Pixel* out, uint16_t width,
                     SegmentAlpha alpha, const uint8_t* levels = nullptr);
// Every stage on a target row's segments (s.inWidth pixels); the
// difference stage marks the input segment and counts into one total.
void runStages(const RunSettings& s, Pixel* in, Pixel* out, SegmentAlpha alpha,
               uint32_t& differenceCount, const uint8_t* levels = nullptr);

#endif  // PAVOLA_DRIVER_SEGMENT_STAGES_H_
