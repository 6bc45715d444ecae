// The per-row colour stages around the copy or blend: difference (/D),
// primary colour (/Q) and negation (/N), their switches, notices and the
// difference status. Stages change segments in place and never print; the
// difference and negation loops have files of their own, included here.
#ifndef PAVOLA_COLOR_OUTPUT_STAGES_H_
#define PAVOLA_COLOR_OUTPUT_STAGES_H_

#include <cstdint>

#include "color/mark_equal_pixels.h"
#include "color/negate_segment.h"
#include "image/pixel.h"

struct RunSettings;

// Values of RunSettings::primaryColor.
constexpr int16_t PRIMARY_NONE = 0;
constexpr int16_t PRIMARY_RED = 1;
constexpr int16_t PRIMARY_GREEN = 2;
constexpr int16_t PRIMARY_BLUE = 3;
constexpr int16_t PRIMARY_CYAN = 4;
constexpr int16_t PRIMARY_MAGENTA = 5;
constexpr int16_t PRIMARY_YELLOW = 6;
constexpr int16_t PRIMARY_BLACK = 7;

// value is nullptr when the switch has none (or an empty one).
void parseDifferenceOption(RunSettings& runSettings, const char* value);
void parsePrimaryColorOption(RunSettings& runSettings, const char* value);

void printNegationNotice(const RunSettings& runSettings);
void printPrimaryColorNotice(const RunSettings& runSettings);

// The grey levels of a CMYK choice (/QC /QM /QY /QK, negated or not),
// built on the first call for that choice: a table the stages then only
// read, so that threads may share it. nullptr for any other choice.
const uint8_t* primaryColorLevels(int16_t primaryColor, bool negate);

// Every pixel of the output segment becomes the grey of one RGB channel or
// CMYK fraction of its input pixel; the output may be the input itself,
// else lies apart from it. `levels` is primaryColorLevels of the choice,
// or nullptr to look it up (and build it) here.
void keepPrimaryColor(const Pixel* input, Pixel* output, uint16_t count, int16_t primaryColor,
                      bool negate, const uint8_t* levels = nullptr);
inline void keepPrimaryColor(Pixel* output, uint16_t count, int16_t primaryColor, bool negate,
                             const uint8_t* levels = nullptr) {
  keepPrimaryColor(output, output, count, primaryColor, negate, levels);
}

// Tenths of a percent of width x height that differ, halves rounded up.
uint64_t differenceTenths(uint32_t differenceCount, uint16_t width,
                          uint16_t height);
// width and height are those of the whole output picture.
void printDifferenceStatus(uint32_t differenceCount, uint16_t width,
                           uint16_t height);

#endif  // PAVOLA_COLOR_OUTPUT_STAGES_H_
