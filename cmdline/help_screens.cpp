// The help: a logo screen, then three pages of switches, each page headed by
// the title line and the usage line. A line that names a switch prints its
// letter through "/%c", whatever switch character the user types.
#include "cmdline/help_screens.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "cmdline/logo.h"
#include "cmdline/run_settings.h"
#include "cmdline/terminal.h"
#include "base/console.h"

// A reproducible build passes its release date; otherwise the compiler's.
#ifndef PAVOLA_BUILD_DATE
#define PAVOLA_BUILD_DATE __DATE__
#endif

namespace {

constexpr const char* TITLE_FORMAT = "PAVOLA %s - 24-bit TGA picture mixer (%s)\n";
constexpr const char* USAGE = "Usage: PAVOLA [def file] /iFile.TGA /[options]\n";
constexpr const char* PAUSE = "[PAUSE - press a key]";

// One help line; `letter` 0 marks a continuation line printed as it stands.
struct HelpLine {
  const char* text;
  char letter;
};

const HelpLine SWITCHES_PAGE[] = {
    {"/%c              This help screen\n", '?'},
    {"/%cname          Info about any TGA file\n", '?'},
    {"/%cname          Input file (24 bit TGA).\n", 'I'},
    {"/%cname          Output file (24 bit TGA). Default to %s\n", 'O'},
    {"/%cInum          Input picture at X coord: num\n", 'X'},
    {"/%cInum          Input picture at Y coord: num\n", 'Y'},
    {"/%cInum          Input picture width: num\n", 'W'},
    {"/%cInum          Input picture height: num\n", 'H'},
    {"/%cOnum          Output picture at X coord: num. Default to Input X coord\n", 'X'},
    {"/%cOnum          Output picture at Y coord: num. Default to Input Y coord\n", 'Y'},
    {"/%cOnum          Output picture width: num. Default to Input Width\n", 'W'},
    {"/%cOnum          Output picture height: num. Default to Input Height\n", 'H'},
    {"/%c              Merge Input picture on Output\n", 'M'},
    {"/%c              Create a partial picture (same as Pov's output)\n", 'P'},
    {"/%c              Replace (Overwrite) an existing file\n", 'R'},
    {"/%crange         Only print color Input value. Default range=255\n", 'C'},
    {"/%cspace         Color Space of printed color. Can be RGB (default) or CMYK\n", 'S'},
    {"/%ccolor         write only one primary color : R, G, B, C, M, Y, or K\n", 'Q'},
    {"/%c              Negate output values (printed or saved in file)\n", 'N'},
    {"/%c              Positions /XI /YI /XO /YO start from 0 (1 by default)\n", 'Z'},
};

const HelpLine KEYING_PAGE[] = {
    {"/%cnum           Global transparent definition (0.0 to 1.0, default 0.0)\n", 'G'},
    {"/%cr,g,b[,p[,d]] Transparent color definition\n", 'T'},
    {"                 r,g,b : red green blue color composante from 0 to 255\n", 0},
    {"                 p     : transparency value from 0.0 to 1.0 (default 1.0)\n", 0},
    {"                 d     : diffuse value = max distance where the nearest colors\n", 0},
    {"                         to \"r,g,b\" fall from \"p\" to 0 (default 0)\n", 0},
    {"                 This parameter can be repeated more than one time (with\n", 0},
    {"                 different colors\n", 0},
    {"/%cr,g,b[,p[,d]] Opaque color definition\n", 'U'},
    {"                 r,g,b : red green blue color composante from 0 to 255\n", 0},
    {"                 p     : transparency level forced to \"r,g,b\" color \n", 0},
    {"                         (default 1.0)\n", 0},
    {"                 d     : diffuse value = max distance where the nearest\n", 0},
    {"                         transparency levels to \"p\" fall from \"r,g,b\"\n", 0},
    {"                         to the original color.\n", 0},
    {"                 This parameter can be repeated more than one time (with\n", 0},
    {"                 different transparency levels\n", 0},
};

const HelpLine OUTPUT_PAGE[] = {
    {"/%c[r,g,b]       Keep only different colors and replace equal ones by\n", 'D'},
    {"                [r,g,b] value (default 0,0,0).\n", 0},
    {"/%c              Save output file with origin at lower left-hand corner\n", 'L'},
    {"                (default = upper left-hand corner).\n", 0},
};

// The plain help text (--help) beside the screens: the header report is
// asked for with the input's own switch, and the output kinds beyond the
// screens' 24-bit pictures.
constexpr const char* INFO_LINE = "pavola /? /Iname Info about any TGA file\n";
const HelpLine OUTPUT_KIND_LINES[] = {
    {"/%c              Output keeps alpha: 32 bits a pixel (B, G, R, A), 8 attribute bits\n", 'A'},
    {"/%ckind          Output file kind: T uncompressed (default), C run-length compressed\n",
     'F'},
};

// Only the /O line has a %s; the surplus argument is ignored by the others.
void printLines(const HelpLine* lines, std::size_t count, const RunSettings& settings) {
  for (const HelpLine* line = lines; line != lines + count; ++line) {
    if (line->letter == 0) {
      std::fputs(line->text, stdout);
    } else {
      std::printf(line->text, line->letter, settings.outputName);
    }
  }
}

template <std::size_t N>
void printLines(const HelpLine (&lines)[N], const RunSettings& settings) {
  printLines(lines, N, settings);
}

void printPageHead() {
  printTitleLine();
  std::fputs("\n", stdout);
  std::fputs(USAGE, stdout);
  std::fputs("\n", stdout);
}

void pauseScreen() {
  std::fputs(PAUSE, stdout);
  waitForKey();
}

void showLogoScreen() {
  clearScreen();
  std::fputs("\n\n\n", stdout);
  for (const char* line : LOGO) std::printf("%s\n", line);
  std::fputs("\n", stdout);
  printTitleLine();
  std::fputs("\n", stdout);
  pauseScreen();
}

template <std::size_t N>
void showPage(const HelpLine (&lines)[N], const RunSettings& settings) {
  clearScreen();
  printPageHead();
  printLines(lines, settings);
}

}  // namespace

void showHelp(const RunSettings& settings) {
  showLogoScreen();
  showPage(SWITCHES_PAGE, settings);
  pauseScreen();
  showPage(KEYING_PAGE, settings);
  pauseScreen();
  // The last page stays on the console: no pause.
  showPage(OUTPUT_PAGE, settings);
  exitAfterReport(EXIT_HELP);
}

void printHelpText(const RunSettings& settings) {
  printPageHead();
  for (const HelpLine& line : SWITCHES_PAGE) {
    // The screens' "/?name" is no form the switches take.
    if (&line == &SWITCHES_PAGE[1])
      std::fputs(INFO_LINE, stdout);
    else
      printLines(&line, 1, settings);
  }
  printLines(KEYING_PAGE, settings);
  printLines(OUTPUT_PAGE, settings);
  printLines(OUTPUT_KIND_LINES, settings);
}

void printTitleLine() { std::printf(TITLE_FORMAT, PAVOLA_VERSION, PAVOLA_BUILD_DATE); }
