#include "color/output_stages.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "cmdline/number_rule.h"
#include "cmdline/run_settings.h"
#include "color/rgb_to_cmyk.h"
#include "driver/fatal_error.h"

namespace {

constexpr const char* PRIMARY_LETTERS = "RGBCMYK";

const char* const PRIMARY_NOTICES[] = {
    "Saving only RED primary color (from RGB)\n",
    "Saving only GREEN primary color (from RGB)\n",
    "Saving only BLUE primary color (from RGB)\n",
    "Saving only CYAN primary color (from CMYK)\n",
    "Saving only MAGENTA primary color (from CMYK)\n",
    "Saving only YELLOW primary color (from CMYK)\n",
    "Saving only BLACK primary color (from CMYK)\n",
};

char upperCase(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// The grey level that /Q keeps of one pixel, negated under /N.
uint8_t primaryLevel(Pixel p, int16_t primaryColor, bool negate) {
  if (primaryColor <= PRIMARY_BLUE) {
    uint8_t v = primaryColor == PRIMARY_RED     ? p.red
                : primaryColor == PRIMARY_GREEN ? p.green
                                                : p.blue;
    return negate ? static_cast<uint8_t>(255 - v) : v;
  }
  double cmyk[4];
  rgbToCmyk(p.red / 255.0, p.green / 255.0, p.blue / 255.0, &cmyk[0], &cmyk[1],
            &cmyk[2], &cmyk[3]);
  double v = cmyk[primaryColor - PRIMARY_CYAN];
  if (negate) v = 1.0 - v;
  // The product keeps the long double significand until it is truncated:
  // 255 x 0.98039... must give 249, as a double it would round up to 250.
  return static_cast<uint8_t>(static_cast<int>(255.0L * v));
}

}  // namespace

void parseDifferenceOption(RunSettings& runSettings, const char* value) {
  runSettings.difference = FLAG_ON;
  Pixel color = {0, 0, 0};
  if (value != nullptr) {
    color.red = readInteger8(value);
    const char* comma = std::strchr(value, ',');
    if (comma != nullptr) {
      color.green = readInteger8(comma + 1);
      comma = std::strchr(comma + 1, ',');
      if (comma != nullptr) color.blue = readInteger8(comma + 1);
    }
  }
  runSettings.differenceColor = color;
  std::printf("color_diff = %d,%d,%d\n", color.red, color.green, color.blue);
}

void parsePrimaryColorOption(RunSettings& runSettings, const char* value) {
  if (value == nullptr || std::strlen(value) != 1) {
    fatalError("Unknown primary color : must be R G B C M Y or K");
  }
  const char letter = upperCase(value[0]);
  const char* found = std::strchr(PRIMARY_LETTERS, letter);
  if (found == nullptr) {
    fatalError("Unknown color quadri: %c", letter);
  }
  runSettings.primaryColor = static_cast<int16_t>(found - PRIMARY_LETTERS + 1);
}

void printNegationNotice(const RunSettings& runSettings) {
  if (runSettings.negate) std::fputs("Negate color values\n", stdout);
}

void printPrimaryColorNotice(const RunSettings& runSettings) {
  const int16_t primary = runSettings.primaryColor;
  if (primary >= PRIMARY_RED && primary <= PRIMARY_BLACK) {
    std::fputs(PRIMARY_NOTICES[primary - PRIMARY_RED], stdout);
  }
}

void markEqualPixels(Pixel* input, const Pixel* output, uint16_t count,
                     Pixel differenceColor, uint32_t& differenceCount) {
  uint32_t differing = 0;
  for (uint16_t i = 0; i < count; ++i) {
    if (input[i] == output[i]) {
      input[i] = differenceColor;
    } else {
      ++differing;
    }
  }
  differenceCount += differing;
}

void keepPrimaryColor(Pixel* output, uint16_t count, int16_t primaryColor,
                      bool negate) {
  if (primaryColor < PRIMARY_RED || primaryColor > PRIMARY_BLACK) return;
  // Neighbouring pixels often repeat; the CMYK path is worth skipping then.
  Pixel last = {0, 0, 0};
  uint8_t lastLevel = primaryLevel(last, primaryColor, negate);
  for (uint16_t i = 0; i < count; ++i) {
    if (output[i] != last) {
      last = output[i];
      lastLevel = primaryLevel(last, primaryColor, negate);
    }
    output[i] = Pixel{lastLevel, lastLevel, lastLevel};
  }
}

void negateSegment(Pixel* output, uint16_t count) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(output);
  const uint32_t size = static_cast<uint32_t>(count) * 3u;
  for (uint32_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(255 - bytes[i]);
  }
}

uint64_t differenceTenths(uint32_t differenceCount, uint16_t width,
                          uint16_t height) {
  const uint64_t total = static_cast<uint64_t>(width) * height;
  if (total == 0) return 0;
  // count x 1000 / total, halves rounded up, without leaving the integers.
  const uint64_t doubled = static_cast<uint64_t>(differenceCount) * 2000u;
  return (doubled + total) / (2u * total);
}

void printDifferenceStatus(uint32_t differenceCount, uint16_t width,
                           uint16_t height) {
  std::fputs("Difference status: ", stdout);
  if (differenceCount == 0) {
    std::fputs("Pictures are identical\n", stdout);
    return;
  }
  const uint64_t tenths = differenceTenths(differenceCount, width, height);
  // The line reads "<count> pixels (<percent> %) are different".
  std::printf("%" PRIu32 " pixels (%" PRIu64 ".%" PRIu64 " %%) are different\n",
              differenceCount, tenths / 10, tenths % 10);
}
