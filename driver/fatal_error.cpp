#include "driver/fatal_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
void (*fatalCleanup)() = nullptr;
}

void setFatalCleanup(void (*cleanup)()) { fatalCleanup = cleanup; }

void fatalError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::vector<char> message(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(message.data(), message.size(), format, again);
  va_end(again);

  if (fatalCleanup) {
    void (*cleanup)() = fatalCleanup;
    fatalCleanup = nullptr;  // a failure inside the clean-up must not loop
    cleanup();
  }
  // %s stops at a NUL inside the message, as formatted text does.
  std::printf("\n\n%s\n\n", message.data());
  std::exit(EXIT_FATAL);
}
