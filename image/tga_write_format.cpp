#include "image/tga_write_format.h"

bool writeFormatOf(const TgaPixelFormat& read, bool creates, TgaWriteFormat* format) {
  if (read.kind != TgaPixelKind::trueColor || read.rightToLeft) return false;
  const bool plain = read.pixelBytes == 3 && !read.alpha;
  const bool withAlpha = read.pixelBytes == 4 && read.alpha;
  if (!plain && !withAlpha) return false;
  if (read.compressed && !creates) return false;
  *format = TgaWriteFormat{};
  format->pixelBytes = read.pixelBytes;
  format->alpha = withAlpha;
  format->layout = read.compressed ? TgaRowLayout::appendedInOrder : TgaRowLayout::fixedOffsets;
  format->pixelStart = read.pixelStart;
  return true;
}

TgaHeader newPictureHeader(bool alpha, bool runLength) {
  TgaHeader h = TgaHeader::newPictureTemplate();
  if (runLength) h.setImageType(10);
  if (alpha) {
    h.setBitsPerPixel(32);
    h.setDescriptor(static_cast<uint8_t>(h.descriptor() | 8));
  }
  return h;
}

const uint8_t* packRow(const TgaWriteFormat& format, const Pixel* pixels, const uint8_t* alpha,
                       uint16_t width, uint8_t* packed) {
  if (format.pixelBytes == sizeof(Pixel) && !format.alpha)
    return reinterpret_cast<const uint8_t*>(pixels);
  uint8_t* at = packed;
  for (uint16_t i = 0; i < width; ++i) {
    *at++ = pixels[i].blue;
    *at++ = pixels[i].green;
    *at++ = pixels[i].red;
    if (format.alpha) *at++ = alpha != nullptr ? alpha[i] : 255;
  }
  return packed;
}
