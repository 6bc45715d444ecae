// The decoder's conversion of 32-bit pixels, taken 16 at a time where the
// processor has the vectors, against the bytes themselves.
#include <gtest/gtest.h>

#include <vector>

#include "image/tga_pixel_format.h"

namespace {

// Lengths about a vector step and a row's worth, at every start within a
// step: colours and alpha come out as stored, the alpha left alone where
// the format carries none, and nothing is written past either buffer
// (both are exactly the segment's size).
TEST(ConvertPixels, ThirtyTwoBitPixelsSplitIntoColourAndAlpha) {
  TgaPixelFormat format;
  format.pixelBytes = 4;
  TgaColorMap map;
  for (bool withAlpha : {true, false}) {
    format.alpha = withAlpha;
    for (uint16_t count : {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 1000, 8000}) {
      for (int start = 0; start < 4; ++start) {
        std::vector<uint8_t> stored(4u * count + start);
        for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<uint8_t>(i * 7 + 3);
        std::vector<Pixel> out(count, Pixel{1, 2, 3});
        std::vector<uint8_t> alpha(count, 9);
        convertPixels(stored.data() + start, count, format, map, out.data(), alpha.data());
        for (uint16_t i = 0; i < count; ++i) {
          const uint8_t* p = stored.data() + start + 4 * i;
          ASSERT_EQ(p[0], out[i].blue) << count << " from " << start << " pixel " << i;
          ASSERT_EQ(p[1], out[i].green);
          ASSERT_EQ(p[2], out[i].red);
          ASSERT_EQ(withAlpha ? p[3] : 9, alpha[i]) << count << " pixel " << i;
        }
      }
    }
  }
}

}  // namespace
