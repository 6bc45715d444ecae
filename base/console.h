// Standard output as the run uses it: fully buffered into files and pipes,
// line buffered on a terminal, where progress lines are flushed at most
// about twenty times a second.
#ifndef PAVOLA_BASE_CONSOLE_H_
#define PAVOLA_BASE_CONSOLE_H_

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that
// no file the run opens can take their place (and receive its messages).
void keepStandardDescriptors();

// Sets up the buffering of standard output; call once, first.
void initConsole();

// Whether standard output has taken everything printed so far.
bool consoleWritten();

// Ends a run whose product is console text (a listing, a report, help)
// with `code`, or with exit code 2 and a note when standard output could
// not take all of it.
[[noreturn]] void exitAfterReport(int code);

// Ends a run whose picture is complete with exit code 0, or with 2 and a
// note when its messages could not all be written.
[[noreturn]] void exitAfterPicture();

bool stdoutIsTerminal();

// Holds everything printed from here on, and every note, in memory (false
// when no memory could be had: nothing is held). Release prints what was
// held after what came before; drop forgets it.
bool holdConsole();
void releaseConsole();
void dropHeldConsole();

// Prints a progress line such as "Write [%d]\r" with one number.
void printProgress(const char* format, int value);

// The progress line of the scan of a partial picture.
void printScanProgress(int row);

#endif  // PAVOLA_BASE_CONSOLE_H_
