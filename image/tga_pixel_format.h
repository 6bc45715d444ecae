// How a TGA file stores its pixels, as its header tells: the kind (true
// colour, grey, colour-mapped), run-length packets or not, the bytes of a
// pixel and of a map entry, where the map and the pixels start, and the
// conversion of stored pixels to the blue, green, red of a Pixel.
#ifndef PAVOLA_IMAGE_TGA_PIXEL_FORMAT_H_
#define PAVOLA_IMAGE_TGA_PIXEL_FORMAT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "image/pixel.h"
#include "image/tga_header.h"

enum class TgaPixelKind : uint8_t { trueColor, grey, colorMapped };

struct TgaPixelFormat {
  TgaPixelKind kind = TgaPixelKind::trueColor;
  bool compressed = false;    // run-length packets (types 9, 10, 11)
  uint8_t pixelBytes = 3;     // bytes of one stored pixel (or map index)
  uint8_t mapEntryBytes = 0;  // bytes of one map entry; 0 without a map
  uint8_t mapEntryBits = 0;
  bool alpha = false;         // the pixels (or map entries) carry opacity
  bool premultiplied = false; // colours already multiplied by their alpha
  bool rightToLeft = false;   // descriptor bit 4
  int64_t mapStart = TGA_HEADER_SIZE;    // file offset of the colour map
  int64_t pixelStart = TGA_HEADER_SIZE;  // of the first pixel or packet

  // Uncompressed 24-bit true colour stored left to right: rows are the
  // file's bytes, read and written as they stand.
  bool isPlain() const {
    return !compressed && kind == TgaPixelKind::trueColor && pixelBytes == 3 && !rightToLeft;
  }
  // The bytes of the whole map.
  int64_t mapBytes(const TgaHeader& h) const {
    return static_cast<int64_t>(mapEntryBytes) * h.colorMapLength();
  }
};

// The format of a header's pixels. False when they cannot be read, with
// `why` saying what the header holds that stands in the way.
bool readPixelFormat(const TgaHeader& h, TgaPixelFormat* format, std::string* why);

// A colour map as looked up: one entry for every index the pixels can
// hold (256 or 65536), opaque black where the file's map has none.
struct TgaColorMap {
  std::vector<Pixel> colors;
  std::vector<uint8_t> alpha;
};

// Whether the `count` stored map entries at `stored` all have alpha 0: a
// writer that leaves the byte empty means an opaque map. False for
// entries without alpha.
bool mapIsClear(const uint8_t* stored, uint32_t count, const TgaPixelFormat& format);
// Black entries for every index of `indexBytes`-byte pixels.
void clearColorMap(uint8_t indexBytes, TgaColorMap* map);
// Converts `count` stored map entries at `stored`, in `format`'s entry
// size, into the entries from index `first` on (those past the last index
// are dropped).
void loadColorMapEntries(const uint8_t* stored, uint32_t count, uint32_t first,
                         const TgaPixelFormat& format, TgaColorMap* map);

// Converts `count` stored pixels at `stored` into `out`, and their opacity
// into `alpha` (when not null) where the format carries it; where it does
// not, `alpha` is left as it is.
void convertPixels(const uint8_t* stored, uint16_t count, const TgaPixelFormat& format,
                   const TgaColorMap& map, Pixel* out, uint8_t* alpha);

// A 5-bit channel widened to 8 bits: floor(v * 255 / 31).
inline uint8_t widenFiveBits(unsigned v) { return static_cast<uint8_t>(v * 255u / 31u); }

#endif  // PAVOLA_IMAGE_TGA_PIXEL_FORMAT_H_
