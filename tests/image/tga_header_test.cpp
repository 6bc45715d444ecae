#include "image/tga_header.h"

#include <gtest/gtest.h>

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

TEST(TgaHeader, SupportedKind) {
  struct Case { int at; uint8_t value; bool supported; };
  const Case CASES[] = {
      {17, 0x20, true},  {17, 0x00, true},  {17, 0x01, false},  // attribute bits
      {17, 0x10, false}, {17, 0x40, false}, {17, 0x80, false},  // reserved, interleave
      {0, 1, false},     {1, 1, false},     {2, 10, false},     // id, colour map, RLE
      {16, 32, false},   {3, 7, true},      {7, 8, true},       // depth; map fields unread
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(testing::Message() << t.at << " = " << int(t.value));
    TgaHeader h = TgaHeader::newPictureTemplate();
    h.bytes[t.at] = t.value;
    EXPECT_EQ(t.supported, isSupportedHeader(h));
  }
}
