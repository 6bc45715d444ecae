#include "image/tga_write_format.h"

// Only uncompressed 24-bit rows stored left to right are written: a row
// of Pixel is their bytes.
bool writeFormatOf(const TgaPixelFormat& read, TgaWriteFormat* format) {
  if (!read.isPlain()) return false;
  *format = TgaWriteFormat{};
  format->pixelStart = read.pixelStart;
  return true;
}

const uint8_t* packRow(const TgaWriteFormat& format, const Pixel* pixels, const uint8_t* alpha,
                       uint16_t width, uint8_t* packed) {
  if (format.rowsArePixels()) return reinterpret_cast<const uint8_t*>(pixels);
  uint8_t* at = packed;
  for (uint16_t i = 0; i < width; ++i) {
    *at++ = pixels[i].blue;
    *at++ = pixels[i].green;
    *at++ = pixels[i].red;
    if (format.alpha) *at++ = alpha != nullptr ? alpha[i] : 255;
  }
  return packed;
}
