#include "color/output_stages.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cmdline/number_rule.h"
#include "cmdline/run_settings.h"
#include "color/cmyk_greys.h"
#include "color/keep_channel.h"
#include "color/rgb_to_cmyk.h"
#include "base/fatal_error.h"
#include "base/ascii_case.h"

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

// The grey levels of one CMYK choice. k is 1 - largest / 255 and an ink
// (1 - byte / 255 - k) / (1 - k), so a level depends only on the ink's own
// byte and the pixel's largest byte (black on the largest alone): the
// tables hold each level as primaryLevel gives it for a pixel with that
// pair, built once per choice.
class CmykLevels {
 public:
  // inkLevels[ink byte * 256 + largest byte] for C, M and Y.
  const uint8_t* inkLevels(int16_t primaryColor, bool negate) {
    if (primaryColor != builtFor || negate != builtNegated) {
      bool quotients = true;
      for (int largest = 0; largest < 256; ++largest) {
        for (int ink = 0; ink <= largest; ++ink) {
          const uint8_t level = levelOf(primaryColor, negate, ink, largest);
          levels[ink][largest] = level;
          const int numerator = 255 * (negate ? ink : largest - ink);
          const bool between = ink != 0 && ink != largest;
          if (largest != 0 && (numerator % largest != 0 || !between) &&
              level != numerator / largest)
            quotients = false;
        }
      }
      builtFor = primaryColor;
      builtNegated = negate;
      builtForm = !quotients ? GreyForm::LOOKED_UP
                  : negate   ? GreyForm::NEGATED_QUOTIENT
                             : GreyForm::QUOTIENT;
    }
    return &levels[0][0];
  }

  // How the vector loop may take the levels at `table`.
  GreyForm formOf(const uint8_t* table) const {
    return table == &levels[0][0] ? builtForm : GreyForm::LOOKED_UP;
  }

  // blackLevels[largest byte] for K.
  const uint8_t* blackLevels(bool negate) {
    if (builtFor != PRIMARY_BLACK || negate != builtNegated) {
      for (int largest = 0; largest < 256; ++largest) {
        levels[0][largest] = levelOf(PRIMARY_BLACK, negate, largest, largest);
      }
      builtFor = PRIMARY_BLACK;
      builtNegated = negate;
      builtForm = GreyForm::LOOKED_UP;
    }
    return &levels[0][0];
  }

 private:
  static uint8_t levelOf(int16_t primaryColor, bool negate, int ink,
                         int largest) {
    const uint8_t top = static_cast<uint8_t>(largest);
    Pixel p = {top, top, top};
    const uint8_t own = static_cast<uint8_t>(ink);
    if (primaryColor == PRIMARY_CYAN) p.red = own;
    if (primaryColor == PRIMARY_MAGENTA) p.green = own;
    if (primaryColor == PRIMARY_YELLOW) p.blue = own;
    return primaryLevel(p, primaryColor, negate);
  }

  int16_t builtFor = PRIMARY_NONE;
  bool builtNegated = false;
  GreyForm builtForm = GreyForm::LOOKED_UP;
  uint8_t levels[256][256] = {};
  [[maybe_unused]] uint8_t slack[CMYK_LEVELS_SLACK] = {};  // read past the last entry
};

CmykLevels cmykLevels;

// Writes levelOf(pixel bytes) into the three bytes of every pixel; the
// bytes are blue, green, red. Four pixels are read and written at once,
// as 12 bytes: the lookups of one group do not wait on its stores.
template <typename LevelOf>
void writeGreys(Pixel* output, uint16_t count, LevelOf levelOf) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(output);
  const uint32_t size = static_cast<uint32_t>(count) * 3u;
  uint32_t i = 0;
  for (; i + 12 <= size; i += 12) {
    uint8_t group[12];
    std::memcpy(group, bytes + i, sizeof group);
    const uint8_t a = levelOf(group), b = levelOf(group + 3), c = levelOf(group + 6),
                  d = levelOf(group + 9);
    const uint8_t greys[12] = {a, a, a, b, b, b, c, c, c, d, d, d};
    std::memcpy(bytes + i, greys, sizeof greys);
  }
  for (; i < size; i += 3) {
    const uint8_t level = levelOf(bytes + i);
    bytes[i] = level;
    bytes[i + 1] = level;
    bytes[i + 2] = level;
  }
}

// The bytes of a row are those of its pixels.
inline uint8_t largestOf(const uint8_t* p) {
  return largestChannel(*reinterpret_cast<const Pixel*>(p));
}

// Every pixel becomes the grey of its C, M or Y ink, looked up by the
// byte of the ink's own channel at `CHANNEL` (red for cyan, green for
// magenta, blue for yellow) and the pixel's largest byte.
template <int CHANNEL>
void keepInk(Pixel* output, uint16_t count, const uint8_t* levels) {
  writeGreys(output, count, [levels](const uint8_t* p) {
    return levels[p[CHANNEL] * 256 + largestOf(p)];
  });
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

const uint8_t* primaryColorLevels(int16_t primaryColor, bool negate) {
  if (primaryColor == PRIMARY_BLACK) return cmykLevels.blackLevels(negate);
  if (primaryColor >= PRIMARY_CYAN && primaryColor <= PRIMARY_YELLOW)
    return cmykLevels.inkLevels(primaryColor, negate);
  return nullptr;
}

void keepPrimaryColor(const Pixel* input, Pixel* output, uint16_t count, int16_t primaryColor,
                      bool negate, const uint8_t* levels) {
  // 255 - v for a byte is v with every bit flipped.
  const uint8_t flip = negate ? 0xFF : 0x00;
  if (primaryColor >= PRIMARY_RED && primaryColor <= PRIMARY_BLUE)
    return keepChannel(input, output, count, PRIMARY_BLUE - primaryColor, flip);
  if (levels == nullptr) levels = primaryColorLevels(primaryColor, negate);
#if PAVOLA_X86_VECTORS
  if (count >= 16 && hasAvx512vbmi()) {
    const int ink = primaryColor == PRIMARY_CYAN      ? 2
                    : primaryColor == PRIMARY_MAGENTA ? 1
                    : primaryColor == PRIMARY_YELLOW  ? 0
                                                      : -1;
    const uint16_t done =
        keepGreysAvx512(input, output, count, ink, cmykLevels.formOf(levels), levels);
    input += done;
    output += done;
    count = static_cast<uint16_t>(count - done);
  }
#endif
  // The CMYK greys look their pixels up in place.
  if (input != output && count != 0) std::memcpy(output, input, count * sizeof(Pixel));
  switch (primaryColor) {
    case PRIMARY_CYAN:
      keepInk<2>(output, count, levels);
      break;
    case PRIMARY_MAGENTA:
      keepInk<1>(output, count, levels);
      break;
    case PRIMARY_YELLOW:
      keepInk<0>(output, count, levels);
      break;
    case PRIMARY_BLACK: {
      writeGreys(output, count, [levels](const uint8_t* p) {
        return levels[largestOf(p)];
      });
      break;
    }
    default:
      break;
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
