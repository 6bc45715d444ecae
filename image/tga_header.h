// The 18-byte TGA file header, kept as the bytes of the file.
// 16-bit fields are little-endian and decoded with explicit shifts:
//
//   offset size field            offset size field
//   0      1    idLength         8      2    xOrigin
//   1      1    colorMapType     10     2    yOrigin
//   2      1    imageType        12     2    width
//   3      2    colorMapStart    14     2    height
//   5      2    colorMapLength   16     1    bitsPerPixel
//   7      1    colorMapDepth    17     1    descriptor
//
// descriptor: bits 0-3 attributeBits, bit 4 reserved, bit 5 upperLeftOrigin,
// bits 6-7 interleave.
#ifndef PAVOLA_IMAGE_TGA_HEADER_H_
#define PAVOLA_IMAGE_TGA_HEADER_H_

#include <cstdint>

constexpr int TGA_HEADER_SIZE = 18;
constexpr uint8_t UPPER_LEFT_ORIGIN_BIT = 0x20;

struct TgaHeader {
  uint8_t bytes[TGA_HEADER_SIZE];

  // The header of a new picture: type 2, 24 bits, upper-left origin.
  static TgaHeader newPictureTemplate();

  uint8_t idLength() const { return bytes[0]; }
  uint8_t colorMapType() const { return bytes[1]; }
  uint8_t imageType() const { return bytes[2]; }
  uint16_t colorMapStart() const { return field16(3); }
  uint16_t colorMapLength() const { return field16(5); }
  uint8_t colorMapDepth() const { return bytes[7]; }
  uint16_t xOrigin() const { return field16(8); }
  uint16_t yOrigin() const { return field16(10); }
  uint16_t width() const { return field16(12); }
  uint16_t height() const { return field16(14); }
  uint8_t bitsPerPixel() const { return bytes[16]; }
  uint8_t descriptor() const { return bytes[17]; }
  uint8_t attributeBits() const { return bytes[17] & 0x0F; }
  bool upperLeftOrigin() const { return (bytes[17] & UPPER_LEFT_ORIGIN_BIT) != 0; }
  uint8_t interleave() const { return bytes[17] >> 6; }

  void setXOrigin(uint16_t v) { setField16(8, v); }
  void setYOrigin(uint16_t v) { setField16(10, v); }
  void setWidth(uint16_t v) { setField16(12, v); }
  void setHeight(uint16_t v) { setField16(14, v); }
  void setDescriptor(uint8_t v) { bytes[17] = v; }
  void setImageType(uint8_t v) { bytes[2] = v; }
  void setBitsPerPixel(uint8_t v) { bytes[16] = v; }

 private:
  uint16_t field16(int at) const {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
  }
  void setField16(int at, uint16_t v) {
    bytes[at] = static_cast<uint8_t>(v & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
  }
};
static_assert(sizeof(TgaHeader) == TGA_HEADER_SIZE, "no padding");

#endif  // PAVOLA_IMAGE_TGA_HEADER_H_
