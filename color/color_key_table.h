// ColorKeyTable: the transparent and opaque key colours and the global
// transparency that decide how much of each input pixel covers the output.
// Transparency 0.0 lets the input replace the output, 1.0 keeps the output.
#ifndef PAVOLA_COLOR_COLOR_KEY_TABLE_H_
#define PAVOLA_COLOR_COLOR_KEY_TABLE_H_

#include <cstdint>

#include "image/pixel.h"

constexpr int MAX_COLOR_KEYS = 256;

struct ColorKey {
  Pixel color;
  uint8_t opaque;
  double transparency;
  double diffuse;
};

class ColorKeyTable {
 public:
  // The global instance also registers its release to run at exit.
  ColorKeyTable();
  ColorKeyTable(const ColorKeyTable&) = delete;
  ColorKeyTable& operator=(const ColorKeyTable&) = delete;

  // Appends one key and prints its line; the 257th key prints the ABORT
  // line, it and every later key are dropped.
  void addKey(Pixel color, double transparency, double diffuse, bool opaque);
  void setGlobalTransparency(double value) { globalTransparency = value; }
  // The pixel's transparency; an opaque key may repaint the pixel.
  double transparencyFor(Pixel& pixel) const;
  // Whether the blend may mix pixels (a global transparency, a fading or
  // opaque key, a transparency between 0.0 and 1.0), not only choose
  // between the input and the output.
  bool mixes() const;
  void release();

  int16_t lastIndex = -1;
  ColorKey* keys = nullptr;
  double globalTransparency = 0.0;

 private:
  friend void blendSegment(Pixel* input, Pixel* output, uint16_t width);
  // One block for the 256 keys and the per-pass copies that the lookup
  // walks; `keys` points into it.
  struct Storage;
  Storage* storage = nullptr;
};

extern ColorKeyTable colorKeys;

// The keyed blend of one segment pair, on colorKeys. May repaint input
// pixels that an opaque key catches.
void blendSegment(Pixel* input, Pixel* output, uint16_t width);

// The keyed blend of input pixels that carry an opacity (`alpha`, 0 to
// 255): the transparency a the keys give a pixel becomes
// 1 - (1 - a) * alpha / 255, each step rounded to a double, and an opaque
// pixel blends exactly as blendSegment blends it. Pre-multiplied colours
// are the input's share already: channel = in + out * transparency.
void blendAlphaSegment(Pixel* input, Pixel* output, const uint8_t* alpha, uint16_t width,
                       bool premultiplied);

#endif  // PAVOLA_COLOR_COLOR_KEY_TABLE_H_
