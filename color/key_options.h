// The /T, /U and /G switches.
#ifndef PAVOLA_COLOR_KEY_OPTIONS_H_
#define PAVOLA_COLOR_KEY_OPTIONS_H_

#include <cstdint>

struct RunSettings;

// /T r,g,b[,p[,d]] and /U r,g,b[,p[,d]]; value is null when none was given.
void parseKeyOption(RunSettings& settings, uint8_t switchChar, uint8_t letter,
                    const char* value);
// /G num
void parseGlobalTransparencyOption(RunSettings& settings, uint8_t switchChar,
                                   uint8_t letter, const char* value);

#endif  // PAVOLA_COLOR_KEY_OPTIONS_H_
