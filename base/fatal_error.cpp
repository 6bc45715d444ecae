#include "base/fatal_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/note.h"

namespace {
void (*fatalCleanup)() = nullptr;
}

void setFatalCleanup(void (*cleanup)()) { fatalCleanup = cleanup; }

void fatalError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = formatText(format, args);
  va_end(args);

  if (fatalCleanup) {
    void (*cleanup)() = fatalCleanup;
    fatalCleanup = nullptr;  // a failure inside the clean-up must not loop
    cleanup();
  }
  // %s stops at a NUL inside the message, as formatted text does.
  std::printf("\n\n%s\n\n", message.c_str());
  std::exit(EXIT_FATAL);
}

// What was read since a failed read cannot be trusted, and a row wider
// than the widest cannot be moved.
void failOnReadError(int error, const char* name) {
  if (error == 0) return;
  printNote("%s: %s", name, std::strerror(error));
  fatalError("Read error in TGA file <%s>", name);
}

void failWhenTooWide(bool tooWide, int widest) {
  if (tooWide) fatalError("Sorry: Can't handle Witdh > %d", widest);
}
