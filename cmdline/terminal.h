// The console's terminal side for the help screens: clearing it and reading
// one key without echo.
#ifndef PAVOLA_CMDLINE_TERMINAL_H_
#define PAVOLA_CMDLINE_TERMINAL_H_

// Clears a terminal with its own escape sequence; prints nothing into a
// file or pipe.
void clearScreen();

// Reads one key without echo or line end on a terminal; elsewhere takes one
// byte if there is one and returns at the end of input.
void waitForKey();

#endif  // PAVOLA_CMDLINE_TERMINAL_H_
