#include "image/tga_header.h"

TgaHeader TgaHeader::newPictureTemplate() {
  TgaHeader h{};
  h.bytes[2] = 2;
  h.bytes[16] = 24;
  h.bytes[17] = UPPER_LEFT_ORIGIN_BIT;
  return h;
}

bool isSupportedHeader(const TgaHeader& h) {
  return h.idLength() == 0 && h.colorMapType() == 0 && h.imageType() == 2 &&
         h.bitsPerPixel() == 24 && (h.descriptor() & 0xDF) == 0;
}
