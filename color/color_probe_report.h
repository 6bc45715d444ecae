// The colour value listing of /C and /S: one line per pixel of the input
// clip region, RGB or CMYK fractions scaled to a range.
#ifndef PAVOLA_COLOR_COLOR_PROBE_REPORT_H_
#define PAVOLA_COLOR_COLOR_PROBE_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/pixel.h"

struct RunSettings;
class TgaImage;

// Values of RunSettings::colorSpace.
constexpr int16_t COLOR_SPACE_NONE = 0;
constexpr int16_t COLOR_SPACE_RGB = 1;
constexpr int16_t COLOR_SPACE_CMYK = 2;

// value is nullptr when the switch has none (or an empty one).
void parsePrintColorOption(RunSettings& runSettings, const char* value);
void parseColorSpaceOption(RunSettings& runSettings, const char* value);

// Lists the input clip region and ends the run with exit code 0.
[[noreturn]] void listColorValues(const RunSettings& runSettings,
                                  TgaImage& input);

// v as "%.4f" without trailing zeros (and without the point when nothing
// follows it). The text stays valid until the next call.
const char* formatValue(double v);

// Builds the listing lines of one run. A value's text depends only on a
// channel byte in RGB, and on a channel byte and the pixel's largest byte
// in CMYK, so each text is formatted once and then copied.
class ColorLineWriter {
 public:
  static constexpr size_t LINE_SIZE = 128;

  ColorLineWriter(int16_t colorSpace, int16_t printRange, bool negate);

  // Writes the line of pixel p, listed at x, y, with its "\n" into line
  // (LINE_SIZE bytes) and returns its length.
  size_t formatLine(int x, int y, Pixel p, char* line);

 private:
  // |value| <= 1 and |range| <= 32768, so a text is at most "-12345.6789".
  struct ValueText {
    uint8_t length = 0;  // 0 until the text is known
    char text[15];
  };

  double scaled(double fraction) const;
  void store(ValueText& slot, double fraction) const;
  void learnCmyk(Pixel p, uint8_t largest);

  int16_t colorSpace;
  double range;
  bool negate;
  ValueText rgbTexts[256];
  std::vector<ValueText> cmyTexts;  // [channel byte][largest byte]
  ValueText blackTexts[256];        // [largest byte]
};

#endif  // PAVOLA_COLOR_COLOR_PROBE_REPORT_H_
