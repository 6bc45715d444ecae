// The /? report on any TGA file: its header, and the extent of a partial one.
#ifndef PAVOLA_CMDLINE_TGA_INFO_REPORT_H_
#define PAVOLA_CMDLINE_TGA_INFO_REPORT_H_

struct RunSettings;

// Describes the input picture (found by settings.inputPath, named by its
// completed name) and ends the run: 0, or 2 on a fatal error. Writes nothing.
[[noreturn]] void showTgaInfo(const RunSettings& settings);

#endif  // PAVOLA_CMDLINE_TGA_INFO_REPORT_H_
