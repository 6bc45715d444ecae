// /T and /U read r,g,b[,p[,d]]: each field starts after the next comma
// from the start of the one before; missing fields keep their defaults,
// present but empty ones read as 0.
#include "color/key_options.h"

#include <cstring>

#include "cmdline/number_rule.h"
#include "cmdline/run_settings.h"
#include "color/color_key_table.h"
#include "base/fatal_error.h"

namespace {

// The field after the next comma, or null when there is none.
const char* nextField(const char* field) {
  if (field == nullptr) return nullptr;
  const char* comma = std::strchr(field, ',');
  return comma != nullptr ? comma + 1 : nullptr;
}

void requireValue(uint8_t letter, const char* value) {
  if (value == nullptr || *value == '\0') {
    fatalError("PARAM /%c: must have a parameter value", letter);
  }
}

[[noreturn]] void badValue(uint8_t switchChar, uint8_t letter) {
  fatalError("option %c%c: bad parameter value", switchChar, letter);
}

}  // namespace

void parseKeyOption(RunSettings& runSettings, uint8_t switchChar, uint8_t letter,
                    const char* value) {
  requireValue(letter, value);
  runSettings.keying = FLAG_ON;

  const char* field = value;
  const uint8_t red = readInteger8(field);
  uint8_t green = 0, blue = 0;
  double transparency = 1.0, diffuse = 0.0;
  if ((field = nextField(field)) != nullptr) green = readInteger8(field);
  if ((field = nextField(field)) != nullptr) blue = readInteger8(field);
  if ((field = nextField(field)) != nullptr) transparency = readDecimal(field);
  if ((field = nextField(field)) != nullptr) diffuse = readDecimal(field);

  if (transparency < 0.0 || transparency > 1.0 || diffuse < 0.0) {
    badValue(switchChar, letter);
  }
  colorKeys.addKey(Pixel{blue, green, red}, transparency, diffuse, letter == 'U');
}

void parseGlobalTransparencyOption(RunSettings& runSettings, uint8_t switchChar,
                                   uint8_t letter, const char* value) {
  requireValue(letter, value);
  runSettings.keying = FLAG_ON;
  const double transparency = readDecimal(value);
  if (transparency < 0.0 || transparency > 1.0) badValue(switchChar, letter);
  colorKeys.setGlobalTransparency(transparency);
}
