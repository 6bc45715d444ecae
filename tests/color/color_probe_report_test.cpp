/*
 * Checks how a pixel's colour becomes a printed text line, from the options that choose colour
 * space and range down to the number texts. Tables of cases fix the exact output of the number
 * format, the two option parsers and whole lines. lineOf drives a ColorLineWriter, while
 * directLine builds the same text step by step without one. The last test holds the two against
 * each other over a grid of colours, because a writer carries kept texts from one pixel to the
 * next.
 */
#include "color/color_probe_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cmdline/run_settings.h"
#include "color/rgb_to_cmyk.h"
#include "tests/color/pixel_text.h"

namespace {

TEST(FormatValue, TrimsTrailingZerosAndThePoint) {
  struct Case {
    double v;
    const char* text;
  };
  // Four decimals at most are kept, with rounding, before the zeros at the end go: 0.50196 becomes
  // 0.5020 and then 0.502. The sign outlives rounding to zero, so -0.00001 gives -0.
  const Case CASES[] = {
      {255.0, "255"},       {100.0, "100"},        {0.0, "0"},
      {127.5, "127.5"},     {0.50196, "0.502"},    {50.196078, "50.1961"},
      {10.0, "10"},         {1000.25, "1000.25"},  {0.0039, "0.0039"},
      {0.00004, "0"},       {0.99996, "1"},        {-3.25, "-3.25"},
      {-0.0, "-0"},         {-0.00001, "-0"},      {-32768.0, "-32768"},
      {1e20, "100000000000000000000"},
  };
  for (const Case& t : CASES) {
    EXPECT_STREQ(t.text, formatValue(t.v)) << t.v;
  }
}

TEST(PrintColorOption, RangeAndItsDefault) {
  struct Case {
    int16_t before;
    const char* value;
    int16_t range;
  };
  // The number is reduced to 16 bits, and a result of 0 selects the default 255: 65536 becomes 0
  // and so 255, while 65537 becomes 1. Text without a number also gives 255.
  const Case CASES[] = {
      {255, nullptr, 255}, {100, nullptr, 100},  // /C alone keeps the range
      {255, "1", 1},       {255, "100", 100},    {100, "0", 255},
      {255, "X", 255},     {255, "-5", -5},      {255, "65536", 255},
      {255, "65537", 1},   {255, " +7Z", 7},
  };
  for (const Case& t : CASES) {
    RunSettings s;
    s.setDefaults();
    s.printRange = t.before;
    parsePrintColorOption(s, t.value);
    EXPECT_TRUE(s.printColor);
    EXPECT_EQ(t.range, s.printRange) << (t.value ? t.value : "(none)");
  }
}

TEST(ColorSpaceOption, NamesInAnyCase) {
  struct Case {
    const char* value;
    int16_t space;
  };
  const Case CASES[] = {
      {nullptr, COLOR_SPACE_RGB}, {"RGB", COLOR_SPACE_RGB},
      {"rgb", COLOR_SPACE_RGB},   {"CMYK", COLOR_SPACE_CMYK},
      {"cmyk", COLOR_SPACE_CMYK}, {"CmYk", COLOR_SPACE_CMYK},
  };
  for (const Case& t : CASES) {
    RunSettings s;
    s.setDefaults();
    parseColorSpaceOption(s, t.value);
    EXPECT_EQ(t.space, s.colorSpace) << (t.value ? t.value : "(none)");
  }
}

std::string lineOf(ColorLineWriter& writer, int x, int y, Pixel p) {
  char line[ColorLineWriter::LINE_SIZE];
  // The length that formatLine returns bounds the string, so no terminating zero is needed in the
  // buffer.
  return std::string(line, writer.formatLine(x, y, p, line));
}

TEST(ColorLineWriter, Lines) {
  struct Case {
    int16_t space, range;
    bool negate;
    int x, y;
    Pixel p;
    const char* line;
  };
  const Pixel orange = rgb(255, 128, 0);
  // For rgb(51, 102, 153) at range 100 the largest channel is 0.6, so black is 40, cyan is (0.6 -
  // 0.2) / 0.6 or 66.6667, and yellow is 0. A negative range turns a zero channel into -0, and
  // space 7 leaves nothing after the equals sign.
  const Case CASES[] = {
      {1, 255, false, 1, 1, orange, "XY: 1,1 = RGB [255] [128] [0]\n"},
      {0, 255, false, 0, 0, orange, "XY: 0,0 = RGB [255] [128] [0]\n"},
      {2, 255, false, 1, 1, orange, "XY: 1,1 = CMYK [0] [127] [255] [0]\n"},
      {1, 255, true, 1, 1, orange, "XY: 1,1 = RGB [0] [127] [255]\n"},
      {2, 255, false, 3, 9, rgb(0, 0, 0), "XY: 3,9 = CMYK [0] [0] [0] [255]\n"},
      {2, 255, true, 3, 9, rgb(0, 0, 0),
       "XY: 3,9 = CMYK [255] [255] [255] [0]\n"},
      {1, 1, false, 1, 1, rgb(255, 128, 1),
       "XY: 1,1 = RGB [1] [0.502] [0.0039]\n"},
      {1, 100, false, 1, 1, orange, "XY: 1,1 = RGB [100] [50.1961] [0]\n"},
      {1, -255, false, 21845, -32767, orange,
       "XY: 21845,-32767 = RGB [-255] [-128] [-0]\n"},
      {2, 100, false, 1, 2, rgb(51, 102, 153),
       "XY: 1,2 = CMYK [66.6667] [33.3333] [0] [40]\n"},
      {7, 255, false, 1, 1, orange, "XY: 1,1 = \n"},
  };
  for (const Case& t : CASES) {
    ColorLineWriter writer(t.space, t.range, t.negate);
    EXPECT_EQ(t.line, lineOf(writer, t.x, t.y, t.p));
  }
}

// The writer keeps the texts it has formatted; every line must still be
// the one built from the pixel itself.
std::string directLine(int16_t space, int16_t range, bool negate, Pixel p) {
  double v[4] = {p.red / 255.0, p.green / 255.0, p.blue / 255.0, 0};
  int count = 3;
  std::string line = "XY: 1,1 = RGB";
  if (space == COLOR_SPACE_CMYK) {
    rgbToCmyk(v[0], v[1], v[2], &v[0], &v[1], &v[2], &v[3]);
    count = 4;
    line = "XY: 1,1 = CMYK";
  }
  for (int i = 0; i < count; ++i) {
    // Negation works on the 0 to 1 value, before the range is applied; 1 minus an already scaled
    // value would be wrong for ranges other than 1.
    double f = negate ? 1.0 - v[i] : v[i];
    double scaled = static_cast<double>(static_cast<long double>(f) * range);
    line += std::string(" [") + formatValue(scaled) + "]";
  }
  return line + "\n";
}

TEST(ColorLineWriter, RemembersTextsOnlyWhereTheyRepeat) {
  struct Setting {
    int16_t space, range;
    bool negate;
  };
  const Setting SETTINGS[] = {
      {COLOR_SPACE_CMYK, 255, false}, {COLOR_SPACE_CMYK, 100, true},
      {COLOR_SPACE_CMYK, 7, false},   {COLOR_SPACE_RGB, 1000, true},
      {COLOR_SPACE_RGB, 3, false},
  };
  for (const Setting& s : SETTINGS) {
    // The writer is shared by both passes and all pixels of a setting, so a text kept for one
    // value and wrongly given for another shows up as a differing line.
    ColorLineWriter writer(s.space, s.range, s.negate);
    // Twice over, so that the second pass reads what the first one kept.
    for (int pass = 0; pass < 2; ++pass) {
      for (int r = 0; r < 256; r += 7) {
        for (int g = 255; g >= 0; g -= 9) {
          for (int b = 0; b < 256; b += 13) {
            const Pixel p = rgb(r, g, b);
            ASSERT_EQ(directLine(s.space, s.range, s.negate, p),
                      lineOf(writer, 1, 1, p))
                << r << ' ' << g << ' ' << b << " range " << s.range;
          }
        }
      }
    }
  }
}

}  // namespace
