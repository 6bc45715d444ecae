// The one way a run ends on an error: message between blank lines on
// standard output, exit code 2, exit handlers run.
#ifndef PAVOLA_BASE_FATAL_ERROR_H_
#define PAVOLA_BASE_FATAL_ERROR_H_

constexpr int EXIT_FATAL = 2;

// Prints "\n\n<message>\n\n" (the message formatted like printf, ending at a
// NUL byte it may hold) and exits with code 2.
[[noreturn]] void fatalError(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

class TgaImage;

// When a read of the picture's file failed (an I/O error, not its end):
// the reason on standard error, then "Read error in TGA file <NAME>".
void failOnReadError(const TgaImage& picture);

// When the picture opened is wider than its rows can be:
// "Sorry: Can't handle Witdh > 21845".
void failWhenTooWide(const TgaImage& picture);

// Run by fatalError before it exits: the driver puts the output picture
// back in order there (flushes an in-place merge, removes a temporary).
void setFatalCleanup(void (*cleanup)());

#endif  // PAVOLA_BASE_FATAL_ERROR_H_
