// The colour switches (/C /S /Q /T /U /G /D), whose values belong to the
// colour stages: the option handlers reach their parsers through this one
// table, which the colour folder fills.
#ifndef PAVOLA_CMDLINE_COLOR_SWITCHES_H_
#define PAVOLA_CMDLINE_COLOR_SWITCHES_H_

#include <cstdint>

struct RunSettings;

struct ColorSwitch {
  uint8_t letter;
  void (*apply)(RunSettings& settings, uint8_t switchChar, uint8_t letter, const char* value);
};

// The entry for an upper-case switch letter, or nullptr for any other.
const ColorSwitch* findColorSwitch(uint8_t letter);

#endif  // PAVOLA_CMDLINE_COLOR_SWITCHES_H_
