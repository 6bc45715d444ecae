// The failures that end a run over a picture, apart from fatalError itself
// (which the fuzz targets replace).
#include <cstring>

#include "base/fatal_error.h"
#include "base/note.h"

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
