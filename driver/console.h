// Standard output as the run uses it: fully buffered into files and pipes,
// line buffered on a terminal, where progress lines are flushed at most
// about twenty times a second.
#ifndef PAVOLA_DRIVER_CONSOLE_H_
#define PAVOLA_DRIVER_CONSOLE_H_

// Sets up the buffering of standard output; call once, first.
void initConsole();

bool stdoutIsTerminal();

// Prints a progress line such as "Write [%d]\r" with one number.
void printProgress(const char* format, int value);

#endif  // PAVOLA_DRIVER_CONSOLE_H_
