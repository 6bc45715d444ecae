/*
 * Turns a header into a description of the stored pixels, then converts pixels by that
 * description. readPixelFormat settles the layout or refuses the header with a reason. A
 * colour-mapped picture also needs its lookup table before convertPixels may run: clearColorMap
 * sizes it for the largest index, and loadColorMapEntries then overwrites the entries the file
 * has. Stored map entries go through convertPixels too, as if they were true-colour pixels.
 */
#include "image/tga_pixel_format.h"

#include <cstring>

#include "image/tga_bgra_split.h"

namespace {

bool refuse(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return false;
}

std::string number(unsigned v) { return std::to_string(v); }

// Pixel bytes of a kind and a pixel size, 0 when the kind cannot hold it.
uint8_t pixelBytesOf(TgaPixelKind kind, uint8_t bits) {
  switch (kind) {
    case TgaPixelKind::trueColor:
      return bits == 15 || bits == 16 ? 2 : bits == 24 ? 3 : bits == 32 ? 4 : 0;
    case TgaPixelKind::grey:
    case TgaPixelKind::colorMapped:
      return bits == 8 ? 1 : bits == 16 ? 2 : 0;
  }
  return 0;
}

const char* kindName(TgaPixelKind kind) {
  switch (kind) {
    case TgaPixelKind::trueColor: return "true-colour";
    case TgaPixelKind::grey: return "grey";
    case TgaPixelKind::colorMapped: return "colour-mapped";
  }
  return "";
}

bool readKind(uint8_t imageType, TgaPixelFormat* f, std::string* why) {
  f->compressed = (imageType & 8) != 0;
  // Only bit 3 is masked off, so type 10 becomes 2, while type 33 stays 33 and is refused instead
  // of passing for type 1.
  switch (imageType & ~8) {
    case 1: f->kind = TgaPixelKind::colorMapped; break;
    case 2: f->kind = TgaPixelKind::trueColor; break;
    case 3: f->kind = TgaPixelKind::grey; break;
    default:
      if (imageType == 0) return refuse(why, "image type 0: the file holds no picture");
      return refuse(why, "image type " + number(imageType) + " is not a TGA kind that is read");
  }
  return true;
}

}  // namespace

// After false, `*f` may be half filled and must not be used. The pixel size is judged by the kind,
// which is why the kind is read first.
bool readPixelFormat(const TgaHeader& h, TgaPixelFormat* f, std::string* why) {
  *f = TgaPixelFormat{};
  if (!readKind(h.imageType(), f, why)) return false;
  if (h.interleave() != 0)
    return refuse(why, "interleaved rows (descriptor bits 6-7: " + number(h.interleave()) + ")");
  if (h.colorMapType() > 1)
    return refuse(why, "colour map type " + number(h.colorMapType()));
  f->pixelBytes = pixelBytesOf(f->kind, h.bitsPerPixel());
  if (f->pixelBytes == 0)
    return refuse(why, number(h.bitsPerPixel()) + " bits a pixel in a " + kindName(f->kind) +
                           " picture");
  const bool mapped = f->kind == TgaPixelKind::colorMapped;
  if (mapped && h.colorMapType() != 1)
    return refuse(why, "a colour-mapped picture without a colour map");
  // A picture that is not colour-mapped may still bring a map. Its entry size is needed all the
  // same, to step over it to the pixels.
  if (h.colorMapType() == 1) {
    const uint8_t bits = h.colorMapDepth();
    f->mapEntryBits = bits;
    f->mapEntryBytes = static_cast<uint8_t>((bits + 7) / 8);
    // Only a map that is used must have entries that can be read.
    if (mapped && bits != 15 && bits != 16 && bits != 24 && bits != 32)
      return refuse(why, "colour map entries of " + number(bits) + " bits");
  }
  f->rightToLeft = (h.descriptor() & 0x10) != 0;
  // The spare byte of a pixel is alpha when the descriptor counts any
  // attribute bits (writers put 4 or 8 there for a full byte). A map's
  // attribute bits describe its indices, so 32-bit entries carry alpha
  // whatever they say (unless every entry's is 0, see mapIsClear).
  const bool spareByte = (f->kind == TgaPixelKind::trueColor && f->pixelBytes == 4) ||
                         (f->kind == TgaPixelKind::grey && f->pixelBytes == 2);
  f->alpha = (spareByte && h.attributeBits() != 0) || (mapped && f->mapEntryBits == 32);
  // The file runs header, ID, map, pixels. With a 10-byte ID and 256 map entries of 3 bytes, the
  // map starts 10 bytes after the header and the pixels 768 bytes after that.
  f->mapStart = TGA_HEADER_SIZE + static_cast<int64_t>(h.idLength());
  f->pixelStart = f->mapStart + (h.colorMapType() == 1 ? f->mapBytes(h) : 0);
  return true;
}

bool mapIsClear(const uint8_t* stored, uint32_t count, const TgaPixelFormat& format) {
  if (format.mapEntryBytes != 4) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (stored[static_cast<size_t>(i) * 4 + 3] != 0) return false;
  return true;
}

void clearColorMap(uint8_t indexBytes, TgaColorMap* map) {
  // convertMapped looks indices up without a check, so the table must cover the highest one: 255
  // for one byte, 65535 for two.
  const size_t entries = indexBytes == 1 ? 256 : 65536;
  map->colors.assign(entries, Pixel{0, 0, 0});
  map->alpha.assign(entries, 255);
}

void loadColorMapEntries(const uint8_t* stored, uint32_t count, uint32_t first,
                         const TgaPixelFormat& format, TgaColorMap* map) {
  // Also keeps the subtraction below from wrapping. With 256 entries and `first` 250, at most 6
  // are taken.
  if (first >= map->colors.size()) return;
  if (count > map->colors.size() - first) count = static_cast<uint32_t>(map->colors.size() - first);
  TgaPixelFormat entries = format;
  entries.kind = TgaPixelKind::trueColor;
  entries.pixelBytes = format.mapEntryBytes;
  entries.alpha = format.alpha;
  for (uint32_t done = 0; done < count;) {
    // convertPixels counts in 16 bits, so 65536 entries go as 65535 and then 1.
    const uint16_t piece = static_cast<uint16_t>(count - done > 0xFFFF ? 0xFFFF : count - done);
    // `*map` is both table and target here, which works because true-colour conversion does not
    // look at the table.
    convertPixels(stored + static_cast<size_t>(done) * entries.pixelBytes, piece, entries, *map,
                  map->colors.data() + first + done,
                  entries.alpha ? map->alpha.data() + first + done : nullptr);
    done += piece;
  }
}

namespace {

void convertTrueColor(const uint8_t* s, uint16_t count, uint8_t bytes, Pixel* out,
                      uint8_t* alpha) {
  switch (bytes) {
    case 2:
      for (uint16_t i = 0; i < count; ++i, s += 2) {
        // Low byte first, then blue in bits 0-4, green in 5-9, red in 10-14: the bytes 00 7C make
        // 0x7C00, pure red, widened to 255.
        const unsigned v = s[0] | s[1] << 8;  // the top bit is no colour
        out[i] = Pixel{widenFiveBits(v & 31), widenFiveBits(v >> 5 & 31),
                       widenFiveBits(v >> 10 & 31)};
      }
      break;
    case 3:
      // Relies on a Pixel being three bytes in the stored order: blue, green, red.
      std::memcpy(out, s, count * sizeof(Pixel));
      break;
    case 4:
#if PAVOLA_X86_VECTORS
      if (hasAvx512vbmi()) {
        // The vector code returns how many pixels it did; the pointers and the count move on by
        // that, and the loop below does the rest.
        const uint16_t done = splitBgraAvx512(s, count, out, alpha);
        s += 4 * done;
        out += done;
        if (alpha != nullptr) alpha += done;
        count = static_cast<uint16_t>(count - done);
      }
#endif
      for (uint16_t i = 0; i < count; ++i, s += 4) {
        out[i] = Pixel{s[0], s[1], s[2]};
        if (alpha != nullptr) alpha[i] = s[3];
      }
      break;
  }
}

void convertGrey(const uint8_t* s, uint16_t count, uint8_t bytes, Pixel* out, uint8_t* alpha) {
  for (uint16_t i = 0; i < count; ++i, s += bytes) {
    out[i] = Pixel{s[0], s[0], s[0]};
    if (bytes == 2 && alpha != nullptr) alpha[i] = s[1];
  }
}

void convertMapped(const uint8_t* s, uint16_t count, uint8_t bytes, const TgaColorMap& map,
                   Pixel* out, uint8_t* alpha) {
  for (uint16_t i = 0; i < count; ++i, s += bytes) {
    const unsigned index = bytes == 1 ? s[0] : static_cast<unsigned>(s[0] | s[1] << 8);
    out[i] = map.colors[index];
    if (alpha != nullptr) alpha[i] = map.alpha[index];
  }
}

}  // namespace

void convertPixels(const uint8_t* stored, uint16_t count, const TgaPixelFormat& format,
                   const TgaColorMap& map, Pixel* out, uint8_t* alpha) {
  // The converters test only the pointer, so a 32-bit pixel whose format denies alpha would
  // otherwise have its spare byte written out as opacity.
  if (!format.alpha) alpha = nullptr;
  switch (format.kind) {
    case TgaPixelKind::trueColor:
      convertTrueColor(stored, count, format.pixelBytes, out, alpha);
      break;
    case TgaPixelKind::grey:
      convertGrey(stored, count, format.pixelBytes, out, alpha);
      break;
    case TgaPixelKind::colorMapped:
      convertMapped(stored, count, format.pixelBytes, map, out, alpha);
      break;
  }
}
