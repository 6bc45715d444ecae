// RunSettings: every setting of a run, filled once from the command line and
// definition files by parseArguments.
#ifndef PAVOLA_CMDLINE_RUN_SETTINGS_H_
#define PAVOLA_CMDLINE_RUN_SETTINGS_H_

#include <cstdint>

#include "cmdline/option_scanner.h"
#include "image/pixel.h"

constexpr const char* OPTION_LETTERS = "?I:O:X:Y:W:H:MPRC:S:Q:NZT:U:G:D:LAF:";
constexpr int NAME_SIZE = 260;  // names hold 259 characters at most
constexpr uint8_t FLAG_ON = 255;

struct RunSettings : OptionScanner {
  // Names as the messages show them: upper case, as the user gave them.
  char inputName[NAME_SIZE];
  char outputName[NAME_SIZE];
  int16_t inX, inY, inWidth, inHeight;
  int16_t outX, outY, outWidth, outHeight;
  uint8_t merge, partialOutput, replace;
  uint8_t printColor;
  int16_t printRange;
  int16_t colorSpace;    // 0 not given, 1 RGB, 2 CMYK
  int16_t primaryColor;  // 0 none, 1..7 = R G B C M Y K
  uint8_t negate;
  int16_t positionBase;
  // A position as the messages show it: the 16-bit position (rows and
  // columns past 32767 included) counted from positionBase.
  int shown(int16_t position) const { return static_cast<uint16_t>(position) + positionBase; }
  uint8_t keying;
  uint8_t difference;
  Pixel differenceColor;
  uint8_t lowerLeftOrigin;
  // The output's kind beyond the 24-bit uncompressed default: /A keeps
  // alpha (32 bits a pixel), /FC writes run-length packets (/FT: none).
  uint8_t keepAlpha;
  uint8_t compressOutput;

  // The same two names in the spelling the user typed ('\' made '/'), used
  // to find and create the files on a case-sensitive file system.
  char inputPath[NAME_SIZE];
  char outputPath[NAME_SIZE];

  // The whole argument pass; returns only when /? was not given.
  void parseArguments(int argc, char** argv);
  void setDefaults();
  void scanSwitches();
  void readDefinitionFile(const char* name, const char* typedName);
  void applyOption(uint8_t switchChar, uint8_t letter, const char* value);

 private:
  void applyGeometryOption(uint8_t letter, const char* value);
  void applyFileKindOption(const char* value);
  void applyNameOption(uint8_t letter, const char* value, char* name, char* path);
  void checkPosition(int16_t& field, char letter, char part);
};

extern RunSettings settings;
extern uint8_t infoRequested;

#endif  // PAVOLA_CMDLINE_RUN_SETTINGS_H_
