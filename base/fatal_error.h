// The one way a run ends on an error: message between blank lines on
// standard output, exit code 2, exit handlers run.
#ifndef PAVOLA_BASE_FATAL_ERROR_H_
#define PAVOLA_BASE_FATAL_ERROR_H_

constexpr int EXIT_FATAL = 2;

// Prints "\n\n<message>\n\n" (the message formatted like printf, ending at a
// NUL byte it may hold) and exits with code 2.
[[noreturn]] void fatalError(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// When a read of the file NAME failed with `error` (an errno; an I/O
// error, not its end; 0 for none): the reason on standard error, then
// "Read error in TGA file <NAME>".
void failOnReadError(int error, const char* name);
// When a picture opened is wider than `widest`, the widest its rows can
// be: "Sorry: Can't handle Witdh > 21845".
void failWhenTooWide(bool tooWide, int widest);

// The same for any picture that tells its read error, name and width.
template <class Picture>
void failOnReadError(const Picture& picture) {
  failOnReadError(picture.readError(), picture.fileName.c_str());
}
template <class Picture>
void failWhenTooWide(const Picture& picture) {
  failWhenTooWide(picture.isTooWide(), Picture::widest);
}

// Run by fatalError before it exits: the driver puts the output picture
// back in order there (flushes an in-place merge, removes a temporary).
void setFatalCleanup(void (*cleanup)());

// Run by fatalError first, before the clean-up and the message: a run
// that went ahead on a guess may find there that the guess was wrong, and
// throw to take the run back (so fatalError may throw while a guard is
// set). Cleared by fatalError before it is run, and by nullptr.
void setFatalGuard(void (*guard)());

#endif  // PAVOLA_BASE_FATAL_ERROR_H_
