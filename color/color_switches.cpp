// The colour switches' parsers, as the option handlers find them.
#include "cmdline/color_switches.h"

#include "color/color_probe_report.h"
#include "color/key_options.h"
#include "color/output_stages.h"

namespace {

// The parser is a template argument, so each instance is a plain function that fits the table and
// drops the two bytes its parser does not take.
template <void (*PARSE)(RunSettings&, const char*)>
void applyValue(RunSettings& settings, uint8_t, uint8_t, const char* value) {
  PARSE(settings, value);
}

const ColorSwitch COLOR_SWITCHES[] = {
    {'C', applyValue<parsePrintColorOption>},
    {'S', applyValue<parseColorSpaceOption>},
    {'Q', applyValue<parsePrimaryColorOption>},
    {'T', parseKeyOption},
    {'U', parseKeyOption},
    {'G', parseGlobalTransparencyOption},
    {'D', applyValue<parseDifferenceOption>},
};

}  // namespace

// Letters are compared exactly, so 'c' does not find 'C'. The result points into the static table.
const ColorSwitch* findColorSwitch(uint8_t letter) {
  for (const ColorSwitch& entry : COLOR_SWITCHES)
    if (entry.letter == letter) return &entry;
  return nullptr;
}
