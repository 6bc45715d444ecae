/*
 * Checks the steps that work on rows of pixels and the messages that go with them: marking where
 * two pictures agree, keeping one primary colour as grey, and negating. The option parsers and
 * notices are held against exact values and captured standard output. The pixel steps are tried
 * first on small tables and then on long rows, against a plain rule worked out one pixel at a
 * time. For the primary colours that rule is oneLevel, which the larger tests share, so a change
 * to the level formula has to be made there too.
 */
#include "color/output_stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmdline/run_settings.h"
#include "color/rgb_to_cmyk.h"
#include "tests/color/pixel_text.h"

namespace {

TEST(DifferenceOption, ReadsRedGreenBlueAsLowBytes) {
  struct Case {
    const char* value;
    Pixel color;
    const char* line;
  };
  // Each number keeps its low byte, so 300 gives 300 - 256 = 44 and -1 gives 255. Missing, empty
  // or non-numeric parts count as 0, a fourth number is ignored, and blanks before a number or
  // letters after it do no harm.
  const Case CASES[] = {
      {nullptr, rgb(0, 0, 0), "color_diff = 0,0,0\n"},
      {"255", rgb(255, 0, 0), "color_diff = 255,0,0\n"},
      {"300,-1", rgb(44, 255, 0), "color_diff = 44,255,0\n"},
      {"1,2,3,4", rgb(1, 2, 3), "color_diff = 1,2,3\n"},
      {" 7,\t8X,+9", rgb(7, 8, 9), "color_diff = 7,8,9\n"},
      {",,5", rgb(0, 0, 5), "color_diff = 0,0,5\n"},
      {"A,B", rgb(0, 0, 0), "color_diff = 0,0,0\n"},
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(t.value ? t.value : "(none)");
    RunSettings s;
    s.setDefaults();
    s.differenceColor = rgb(9, 9, 9);  // an earlier /D is forgotten
    // The parser prints its line itself, so the capture has to start before the call.
    // GetCapturedStdout also ends the capture, which lets the next case begin a new one.
    testing::internal::CaptureStdout();
    parseDifferenceOption(s, t.value);
    EXPECT_EQ(t.line, testing::internal::GetCapturedStdout());
    EXPECT_TRUE(s.difference);
    EXPECT_EQ(text(t.color), text(s.differenceColor));
  }
}

TEST(PrimaryColorOption, LettersInAnyCase) {
  struct Case {
    const char* value;
    int16_t primary;
  };
  const Case CASES[] = {
      {"R", PRIMARY_RED},    {"G", PRIMARY_GREEN},   {"B", PRIMARY_BLUE},
      {"C", PRIMARY_CYAN},   {"M", PRIMARY_MAGENTA}, {"Y", PRIMARY_YELLOW},
      {"K", PRIMARY_BLACK},  {"k", PRIMARY_BLACK},   {"c", PRIMARY_CYAN},
  };
  for (const Case& t : CASES) {
    RunSettings s;
    s.setDefaults();
    parsePrimaryColorOption(s, t.value);
    EXPECT_EQ(t.primary, s.primaryColor) << t.value;
  }
}

TEST(MarkEqualPixels, MarksEqualAndCountsTheRest) {
  // The three unequal pixels differ from the output in one byte each, in blue, red and green in
  // turn, so a comparison that skipped a channel would mark one of them.
  std::vector<Pixel> input = {rgb(1, 2, 3), rgb(1, 2, 4), rgb(0, 0, 0),
                              rgb(9, 2, 3), rgb(1, 8, 3)};
  const std::vector<Pixel> output = {rgb(1, 2, 3), rgb(1, 2, 3), rgb(0, 0, 0),
                                     rgb(1, 2, 3), rgb(1, 2, 3)};
  const Pixel mark = rgb(255, 0, 128);
  uint32_t count = 10;  // the count runs over the rows
  // The marks are written into the first buffer, and the second is just read. Three pixels differ,
  // which takes the count from 10 to 13.
  markEqualPixels(input.data(), output.data(), 5, mark, count);
  EXPECT_EQ(13u, count);
  const std::vector<Pixel> expected = {mark, rgb(1, 2, 4), mark, rgb(9, 2, 3),
                                       rgb(1, 8, 3)};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(text(expected[i]), text(input[i])) << i;
  }
  EXPECT_EQ(text(rgb(1, 2, 3)), text(output[0]));
}

// Long segments: whole blocks equal, blocks with a few differences, and a
// short tail, against the one-pixel rule.
TEST(MarkEqualPixels, LongSegmentsMatchTheOnePixelRule) {
  for (uint16_t count : {1, 31, 32, 33, 100, 21845}) {
    std::vector<Pixel> input(count), output(count);
    for (uint16_t i = 0; i < count; ++i) {
      output[i] = rgb(i % 251, i % 7, 3);
      // The first 40 pixels are equal unless the segment ends among them, and the last pixel
      // differs at each length, so a tail left out changes the count. With 100 pixels, 45, 54, 63,
      // 72, 81, 90 and 99 differ, and the count is 7.
      const bool differs = (i >= 40 && i % 9 == 0) || i == count - 1;
      input[i] = differs ? rgb(i % 251, i % 7, 4) : output[i];
    }
    // The copy must be taken before markEqualPixels runs, since that call overwrites the input.
    std::vector<Pixel> expected = input;
    uint32_t expectedCount = 0;
    const Pixel mark = rgb(1, 2, 3);
    for (uint16_t i = 0; i < count; ++i) {
      if (input[i] == output[i]) {
        expected[i] = mark;
      } else {
        ++expectedCount;
      }
    }
    uint32_t differing = 0;
    markEqualPixels(input.data(), output.data(), count, mark, differing);
    EXPECT_EQ(expectedCount, differing) << count;
    for (uint16_t i = 0; i < count; ++i) {
      ASSERT_TRUE(expected[i] == input[i]) << i << " of " << count;
    }
  }
}

TEST(KeepPrimaryColor, GreyOfTheChosenChannel) {
  struct Case {
    Pixel in;
    int16_t primary;
    bool negate;
    uint8_t level;
  };
  // Levels are cut off, not rounded: magenta of rgb(51, 102, 153) is 255 x 0.33333333333333326,
  // just below 85, and gives 84. Black has no cyan, magenta or yellow at all, its whole colour
  // being in the black channel.
  const Case CASES[] = {
      {rgb(200, 10, 30), PRIMARY_RED, false, 200},
      {rgb(200, 10, 30), PRIMARY_RED, true, 55},
      {rgb(200, 10, 30), PRIMARY_GREEN, false, 10},
      {rgb(200, 10, 30), PRIMARY_BLUE, true, 225},
      // 255 x 0.98039... in long double is just below 250.
      {rgb(5, 5, 5), PRIMARY_BLACK, false, 249},
      {rgb(5, 5, 5), PRIMARY_BLACK, true, 5},
      {rgb(0, 0, 0), PRIMARY_BLACK, false, 255},
      {rgb(0, 0, 0), PRIMARY_CYAN, false, 0},
      {rgb(255, 0, 0), PRIMARY_MAGENTA, false, 255},
      {rgb(255, 0, 0), PRIMARY_CYAN, false, 0},
      {rgb(255, 0, 0), PRIMARY_CYAN, true, 255},
      {rgb(255, 255, 0), PRIMARY_YELLOW, false, 255},
      {rgb(51, 102, 153), PRIMARY_CYAN, false, 170},    // 0.66666666666666674
      {rgb(51, 102, 153), PRIMARY_MAGENTA, false, 84},  // 0.33333333333333326
      {rgb(51, 102, 153), PRIMARY_BLACK, false, 102},   // 0.40000000000000002
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(testing::Message() << text(t.in) << " primary " << t.primary
                                    << " negate " << t.negate);
    // Two equal pixels go in, so that the second one shows whether the step carries on past the
    // first with the same result.
    Pixel p[2] = {t.in, t.in};
    keepPrimaryColor(p, 2, t.primary, t.negate);
    EXPECT_EQ(text(rgb(t.level, t.level, t.level)), text(p[0]));
    EXPECT_EQ(text(p[0]), text(p[1]));
  }
}

// The one-pixel formula, on colours from a grid over all three bytes, in
// segments of the widest row and in a short one.
uint8_t oneLevel(Pixel p, int16_t primary, bool negate) {
  // The comparison needs red, green and blue to be numbered up to PRIMARY_BLUE and the four inks
  // after it. There is no case here for PRIMARY_NONE.
  if (primary <= PRIMARY_BLUE) {
    const uint8_t v = primary == PRIMARY_RED     ? p.red
                      : primary == PRIMARY_GREEN ? p.green
                                                 : p.blue;
    return negate ? static_cast<uint8_t>(255 - v) : v;
  }
  double cmyk[4];
  rgbToCmyk(p.red / 255.0, p.green / 255.0, p.blue / 255.0, &cmyk[0], &cmyk[1],
            &cmyk[2], &cmyk[3]);
  // The index relies on cyan, magenta, yellow and black having consecutive numbers in the order in
  // which rgbToCmyk fills the array.
  double v = cmyk[primary - PRIMARY_CYAN];
  // The fraction is negated, not the finished byte, because the cut to a whole number comes last.
  // Black of rgb(5, 5, 5) is 249 and its negative is 5, where 255 - 249 would give 6.
  if (negate) v = 1.0 - v;
  return static_cast<uint8_t>(255.0L * v);
}

TEST(KeepPrimaryColor, MatchesTheOnePixelFormula) {
  std::vector<Pixel> colours;
  for (int r = 0; r < 256; r += 3) {
    for (int g = 0; g < 256; g += 5) {
      for (int b = 0; b < 256; b += 7) colours.push_back(rgb(r, g, b));
    }
  }
  for (int16_t primary = PRIMARY_RED; primary <= PRIMARY_BLACK; ++primary) {
    for (bool negate : {false, true}) {
      // The expected levels depend on the colour, the primary and the negation but not on the
      // segment length, so they are worked out once and serve both lengths.
      std::vector<uint8_t> levels;
      for (Pixel p : colours) levels.push_back(oneLevel(p, primary, negate));
      for (size_t segment : {size_t{21845}, size_t{13}}) {
        // This form of keepPrimaryColor works in place, so each segment length needs a fresh copy
        // of the colours.
        std::vector<Pixel> out = colours;
        for (size_t at = 0; at < out.size(); at += segment) {
          // The grid has 86 x 52 x 37 = 165464 colours, so segments of 21845 leave a last one of
          // 12549, which the minimum keeps within the vector.
          const size_t n = std::min(segment, out.size() - at);
          keepPrimaryColor(out.data() + at, static_cast<uint16_t>(n), primary,
                           negate);
        }
        for (size_t i = 0; i < colours.size(); ++i) {
          const uint8_t level = levels[i];
          ASSERT_TRUE(rgb(level, level, level) == out[i])
              << text(colours[i]) << " gave " << text(out[i]) << " not "
              << int{level} << " primary " << primary << " negate " << negate
              << " segment " << segment;
        }
      }
    }
  }
}

// From one buffer into another, at lengths about the 16 pixels a vector
// step takes and starting on any byte of a 48-byte step: the greys are
// those of the formula, the input stays, and nothing past either buffer is
// touched (the buffers are exactly the segment's size).
TEST(KeepPrimaryColor, IntoAnotherBufferAtEveryLength) {
  std::vector<Pixel> colours;
  for (int i = 0; i < 8000; ++i)
    colours.push_back(rgb((i * 37) % 256, (i * 101 + 7) % 256, (i * 13 + i / 256) % 256));
  for (int16_t primary = PRIMARY_CYAN; primary <= PRIMARY_BLACK; ++primary) {
    for (bool negate : {false, true}) {
      for (size_t n : {1, 15, 16, 17, 31, 32, 33, 47, 48, 49, 7999}) {
        for (size_t at : {0, 1, 2, 5}) {
          const std::vector<Pixel> input(colours.begin() + at, colours.begin() + at + n);
          // The three bytes of the filler differ, so it is no grey, and a pixel that the call
          // leaves unwritten fails the comparison below.
          std::vector<Pixel> output(n, rgb(1, 2, 3));
          // The level table has to be made for the same primary and negation as the call it is
          // passed to.
          keepPrimaryColor(input.data(), output.data(), static_cast<uint16_t>(n), primary,
                           negate, primaryColorLevels(primary, negate));
          for (size_t i = 0; i < n; ++i) {
            const uint8_t level = oneLevel(input[i], primary, negate);
            ASSERT_TRUE(rgb(level, level, level) == output[i])
                << text(input[i]) << " gave " << text(output[i]) << " primary " << primary
                << " negate " << negate << " length " << n << " pixel " << i;
            ASSERT_TRUE(input[i] == colours[at + i]);
          }
        }
      }
    }
  }
}

// Every pair of an ink byte and a largest byte, the third byte below both
// or equal to the largest, in segments of a row: the vector loops work
// most levels out from the pair and look up only some, which must not show.
TEST(KeepPrimaryColor, EveryInkAndLargestByte) {
  for (int16_t primary = PRIMARY_CYAN; primary <= PRIMARY_BLACK; ++primary) {
    // This is the position of the ink's byte in the pixel, blue first: cyan is read from red,
    // magenta from green and yellow from blue. Black depends on the largest byte alone, so
    // position 0 serves it as well as another would.
    const int channel = primary == PRIMARY_CYAN ? 2 : primary == PRIMARY_MAGENTA ? 1 : 0;
    std::vector<Pixel> colours;
    for (int largest = 0; largest < 256; ++largest) {
      for (int ink = 0; ink <= largest; ++ink) {
        for (int third : {largest / 2, largest}) {
          uint8_t bytes[3] = {static_cast<uint8_t>(largest), static_cast<uint8_t>(third),
                              static_cast<uint8_t>(largest)};
          // The two other positions are found by counting on from the ink's, modulo 3. For cyan
          // with largest 100, ink 40 and third 50, red is 40, blue 50 and green 100, so the
          // largest byte stays the largest.
          bytes[(channel + 1) % 3] = static_cast<uint8_t>(third);
          bytes[(channel + 2) % 3] = static_cast<uint8_t>(largest);
          bytes[channel] = static_cast<uint8_t>(ink);
          colours.push_back(Pixel{bytes[0], bytes[1], bytes[2]});
        }
      }
    }
    for (bool negate : {false, true}) {
      std::vector<Pixel> out(colours.size());
      // There are 32896 pairs with two third bytes each, 65792 colours in all. That is more than
      // the 16-bit count can hold, and one call for all of them would wrap to 256 pixels.
      for (size_t at = 0; at < colours.size(); at += 8000) {
        const size_t n = std::min<size_t>(8000, colours.size() - at);
        keepPrimaryColor(colours.data() + at, out.data() + at, static_cast<uint16_t>(n), primary,
                         negate, primaryColorLevels(primary, negate));
      }
      for (size_t i = 0; i < colours.size(); ++i) {
        const uint8_t level = oneLevel(colours[i], primary, negate);
        ASSERT_TRUE(rgb(level, level, level) == out[i])
            << text(colours[i]) << " gave " << text(out[i]) << " primary " << primary
            << " negate " << negate;
      }
    }
  }
}

TEST(KeepPrimaryColor, NoneLeavesThePixels) {
  Pixel p[1] = {rgb(1, 2, 3)};
  // Negation is asked for here, which shows that the flag has no effect in this step without a
  // primary colour.
  keepPrimaryColor(p, 1, PRIMARY_NONE, true);
  EXPECT_EQ(text(rgb(1, 2, 3)), text(p[0]));
}

TEST(NegateSegment, NegatesEveryByteAndTwiceGivesTheInput) {
  std::vector<Pixel> row = {rgb(200, 10, 30), rgb(0, 255, 128), rgb(7, 7, 7)};
  const std::vector<Pixel> original = row;
  // Input and output are the same row, so the step must also work in place. Each byte v becomes
  // 255 - v, as 200 becomes 55, and doing it again brings v back.
  negateSegment(row.data(), row.data(), 2);  // the third pixel lies outside the segment
  EXPECT_EQ(text(rgb(55, 245, 225)), text(row[0]));
  EXPECT_EQ(text(rgb(255, 0, 127)), text(row[1]));
  EXPECT_EQ(text(rgb(7, 7, 7)), text(row[2]));
  negateSegment(row.data(), row.data(), 2);
  for (size_t i = 0; i < row.size(); ++i) {
    EXPECT_EQ(text(original[i]), text(row[i]));
  }
}

TEST(DifferenceStatus, TenthsRoundHalvesUpExactly) {
  struct Case {
    uint32_t count;
    uint16_t width, height;
    uint64_t tenths;
  };
  // The result is count x 1000 / (width x height), in tenths of a percent. For 65535 x 65535 a
  // half lies at 6442254.3375 pixels, so neighbouring counts fall on either side of it. One pixel
  // short of the whole picture still rounds to 1000.
  const Case CASES[] = {
      {1, 640, 480, 0},
      {154, 640, 480, 1},       // 0.501 rounds up
      {153, 640, 480, 0},       // 0.498
      {1, 2000, 1, 1},          // exactly a half
      {3, 2000, 1, 2},          // 1.5
      {307200, 640, 480, 1000},
      // count x 1000 far beyond 32 bits
      {4294836225u, 65535, 65535, 1000},
      {2147483648u, 65535, 65535, 500},
      {4294836224u, 65535, 65535, 1000},
      {6442254u, 65535, 65535, 1},     // 1.49999...
      {6442255u, 65535, 65535, 2},     // 1.50000...
  };
  for (const Case& t : CASES) {
    EXPECT_EQ(t.tenths, differenceTenths(t.count, t.width, t.height))
        << t.count << " of " << t.width << "x" << t.height;
  }
}

TEST(DifferenceStatus, Lines) {
  struct Case {
    uint32_t count;
    uint16_t width, height;
    const char* text;
  };
  // Whether the pictures are identical is decided by the count, not by the rounded percentage: one
  // pixel of 640 x 480 shows as 0.0 % and is still reported as different. The largest count lies
  // above the signed 32-bit range, so it must be printed as unsigned.
  const Case CASES[] = {
      {0, 640, 480, "Difference status: Pictures are identical\n"},
      {1, 640, 480, "Difference status: 1 pixels (0.0 %) are different\n"},
      {154, 640, 480, "Difference status: 154 pixels (0.1 %) are different\n"},
      {307200, 640, 480,
       "Difference status: 307200 pixels (100.0 %) are different\n"},
      {4294836225u, 65535, 65535,
       "Difference status: 4294836225 pixels (100.0 %) are different\n"},
  };
  for (const Case& t : CASES) {
    testing::internal::CaptureStdout();
    printDifferenceStatus(t.count, t.width, t.height);
    EXPECT_EQ(t.text, testing::internal::GetCapturedStdout());
  }
}

TEST(Notices, PrintOnlyWhenSet) {
  struct Case {
    int16_t primary;
    const char* text;
  };
  const Case CASES[] = {
      {PRIMARY_NONE, ""},
      {PRIMARY_RED, "Saving only RED primary color (from RGB)\n"},
      {PRIMARY_GREEN, "Saving only GREEN primary color (from RGB)\n"},
      {PRIMARY_BLUE, "Saving only BLUE primary color (from RGB)\n"},
      {PRIMARY_CYAN, "Saving only CYAN primary color (from CMYK)\n"},
      {PRIMARY_MAGENTA, "Saving only MAGENTA primary color (from CMYK)\n"},
      {PRIMARY_YELLOW, "Saving only YELLOW primary color (from CMYK)\n"},
      {PRIMARY_BLACK, "Saving only BLACK primary color (from CMYK)\n"},
  };
  // One settings object serves all the cases, with just the primary colour changing, so each
  // notice has to depend on the current value alone.
  RunSettings s;
  s.setDefaults();
  for (const Case& t : CASES) {
    s.primaryColor = t.primary;
    testing::internal::CaptureStdout();
    printPrimaryColorNotice(s);
    EXPECT_EQ(t.text, testing::internal::GetCapturedStdout());
  }
  // A single capture spans both calls. The text must appear exactly once, so the first call, made
  // with the default settings, has to print nothing.
  testing::internal::CaptureStdout();
  printNegationNotice(s);
  s.negate = FLAG_ON;
  printNegationNotice(s);
  EXPECT_EQ("Negate color values\n", testing::internal::GetCapturedStdout());
}

}  // namespace
