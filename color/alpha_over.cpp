// The over in whole numbers: with s the input's opacity byte and d the
// output's alpha, the input weighs s * 255 and the output d * (255 - s), in
// 255ths of 255ths; their sum is the new alpha times 255. Each result is
// rounded to the nearest once, so it is the same on every thread.
#include "color/alpha_over.h"

#include <cmath>
#include <cstring>

#include "base/fast_paths.h"
#include "color/color_key_table.h"

namespace {

constexpr uint8_t OPAQUE = 255;

// Whether an empty output may take the input a run at a time: no key and
// no global transparency can touch a pixel (k = 0). The plain build goes
// pixel by pixel.
bool copiesRuns() {
  return PAVOLA_FAST_PATHS && colorKeys.lastIndex < 0 && colorKeys.globalTransparency == 0.0;
}

// The straight colour of a pre-multiplied channel, for alpha above 0;
// colours beyond their alpha stop at 255.
uint8_t straightChannel(uint8_t channel, uint8_t alpha) {
  const uint32_t v = (channel * 255u + alpha / 2u) / alpha;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

uint8_t overChannel(uint8_t in, uint8_t out, uint32_t inWeight, uint32_t outWeight,
                    uint32_t total) {
  return static_cast<uint8_t>((in * inWeight + out * outWeight + total / 2) / total);
}

// `in` of opacity byte s over `out` of alpha d, 0 < d < 255.
void overPixel(const Pixel& in, uint8_t s, Pixel& out, uint8_t& d) {
  if (s == 0) return;  // the over gives the output's bytes back
  const uint32_t inWeight = s * 255u;
  const uint32_t outWeight = d * (255u - s);
  const uint32_t total = inWeight + outWeight;
  out.blue = overChannel(in.blue, out.blue, inWeight, outWeight, total);
  out.green = overChannel(in.green, out.green, inWeight, outWeight, total);
  out.red = overChannel(in.red, out.red, inWeight, outWeight, total);
  d = static_cast<uint8_t>((total + 127) / 255);
}

// One input pixel over an output pixel of alpha below 255.
void overTransparent(Pixel& in, uint8_t alpha, bool premultiplied, Pixel& out, uint8_t& d) {
  const uint8_t s = opacityByte(colorKeys.transparencyFor(in), alpha);
  // The output's alpha is straight: pre-multiplied colours are made so.
  Pixel colour = in;
  if (premultiplied && alpha != 0 && alpha != OPAQUE)
    colour = {straightChannel(in.blue, alpha), straightChannel(in.green, alpha),
              straightChannel(in.red, alpha)};
  if (d == 0) {  // nothing beneath: the input pixel as it is
    out = colour;
    d = s;
    return;
  }
  overPixel(colour, s, out, d);
}

// Pixels from `at` on whose output alpha is `alpha`, up to `width`.
uint16_t runOf(const uint8_t* outputAlpha, uint16_t at, uint16_t width, uint8_t alpha) {
  uint16_t end = at;
  while (end < width && outputAlpha[end] == alpha) ++end;
  return static_cast<uint16_t>(end - at);
}

}  // namespace

uint8_t opacityByte(double keyed, uint8_t alpha) {
  const double kept = 1.0 - keyed;
  const double opacity = kept * alpha;
  return static_cast<uint8_t>(std::floor(opacity + 0.5));
}

void alphaOverSegment(Pixel* input, const uint8_t* inputAlpha, bool premultiplied,
                      Pixel* output, uint8_t* outputAlpha, uint16_t width) {
  const bool copyRuns = copiesRuns();
  for (uint16_t i = 0; i < width;) {
    // An opaque output is blended as the 24-bit one is, in runs.
    uint16_t n = runOf(outputAlpha, i, width, OPAQUE);
    if (n != 0) {
      if (inputAlpha != nullptr)
        blendAlphaSegment(input + i, output + i, inputAlpha + i, n, premultiplied);
      else
        blendSegment(input + i, output + i, n);
      i = static_cast<uint16_t>(i + n);
      continue;
    }
    // Into an empty output the input goes as it is, in runs when unkeyed.
    n = copyRuns && !premultiplied ? runOf(outputAlpha, i, width, 0) : 0;
    if (n != 0) {
      std::memcpy(output + i, input + i, n * sizeof(Pixel));
      if (inputAlpha != nullptr)
        std::memcpy(outputAlpha + i, inputAlpha + i, n);
      else
        std::memset(outputAlpha + i, OPAQUE, n);
      i = static_cast<uint16_t>(i + n);
      continue;
    }
    overTransparent(input[i], inputAlpha != nullptr ? inputAlpha[i] : OPAQUE, premultiplied,
                    output[i], outputAlpha[i]);
    ++i;
  }
}
