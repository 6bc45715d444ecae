// The four help screens, and the plain-text help of --help and --version.
#ifndef PAVOLA_CMDLINE_HELP_SCREENS_H_
#define PAVOLA_CMDLINE_HELP_SCREENS_H_

struct RunSettings;

constexpr int EXIT_HELP = 1;

// Shows the logo and the three pages with a key wait between them; exits 1.
[[noreturn]] void showHelp(const RunSettings& settings);

// Pages 2 to 4 as plain text, without pauses or clearing (--help).
void printHelpText(const RunSettings& settings);

// The title line: product, version and build date (--version).
void printTitleLine();

#endif  // PAVOLA_CMDLINE_HELP_SCREENS_H_
