/*
 * Builds a new picture's header from zeros, width and height included.
 */
#include "image/tga_header.h"

TgaHeader TgaHeader::newPictureTemplate() {
  TgaHeader h{};
  h.bytes[2] = 2;
  h.bytes[16] = 24;
  h.bytes[17] = UPPER_LEFT_ORIGIN_BIT;
  return h;
}
