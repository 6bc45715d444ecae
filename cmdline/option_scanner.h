// Walks an argument vector and splits switch groups ("/MPR", "-IFOO") into
// option letters and their value texts.
#ifndef PAVOLA_CMDLINE_OPTION_SCANNER_H_
#define PAVOLA_CMDLINE_OPTION_SCANNER_H_

#include <cstdint>

constexpr const char* SWITCH_CHARS = "+-/";
constexpr uint8_t UNKNOWN_LETTER = 168;
constexpr uint8_t END_MARK = 255;

inline bool isSwitchChar(char c) { return c == '+' || c == '-' || c == '/'; }

class OptionScanner {
 public:
  void start(int argc, char** argv, const char* optionString);
  // The next letter's code, UNKNOWN_LETTER as a signed byte (-88), or -1 at
  // the end of a stretch of switches.
  int16_t nextOption();
  void resume();
  int16_t currentIndex() const { return nextIndex; }

  // The texts the user typed, before upper-casing, parallel to argv; used to
  // find files by the spelling given. May be null.
  void setTypedArguments(char** typed) { typedArgv = typed; }

 protected:
  char** argv = nullptr;
  const char* optionString = "";
  const char* nextChar = nullptr;
  int16_t argc = 0;
  int16_t finished = 0;
  int16_t nextIndex = 1;
  uint8_t switchChar = 0;
  uint8_t letter = 0;
  uint8_t rawLetter = 0;
  const char* value = nullptr;
  // The typed spelling of `value`, or null when there is none.
  const char* typedValue = nullptr;
  char** typedArgv = nullptr;

 private:
  int16_t endScan();
  const char* typedTextAt(int16_t index, const char* at) const;
};

#endif  // PAVOLA_CMDLINE_OPTION_SCANNER_H_
