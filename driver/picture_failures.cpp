// A picture the run cannot go on with: what was read since a failed read
// cannot be trusted, and a row wider than MAX_WIDTH cannot be moved.
#include <cstring>

#include "base/fatal_error.h"
#include "base/note.h"
#include "image/tga_image.h"

void failOnReadError(const TgaImage& picture) {
  const int error = picture.readError();
  if (error == 0) return;
  const char* name = picture.fileName.c_str();
  printNote("%s: %s", name, std::strerror(error));
  fatalError("Read error in TGA file <%s>", name);
}

void failWhenTooWide(const TgaImage& picture) {
  if (picture.isTooWide()) fatalError("Sorry: Can't handle Witdh > %d", MAX_WIDTH);
}
