/*
 * Takes one segment through the colour stages, the settings and the alpha pointers choosing its
 * route. runStages marks differences first, then blendAndRecolor either copies and recolours in
 * one pass, or blends and then recolours the output in place.
 */
#include "driver/segment_stages.h"

#include <cstring>

#include "cmdline/run_settings.h"
#include "color/alpha_over.h"
#include "color/color_key_table.h"
#include "color/negate_segment.h"
#include "color/output_stages.h"
#include "driver/copy_segment.h"

void recolorSegment(const RunSettings& s, Pixel* out, uint16_t width, const uint8_t* levels) {
  // The negation travels with the primary colour as a flag, so negateSegment runs only when no
  // primary colour is set.
  if (s.primaryColor != 0)
    keepPrimaryColor(out, width, s.primaryColor, s.negate != 0, levels);
  else if (s.negate)
    negateSegment(out, out, width);
}

void copyRecolored(const RunSettings& s, const Pixel* in, Pixel* out, uint16_t width,
                   const uint8_t* levels) {
  if (s.primaryColor != 0)
    keepPrimaryColor(in, out, width, s.primaryColor, s.negate != 0, levels);
  else if (s.negate)
    negateSegment(in, out, width);
  else
    copySegment(in, out, width);
}

void blendAndRecolor(const RunSettings& s, Pixel* in, Pixel* out, uint16_t width,
                     SegmentAlpha alpha, const uint8_t* levels) {
  // An output that keeps alpha takes the input by the over operator; an
  // opaque input without keys covers it, as a copy does.
  if (alpha.outputAlpha != nullptr) {
    if (alpha.opacity == nullptr && !s.keying) {
      copyRecolored(s, in, out, width, levels);
      if (width != 0) std::memset(alpha.outputAlpha, 255, width);
      return;
    }
    // The opacity can still be null here, when keying alone ruled out the plain copy.
    alphaOverSegment(in, alpha.opacity, alpha.premultiplied, out, alpha.outputAlpha, width);
    return recolorSegment(s, out, width, levels);
  }
  // An input with alpha blends onto what lies beneath, as keying does.
  if (alpha.opacity != nullptr)
    blendAlphaSegment(in, out, alpha.opacity, width, alpha.premultiplied);
  else if (s.keying)
    blendSegment(in, out, width);
  else
    return copyRecolored(s, in, out, width, levels);
  // Only blended segments get here: copyRecolored has already recoloured a copied one, and a
  // second pass would apply the negation twice.
  recolorSegment(s, out, width, levels);
}

void runStages(const RunSettings& s, Pixel* in, Pixel* out, SegmentAlpha alpha,
               uint32_t& differenceCount, const uint8_t* levels) {
  const uint16_t width = static_cast<uint16_t>(s.inWidth);
  // This has to precede the blend, which overwrites the output pixels compared here.
  if (s.difference) markEqualPixels(in, out, width, s.differenceColor, differenceCount);
  blendAndRecolor(s, in, out, width, alpha, levels);
}
