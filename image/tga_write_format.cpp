/*
 * Chooses how a picture's rows are stored and turns rows of Pixel into those bytes. The format
 * that writeFormatOf fills in steers packRow, which hands back the pixels themselves or
 * interleaves opacity into the caller's buffer, leaving rows without opacities to packOpaque.
 */
#include "image/tga_write_format.h"

#include <cstring>

bool writeFormatOf(const TgaPixelFormat& read, bool creates, TgaWriteFormat* format) {
  if (read.kind != TgaPixelKind::trueColor || read.rightToLeft) return false;
  const bool plain = read.pixelBytes == 3 && !read.alpha;
  const bool withAlpha = read.pixelBytes == 4 && read.alpha;
  // Four bytes without alpha match neither case, and *format stays untouched.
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
    // The OR keeps the template's other descriptor bits, where TGA also stores the row order.
    h.setDescriptor(static_cast<uint8_t>(h.descriptor() | 8));
  }
  return h;
}

const uint8_t* packRow(const TgaWriteFormat& format, const Pixel* pixels, const uint8_t* alpha,
                       uint16_t width, uint8_t* packed) {
  // Nothing is written to `packed` here, so callers must use the returned pointer.
  if (format.pixelBytes == sizeof(Pixel) && !format.alpha)
    return reinterpret_cast<const uint8_t*>(pixels);
  if (alpha == nullptr) {
    packOpaque(pixels, width, packed);
    return packed;
  }
  uint8_t* at = packed;
  for (uint16_t i = 0; i < width; ++i) {
    *at++ = pixels[i].blue;
    *at++ = pixels[i].green;
    *at++ = pixels[i].red;
    if (format.alpha) *at++ = alpha != nullptr ? alpha[i] : 255;
  }
  return packed;
}

// Four bytes are read for each pixel, its three and the next one's first,
// which the alpha byte then replaces: all but the last pixel.
void packOpaque(const Pixel* pixels, uint16_t count, uint8_t* out) {
  const uint8_t* in = reinterpret_cast<const uint8_t*>(pixels);
  uint32_t i = 0;
  // With 2 pixels, i = 0 reads bytes 0 to 3 of 6; i = 1 would read byte 6, past the end.
  for (; i + 1 < count; ++i) {
    uint32_t v;
    std::memcpy(&v, in + 3 * i, 4);
    v |= 0xFF000000u;  // little-endian: the fourth byte
    std::memcpy(out + 4 * i, &v, 4);
  }
  // Takes the last pixel bytewise; a count of 0 skips both loops.
  for (; i < count; ++i) {
    out[4 * i] = in[3 * i];
    out[4 * i + 1] = in[3 * i + 1];
    out[4 * i + 2] = in[3 * i + 2];
    out[4 * i + 3] = 255;
  }
}
