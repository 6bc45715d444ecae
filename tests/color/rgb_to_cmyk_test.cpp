/*
 * Compares rgbToCmyk with exact expected inks, for plain corner colours and for quotients that
 * hinge on the last bit, then sweeps a grid of 8-bit colours for properties that need no table.
 * Both tables go through one helper, which names the failing colour.
 */
#include "color/rgb_to_cmyk.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  double r, g, b, c, m, y, k;
};

void expectCmyk(const Case& t) {
  SCOPED_TRACE(testing::Message() << t.r << ' ' << t.g << ' ' << t.b);
  // No ink can be -1, so an output the call leaves unwritten fails its comparison.
  double c = -1, m = -1, y = -1, k = -1;
  rgbToCmyk(t.r, t.g, t.b, &c, &m, &y, &k);
  EXPECT_EQ(t.c, c);
  EXPECT_EQ(t.m, m);
  EXPECT_EQ(t.y, y);
  EXPECT_EQ(t.k, k);
}

TEST(RgbToCmyk, PrimariesAndExtremes) {
  const Case CASES[] = {
      {0, 0, 0, 0, 0, 0, 1},              // black
      {1, 1, 1, 0, 0, 0, 0},              // white
      {1, 0, 0, 0, 1, 1, 0},              // red
      {0, 1, 0, 1, 0, 1, 0},              // green
      {0, 0, 1, 1, 1, 0, 0},              // blue
      {1, 1, 0, 0, 0, 1, 0},              // yellow
      {0.5, 0.5, 0.5, 0, 0, 0, 0.5},      // grey: k = 1 - r
      {0.75, 0.75, 0.75, 0, 0, 0, 0.25},  // grey
  };
  for (const Case& t : CASES) expectCmyk(t);
}

// The differences of the last step are long double: in double the magenta
// of 0, 2, 6 would come out as 0x1.5555555555563p-1.
TEST(RgbToCmyk, ExtendedPrecisionQuotients) {
  const Case CASES[] = {
      {0.2, 0.4, 0.6, 0x1.5555555555556p-1, 0x1.5555555555554p-2, 0,
       0x1.999999999999ap-2},
      {0, 2 / 255.0, 6 / 255.0, 1, 0x1.5555555555564p-1, 0,
       0x1.f3f3f3f3f3f3fp-1},
      {0, 9 / 255.0, 202 / 255.0, 1, 0x1.e930288df0cacp-1, 0,
       0x1.a9a9a9a9a9a9cp-3},
      {5 / 255.0, 5 / 255.0, 5 / 255.0, 0, 0, 0, 0x1.f5f5f5f5f5f5fp-1},
  };
  for (const Case& t : CASES) expectCmyk(t);
}

TEST(RgbToCmyk, PixelFractionsStayInRangeWithOneZeroInk) {
  // Steps of 3, 5 and 7 give 86 * 52 * 37 = 165464 colours; red and green reach 255, blue stops at
  // 252.
  for (int r = 0; r < 256; r += 3) {
    for (int g = 0; g < 256; g += 5) {
      for (int b = 0; b < 256; b += 7) {
        double c, m, y, k;
        rgbToCmyk(r / 255.0, g / 255.0, b / 255.0, &c, &m, &y, &k);
        for (double v : {c, m, y, k}) {
          ASSERT_TRUE(v >= 0.0 && v <= 1.0) << r << ' ' << g << ' ' << b;
        }
        // The strongest channel leaves its own ink at 0: for 0.2, 0.4, 0.6 that is yellow.
        ASSERT_TRUE(c == 0.0 || m == 0.0 || y == 0.0)
            << r << ' ' << g << ' ' << b;
      }
    }
  }
}

}  // namespace
