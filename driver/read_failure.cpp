/*
 * Ends the run when a picture carries a nonzero read error, first noting the system's text for it.
 */
#include "driver/read_failure.h"

#include <cstring>

#include "driver/fatal_error.h"
#include "driver/note.h"
#include "image/tga_image.h"

void failOnReadError(const TgaImage& picture) {
  const int error = picture.readError();
  if (error == 0) return;
  const char* name = picture.fileName.c_str();
  printNote("%s: %s", name, std::strerror(error));
  fatalError("Read error in TGA file <%s>", name);
}
