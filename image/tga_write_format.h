// How the rows of a picture pavola writes are stored: the bytes of a pixel,
// whether the fourth byte is alpha, and where rows go. Rows at fixed offsets
// (uncompressed) may be written in any order and changed in place; rows
// appended in order (run-length packets) only top to bottom, each once.
#ifndef PAVOLA_IMAGE_TGA_WRITE_FORMAT_H_
#define PAVOLA_IMAGE_TGA_WRITE_FORMAT_H_

#include <cstdint>

#include "image/tga_header.h"
#include "image/tga_pixel_format.h"

enum class TgaRowLayout : uint8_t { fixedOffsets, appendedInOrder };

struct TgaWriteFormat {
  uint8_t pixelBytes = 3;  // B, G, R; with 4, then A
  bool alpha = false;
  TgaRowLayout layout = TgaRowLayout::fixedOffsets;
  int64_t pixelStart = TGA_HEADER_SIZE;  // after an id field and a colour map

  // The stored bytes of one uncompressed row.
  uint32_t rowBytes(uint16_t width) const { return uint32_t{width} * pixelBytes; }
  // Whether a stored row is the row's Pixel values as they stand, so that
  // its bytes in the file's window can be read and changed as pixels.
  bool rowsArePixels() const {
    return pixelBytes == sizeof(Pixel) && !alpha && layout == TgaRowLayout::fixedOffsets;
  }
};

// The write format of a picture whose header is read as `read`: rows of
// uncompressed 24-bit pictures, and of 32-bit ones with alpha, stored left
// to right; run-length rows of either only in a picture this run `creates`
// (they are appended, never rewritten). False for any other kind, whose
// rows are then only read.
bool writeFormatOf(const TgaPixelFormat& read, bool creates, TgaWriteFormat* format);

// The header of a new picture of the kind: true colour (type 2, or 10 with
// run-length rows), 24 bits, or 32 with 8 attribute bits of alpha; top row
// first.
TgaHeader newPictureHeader(bool alpha, bool runLength);

// The bytes of a row to store, packed from `width` pixels (and their
// opacities, for a format with alpha): `pixels` itself where a row's bytes
// are its pixels (24-bit), else `packed`, which holds rowBytes(width).
const uint8_t* packRow(const TgaWriteFormat& format, const Pixel* pixels, const uint8_t* alpha,
                       uint16_t width, uint8_t* packed);

// `count` pixels stored as blue, green, red, 255 at `out`.
void packOpaque(const Pixel* pixels, uint16_t count, uint8_t* out);

#endif  // PAVOLA_IMAGE_TGA_WRITE_FORMAT_H_
