/*
 * Scans argument lists and compares a text trace of what the scanner yields. Probe derives from
 * the scanner to read its state after each step: it drains the options up to a stop, notes the
 * index, resumes, and repeats to the end.
 */
#include "cmdline/option_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline/run_settings.h"

namespace {

// Runs one scan of the argument pass over `args` (the program path is
// added) and describes what it yields, "letter=value" each, "|" at the end
// of a scan, then the index where the scan stopped.
class Probe : public OptionScanner {
 public:
  std::string scan(std::vector<std::string> args) {
    args.insert(args.begin(), "PAVOLA");
    std::vector<char*> argv;
    // The scanner gets pointers into these strings, so args must stay unchanged until the scan
    // ends.
    for (std::string& a : args) argv.push_back(a.data());
    start(static_cast<int>(argv.size()), argv.data(), OPTION_LETTERS);
    std::string out;
    while (currentIndex() < static_cast<int16_t>(argv.size())) {
      for (int16_t got; (got = nextOption()) != -1;) {
        out += got == -88 ? std::string("?") + static_cast<char>(rawLetter)
                          : std::string(1, static_cast<char>(letter));
        // A null value prints nothing, an empty one still prints its sign: /I before an empty
        // argument gives I=.
        if (value) out += std::string("=") + value;
        out += " ";
      }
      out += "|" + std::to_string(currentIndex()) + " ";
      // Steps over the argument that stopped the scan: /M FILE /N stops at 2 and ends at 4.
      resume();
    }
    return out;
  }
};

}  // namespace

TEST(OptionScanner, GroupsValuesAndStops) {
  struct Case { std::vector<std::string> args; const char* yields; };
  const Case CASES[] = {
      {{}, ""},
      {{"/MPR"}, "M P R |2 "},
      {{"/MIFOO"}, "M I=FOO |2 "},
      {{"/I", "FOO.TGA"}, "I=FOO.TGA |3 "},
      {{"/I", "/OBAR"}, "I O=BAR |3 "},
      {{"/D", "SETTINGS.DEF"}, "D=SETTINGS.DEF |3 "},
      {{"-M", "+N"}, "M N |3 "},
      {{"/M5"}, "M ?5 |2 "},
      {{"/?NAME"}, "? N A M ?E |2 "},
      {{"/M:"}, "M : |2 "},
      {{"/M", "FILE", "/N"}, "M |2 N |4 "},
      {{"/", "/N", "/M"}, "|2 M |4 "},
      {{"//", "X"}, "|2 "},
      {{"-+"}, "|2 "},
      {{""}, "|1 "},
      {{"/I", ""}, "I= |3 "},
  };
  for (const Case& t : CASES) {
    std::string joined;
    for (const std::string& a : t.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    Probe probe;
    EXPECT_EQ(t.yields, probe.scan(t.args));
  }
}
