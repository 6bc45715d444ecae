/*
 * Fills the settings of a run from the command line and the definition files it names.
 * parseArguments() scans upper-cased copies of the arguments while the typed ones supply the file
 * paths. Both sources end in applyOption(), which stores simple flags itself and hands the other
 * options on. Settings apply in the order they are read, but the check of positions and the action
 * of /? wait until everything is read.
 */
#include "cmdline/run_settings.h"

#include <cstring>
#include <string>
#include <vector>

#include "cmdline/color_switches.h"
#include "cmdline/help_screens.h"
#include "cmdline/number_rule.h"
#include "cmdline/tga_info_report.h"
#include "base/fatal_error.h"
#include "base/ascii_case.h"
#include "image/file_name.h"

RunSettings settings;
uint8_t infoRequested = 0;

namespace {

// The scanner counts arguments in 16 bits.
constexpr int MAX_ARGUMENTS = 32000;

// The arguments as they are read: upper-cased copies, so that the process's
// own argument vector (what ps shows) stays as typed and serves for finding
// files by the spelling given.
std::vector<std::string> upperArguments;
// These point into upperArguments, which must stay unchanged while the scanner uses them.
std::vector<char*> upperPointers;

}  // namespace

void RunSettings::setDefaults() {
  inputName[0] = '\0';
  std::strcpy(outputName, "DATA.TGA");
  inputPath[0] = '\0';
  std::strcpy(outputPath, "DATA.TGA");
  // -1 means not given, and checkPosition() leaves it alone.
  inX = inY = inWidth = inHeight = -1;
  outX = outY = outWidth = outHeight = -1;
  merge = partialOutput = replace = 0;
  printColor = 0;
  printRange = 255;
  colorSpace = 0;
  primaryColor = 0;
  negate = 0;
  positionBase = 1;
  keying = 0;
  difference = 0;
  lowerLeftOrigin = 0;
  keepAlpha = 0;
  compressOutput = 0;
}

void RunSettings::parseArguments(int count, char** args) {
  if (count > MAX_ARGUMENTS) fatalError("Too many arguments (%d at most)", MAX_ARGUMENTS);
  upperArguments.assign(args, args + count);
  upperPointers.clear();
  for (std::string& text : upperArguments) {
    text = upperCase(text);
    upperPointers.push_back(&text[0]);
  }
  upperPointers.push_back(nullptr);

  start(count, upperPointers.data(), OPTION_LETTERS);
  setTypedArguments(args);
  setDefaults();
  // Each pass reads a stretch of switches, then the definition file named by the argument that
  // stopped it, which resume() steps over.
  while (currentIndex() < argc) {
    scanSwitches();
    if (currentIndex() < argc) {
      int16_t at = currentIndex();
      // An empty argument (only possible through quoting) names no file.
      if (argv[at][0] != '\0') readDefinitionFile(printableName(argv[at]).c_str(), args[at]);
    }
    resume();
  }
  // Only now is positionBase final, since /Z may follow the positions: /XI5 is stored as 4, or as
  // 5 with /Z.
  checkPosition(inX, 'X', 'I');
  checkPosition(outX, 'X', 'O');
  checkPosition(inY, 'Y', 'I');
  checkPosition(outY, 'Y', 'O');

  // /? acts only here, so /I may come after it; both calls end the run.
  if (infoRequested) {
    if (inputName[0] == '\0') showHelp(*this);
    showTgaInfo(*this);
  }
}

void RunSettings::checkPosition(int16_t& field, char letterShown, char part) {
  if (field == -1) return;
  field = static_cast<int16_t>(field - positionBase);
  if (field < 0) fatalError("PARAM /%c%c: value must be >=%d", letterShown, part, positionBase);
}

void RunSettings::scanSwitches() {
  while (nextOption() != -1) applyOption(switchChar, letter, value);
}

void RunSettings::applyOption(uint8_t switchCharacter, uint8_t option, const char* text) {
  if (switchCharacter == 0) return;
  // A definition file passes an empty value as "", the scanner as null; both mean no value.
  if (text != nullptr && text[0] == '\0') text = nullptr;
  switch (option) {
    case '?': infoRequested = FLAG_ON; break;
    case 'I': applyNameOption('I', text, inputName, inputPath); break;
    case 'O': applyNameOption('O', text, outputName, outputPath); break;
    case 'X': case 'Y': case 'W': case 'H': applyGeometryOption(option, text); break;
    case 'M': merge = FLAG_ON; break;
    case 'P': partialOutput = FLAG_ON; break;
    case 'R': replace = FLAG_ON; break;
    case 'N': negate = FLAG_ON; break;
    case 'Z': positionBase = 0; break;
    case 'L': lowerLeftOrigin = FLAG_ON; break;
    case 'A': keepAlpha = FLAG_ON; break;
    case 'F': applyFileKindOption(text); break;
    default: {
      if (const ColorSwitch* color = findColorSwitch(option)) {
        color->apply(*this, switchCharacter, option, text);
        break;
      }
      // The scanner reports an unknown letter by a code and keeps the real one in rawLetter; a
      // definition file passes the letter itself.
      uint8_t shown = option == UNKNOWN_LETTER ? rawLetter : option;
      fatalError("Unknown Pavola option : %c%c\nUse %c%c for help.", switchCharacter, shown,
                 switchCharacter, '?');
    }
  }
}

void RunSettings::applyNameOption(uint8_t option, const char* text, char* name, char* path) {
  if (text == nullptr) fatalError("PARAM /%c: must have a string name", option);
  // The scanner or readDefinitionFile() sets typedValue before the call. Both copies below use the
  // length of text, so the spellings must be equally long.
  const char* typed = typedValue != nullptr ? typedValue : text;
  size_t length = std::strlen(text);
  // Room is kept for a four-character extension: a name without one may have 255 characters, a
  // name with one 259.
  size_t completed = length + (hasExtension(text) ? 0 : 4);
  if (completed >= static_cast<size_t>(NAME_SIZE))
    fatalError("PARAM /%c: name too long (%d characters at most)", option, NAME_SIZE - 1);
  std::memcpy(name, printableName(text).c_str(), length + 1);
  std::memcpy(path, typed, length + 1);
}

// /FT or /FC: the letter alone, as the other one-letter values.
void RunSettings::applyFileKindOption(const char* text) {
  if (text == nullptr) fatalError("PARAM /%c: must have a parameter value", 'F');
  if ((text[0] != 'T' && text[0] != 'C') || text[1] != '\0')
    fatalError("PARAM /%c: syntax error", 'F');
  // Assigned both ways, so a later /FT undoes /FC.
  compressOutput = text[0] == 'C' ? FLAG_ON : 0;
}

void RunSettings::applyGeometryOption(uint8_t option, const char* text) {
  if (text == nullptr) fatalError("PARAM /%c: must have a parameter value", option);
  char part = text[0];
  if (part != 'I' && part != 'O') fatalError("PARAM /%c: syntax error", option);
  // For /XI10 the text is "I10" and the number 10; "I" alone gives 0.
  int16_t number = readInteger16(text + 1);
  bool input = part == 'I';
  switch (option) {
    // Positions return before the range check below, since their lower limit depends on
    // positionBase; checkPosition() applies it at the end.
    case 'X': (input ? inX : outX) = number; return;
    case 'Y': (input ? inY : outY) = number; return;
    case 'W': (input ? inWidth : outWidth) = number; break;
    case 'H': (input ? inHeight : outHeight) = number; break;
  }
  if (number < 1) fatalError("PARAM /%c%c: value must be >=1", option, part);
  if (option == 'W' && !input && number > 21845)
    fatalError("PARAM /WO: value must be <=21845");
}
