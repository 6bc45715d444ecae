#include "image/tga_header.h"

#include <gtest/gtest.h>

#include <string>

#include "image/tga_pixel_format.h"

TEST(TgaHeader, FieldsAreLittleEndianAtTheirOffsets) {
  TgaHeader h = TgaHeader::newPictureTemplate();
  h.setXOrigin(0x0102);
  h.setYOrigin(0xA0B0);
  h.setWidth(640);
  h.setHeight(65535);
  const uint8_t EXPECTED[TGA_HEADER_SIZE] = {0, 0, 2, 0, 0, 0, 0, 0, 0x02, 0x01,
                                             0xB0, 0xA0, 0x80, 0x02, 0xFF, 0xFF, 24, 0x20};
  for (int i = 0; i < TGA_HEADER_SIZE; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(EXPECTED[i], h.bytes[i]);
  }
  EXPECT_EQ(0x0102, h.xOrigin());
  EXPECT_EQ(0xA0B0, h.yOrigin());
  EXPECT_EQ(640, h.width());
  EXPECT_EQ(65535, h.height());
  EXPECT_TRUE(h.upperLeftOrigin());
}

// Which headers are read, and which of those are plain: rows that are the
// file's own bytes, read and written as they stand (and merged in place).
TEST(TgaHeader, ReadAndPlainKinds) {
  struct Case { int at; uint8_t value; bool read, plain; int64_t pixelStart; };
  const Case CASES[] = {
      {17, 0x20, true, true, 18},   {17, 0x00, true, true, 18},   // row order
      {17, 0x01, true, true, 18},   {17, 0x10, true, false, 18},  // attributes, right to left
      {17, 0x40, false, false, 18}, {17, 0x80, false, false, 18}, // interleave
      {0, 5, true, true, 23},       {2, 10, true, false, 18},     // id field, run-length
      {16, 32, true, false, 18},    {16, 7, false, false, 18},    // 32 bits; no such size
      {3, 7, true, true, 18},       {7, 8, true, true, 18},       // map fields, no map
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(testing::Message() << t.at << " = " << int(t.value));
    TgaHeader h = TgaHeader::newPictureTemplate();
    h.bytes[t.at] = t.value;
    TgaPixelFormat format;
    std::string why;
    EXPECT_EQ(t.read, readPixelFormat(h, &format, &why));
    EXPECT_EQ(t.read, why.empty());
    if (!t.read) continue;
    EXPECT_EQ(t.plain, format.isPlain());
    EXPECT_EQ(t.pixelStart, format.pixelStart);
  }
}
