#include "base/fatal_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/note.h"

namespace {
void (*fatalCleanup)() = nullptr;
void (*fatalGuard)() = nullptr;
}

void setFatalCleanup(void (*cleanup)()) { fatalCleanup = cleanup; }
void setFatalGuard(void (*guard)()) { fatalGuard = guard; }

void fatalError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = formatText(format, args);
  va_end(args);

  if (fatalGuard) {
    void (*guard)() = fatalGuard;
    fatalGuard = nullptr;
    guard();
  }
  if (fatalCleanup) {
    void (*cleanup)() = fatalCleanup;
    fatalCleanup = nullptr;  // a failure inside the clean-up must not loop
    cleanup();
  }
  // %s stops at a NUL inside the message, as formatted text does.
  std::printf("\n\n%s\n\n", message.c_str());
  std::exit(EXIT_FATAL);
}

