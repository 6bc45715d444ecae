/*
 * Hands out one switch letter per call, keeping its place within a group in nextChar and among the
 * arguments in nextIndex. An argument that is no switch ends the stretch without being consumed;
 * the caller deals with it and calls resume() before scanning on.
 */
#include "cmdline/option_scanner.h"

#include <cstring>

#include "base/ascii_case.h"

void OptionScanner::start(int argCount, char** args, const char* options) {
  argv = args;
  argc = static_cast<int16_t>(argCount);
  optionString = options ? options : "";
  nextIndex = 1;
  nextChar = nullptr;
  value = nullptr;
  typedValue = nullptr;
  finished = 0;
  letter = 0;
  rawLetter = 0;
}

int16_t OptionScanner::endScan() {
  letter = END_MARK;
  finished = -1;
  return -1;
}

const char* OptionScanner::typedTextAt(int16_t index, const char* at) const {
  if (!typedArgv) return nullptr;
  // Upper-casing must keep the length, since the offset in one spelling is reused in the other.
  return typedArgv[index] + (at - argv[index]);
}

int16_t OptionScanner::nextOption() {
  value = nullptr;
  typedValue = nullptr;
  if (nextChar == nullptr || *nextChar == '\0') {
    if (nextIndex >= argc) return endScan();
    const char* arg = argv[nextIndex];
    if (!isSwitchChar(arg[0])) return endScan();
    ++nextIndex;
    switchChar = static_cast<uint8_t>(arg[0]);
    nextChar = arg + 1;
    if (*nextChar == '\0' || isSwitchChar(*nextChar)) return endScan();
  }
  const int16_t group = static_cast<int16_t>(nextIndex - 1);
  char c = *nextChar++;
  rawLetter = static_cast<uint8_t>(upperCase(c));
  const char* found = std::strchr(optionString, static_cast<char>(rawLetter));
  if (found == nullptr) {
    letter = UNKNOWN_LETTER;
    return static_cast<int8_t>(UNKNOWN_LETTER);
  }
  if (found[1] == ':') {
    if (*nextChar != '\0') {
      value = nextChar;
      typedValue = typedTextAt(group, nextChar);
    } else if (nextIndex < argc && !isSwitchChar(argv[nextIndex][0])) {
      value = argv[nextIndex];
      typedValue = typedTextAt(nextIndex, argv[nextIndex]);
      ++nextIndex;
    }
    nextChar = nullptr;
  }
  letter = rawLetter;
  return letter;
}

void OptionScanner::resume() {
  if (finished == 0) return;
  nextChar = nullptr;
  ++nextIndex;
  finished = 0;
}
