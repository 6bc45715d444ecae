/*
 * Turns the input clip region into a text listing on stdout, one line per pixel, and then ends the
 * run. The option parsers leave the colour space and range in RunSettings, from which the listing
 * builds its line writer. The writer keeps number texts in tables; they pass through formatValue's
 * shared buffer, so a text is copied into its slot before the next is formatted.
 */
#include "color/color_probe_report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdline/number_rule.h"
#include "cmdline/run_settings.h"
#include "color/rgb_to_cmyk.h"
#include "base/console.h"
#include "base/fatal_error.h"
#include "base/ascii_case.h"
#include "image/tga_image.h"

namespace {

// "%.4f" of the largest double needs 316 characters.
char valueBuffer[328];

char* appendText(char* out, const char* text, size_t length) {
  std::memcpy(out, text, length);
  return out + length;
}

// Digits come out lowest first and are written backwards: -305 gives 5, 0, 3 and ends as "-305".
char* appendInt(char* out, int value) {
  unsigned magnitude = static_cast<unsigned>(value);
  if (value < 0) {
    *out++ = '-';
    // Negated as unsigned, because the lowest int has no positive counterpart and its signed
    // negation would overflow.
    magnitude = 0u - magnitude;
  }
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10u);
    magnitude /= 10u;
  } while (magnitude != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

}  // namespace

void parsePrintColorOption(RunSettings& runSettings, const char* value) {
  runSettings.printColor = FLAG_ON;
  if (value != nullptr) runSettings.printRange = readInteger16(value);
  // A switch without a value keeps the range set before; a range still 0, whether unset or given,
  // becomes 255.
  if (runSettings.printRange == 0) runSettings.printRange = 255;
}

void parseColorSpaceOption(RunSettings& runSettings, const char* value) {
  if (value == nullptr) {
    runSettings.colorSpace = COLOR_SPACE_RGB;
    return;
  }
  const std::string space = upperCase(value);
  if (space == "RGB") {
    runSettings.colorSpace = COLOR_SPACE_RGB;
  } else if (space == "CMYK") {
    runSettings.colorSpace = COLOR_SPACE_CMYK;
  } else {
    fatalError("Unknown color space: %s", space.c_str());
  }
}

const char* formatValue(double v) {
  std::snprintf(valueBuffer, sizeof valueBuffer, "%.4f", v);
  if (std::strchr(valueBuffer, '.') == nullptr) return valueBuffer;
  // Trailing zeros go; the point stops the walk, so the integer part stays.
  size_t at = std::strlen(valueBuffer) - 1;
  while (at != 0 && valueBuffer[at] == '0') valueBuffer[at--] = '\0';
  // "127.5000" has become "127.5" by here, while "255.0000" has become "255." and still loses its
  // point.
  if (valueBuffer[at] == '.') valueBuffer[at] = '\0';
  return valueBuffer;
}

ColorLineWriter::ColorLineWriter(int16_t space, int16_t printRange,
                                 bool negateValues)
    : colorSpace(space), range(printRange), negate(negateValues) {
  if (colorSpace == COLOR_SPACE_CMYK) {
    // 65536 empty slots, filled on demand by learnCmyk. The size stays fixed, so references into
    // the table remain valid.
    cmyTexts.resize(256 * 256);
  } else {
    for (int b = 0; b < 256; ++b) store(rgbTexts[b], b / 255.0);
  }
}

double ColorLineWriter::scaled(double fraction) const {
  // With range 255, byte 51 is 0.2 and lists as 51, or negated as 0.8 and 204.
  if (negate) fraction = 1.0 - fraction;
  // The product is formed in long double and only then stored as double.
  return static_cast<double>(static_cast<long double>(fraction) * range);
}

void ColorLineWriter::store(ValueText& slot, double fraction) const {
  const char* text = formatValue(scaled(fraction));
  const size_t length = std::strlen(text);
  // The terminator is left out, so readers must go by length. A text has at least one character,
  // which keeps length 0 free to mean unknown.
  std::memcpy(slot.text, text, length);
  slot.length = static_cast<uint8_t>(length);
}

void ColorLineWriter::learnCmyk(Pixel p, uint8_t largest) {
  double c, m, y, k;
  rgbToCmyk(p.red / 255.0, p.green / 255.0, p.blue / 255.0, &c, &m, &y, &k);
  // Red 200 in a pixel whose largest byte is 255 uses slot 200 * 256 + 255 = 51455. Equal channels
  // share a slot, and the length checks below then skip the second store.
  ValueText& cyan = cmyTexts[p.red * 256 + largest];
  ValueText& magenta = cmyTexts[p.green * 256 + largest];
  ValueText& yellow = cmyTexts[p.blue * 256 + largest];
  if (cyan.length == 0) store(cyan, c);
  if (magenta.length == 0) store(magenta, m);
  if (yellow.length == 0) store(yellow, y);
  if (blackTexts[largest].length == 0) store(blackTexts[largest], k);
}

size_t ColorLineWriter::formatLine(int x, int y, Pixel p, char* line) {
  char* out = appendText(line, "XY: ", 4);
  out = appendInt(out, x);
  *out++ = ',';
  out = appendInt(out, y);
  out = appendText(out, " = ", 3);
  const ValueText* values[4];
  int count = 0;
  // An unset space lists as RGB; an unknown one leaves count at 0, so the line carries no values.
  if (colorSpace == COLOR_SPACE_NONE || colorSpace == COLOR_SPACE_RGB) {
    out = appendText(out, "RGB", 3);
    values[0] = &rgbTexts[p.red];
    values[1] = &rgbTexts[p.green];
    values[2] = &rgbTexts[p.blue];
    count = 3;
  } else if (colorSpace == COLOR_SPACE_CMYK) {
    const uint8_t largest = largestChannel(p);
    const ValueText& cyan = cmyTexts[p.red * 256 + largest];
    const ValueText& magenta = cmyTexts[p.green * 256 + largest];
    const ValueText& yellow = cmyTexts[p.blue * 256 + largest];
    if (cyan.length == 0 || magenta.length == 0 || yellow.length == 0 ||
        blackTexts[largest].length == 0) {
      learnCmyk(p, largest);
    }
    out = appendText(out, "CMYK", 4);
    values[0] = &cyan;
    values[1] = &magenta;
    values[2] = &yellow;
    values[3] = &blackTexts[largest];
    count = 4;
  }
  for (int i = 0; i < count; ++i) {
    out = appendText(out, " [", 2);
    out = appendText(out, values[i]->text, values[i]->length);
    *out++ = ']';
  }
  *out++ = '\n';
  return static_cast<size_t>(out - line);
}

void listColorValues(const RunSettings& runSettings, TgaImage& input) {
  ColorLineWriter writer(runSettings.colorSpace, runSettings.printRange,
                         runSettings.negate != 0);
  // Unsigned counts, so that clips of 32768 rows or more are walked too.
  const uint16_t width = static_cast<uint16_t>(runSettings.inWidth);
  const uint16_t height = static_cast<uint16_t>(runSettings.inHeight);
  const uint16_t firstColumn = static_cast<uint16_t>(runSettings.inX);
  const int16_t base = runSettings.positionBase;
  const Pixel black = {0, 0, 0};
  // Lines are gathered and handed to stdio a few hundred at a time, so that
  // a line-buffered console gets one write per chunk, not one per line.
  char chunk[1 << 14];
  size_t used = 0;
  // A console that stopped taking lines (a closed pipe) ends the listing.
  for (uint16_t k = 0; k < height && consoleWritten(); ++k) {
    const int16_t y = static_cast<int16_t>(runSettings.inY + k);
    input.readRow(y);  // a row the file lacks reads as black
    failOnReadError(input);
    const Pixel* row = input.rowBuffer.data();
    const size_t rowPixels = input.rowBuffer.size();
    for (uint16_t i = 0; i < width; ++i) {
      // Widened to size_t, so a column past 65535 does not wrap to the left edge.
      const size_t column = static_cast<size_t>(firstColumn) + i;
      const Pixel p = column < rowPixels ? row[column] : black;
      // Listed as a signed 16-bit number: column 40000 shows as -25536 before the base is added.
      const int16_t x = static_cast<int16_t>(column);
      used += writer.formatLine(x + base, y + base, p, chunk + used);
      // Past 16384 - 128 = 16256 bytes the chunk is flushed, so the next line has its full
      // LINE_SIZE.
      if (used > sizeof chunk - ColorLineWriter::LINE_SIZE) {
        std::fwrite(chunk, 1, used, stdout);
        used = 0;
      }
    }
  }
  // The remainder must go out before the exit, since stdio knows nothing of this local buffer.
  std::fwrite(chunk, 1, used, stdout);
  exitAfterReport(0);
}
