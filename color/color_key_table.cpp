// Key lookup and blend. Stored values are doubles; the sums and products in
// between are taken as long double (64-bit significand) and rounded only
// where a value is stored, so every result is bit-exact.
#include "color/color_key_table.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "color/extended_truncate.h"
#include "color/key_blend.h"
#include "color/key_block_scan.h"
#include "base/fatal_error.h"

ColorKeyTable colorKeys;

namespace {

constexpr uint32_t MAX_SQUARED_DISTANCE = 3 * 255 * 255;

void releaseColorKeys() { colorKeys.release(); }

uint32_t packed(Pixel p) {
  return p.blue | static_cast<uint32_t>(p.green) << 8 | static_cast<uint32_t>(p.red) << 16;
}

int32_t channel(uint32_t color, int shift) { return (color >> shift) & 0xff; }

uint32_t squaredDistance(uint32_t a, uint32_t b) {
  const int32_t blue = channel(a, 0) - channel(b, 0);
  const int32_t green = channel(a, 8) - channel(b, 8);
  const int32_t red = channel(a, 16) - channel(b, 16);
  return static_cast<uint32_t>(blue * blue + green * green + red * red);
}

// The rounded square root never decreases as the integer grows, so the
// sums whose root lies below the diffuse are exactly those below this.
uint32_t reachOf(double diffuse) {
  if (!(diffuse > 0.0)) return 0;
  if (diffuse > std::sqrt(static_cast<double>(MAX_SQUARED_DISTANCE))) {
    return MAX_SQUARED_DISTANCE + 1;
  }
  uint32_t sum = static_cast<uint32_t>(diffuse * diffuse);
  while (sum > 0 && std::sqrt(static_cast<double>(sum - 1)) >= diffuse) --sum;
  while (sum <= MAX_SQUARED_DISTANCE && std::sqrt(static_cast<double>(sum)) < diffuse) {
    ++sum;
  }
  return sum;
}

// Both products are exact in long double; their sum is rounded once.
inline uint8_t mixChannel(uint8_t in, uint8_t out, long double weight,
                          long double transparency) {
  return static_cast<uint8_t>(truncateNonNegative(in * weight + out * transparency));
}

// The weight of the input, 1 - a, is stored as a double.
inline long double weightOf(double transparency) {
  return static_cast<double>(1.0L - transparency);
}

inline void mixPixel(const Pixel& in, Pixel& out, long double w, long double a) {
  out.red = mixChannel(in.red, out.red, w, a);
  out.green = mixChannel(in.green, out.green, w, a);
  out.blue = mixChannel(in.blue, out.blue, w, a);
}

}  // namespace

constexpr uint16_t BLOCK_PIXELS = KEY_BLOCK_PIXELS;
// Room for the fade tables: a diffuse of 40 takes 1600 entries.
constexpr uint32_t FADE_POOL_SIZE = 1 << 16;

struct ColorKeyTable::Storage {
  struct TransparentKey {
    uint32_t color;  // packed blue, green << 8, red << 16
    // The smallest squared distance whose root is not below the diffuse
    // (0 for diffuse 0.0): keys that miss need no square root.
    uint32_t reach;
    double transparency;
    double diffuse;
    // fadeAt for every sum below the reach, while the pool has room.
    const double* fade;
  };

  // The transparency at a squared distance below the reach.
  static double fadeAt(const TransparentKey& key, uint32_t sum) {
    const double dist = std::sqrt(static_cast<double>(sum));
    const long double p = key.transparency;
    return static_cast<double>(p - p * dist / key.diffuse);
  }
  struct OpaqueKey {
    double transparency;
    double diffuse;
    Pixel color;
  };
  ColorKey keys[MAX_COLOR_KEYS];
  TransparentKey transparent[MAX_COLOR_KEYS];
  OpaqueKey opaque[MAX_COLOR_KEYS];
  uint16_t transparentCount = 0;
  uint16_t opaqueCount = 0;

  // Each transparent key's colour repeated over 16 pixels (48 bytes), and
  // how far a channel may lie from it for the pixel to be in reach: a
  // pixel in reach has every channel's square below the reach.
  KeyBlockPattern pattern[MAX_COLOR_KEYS];
  uint8_t tolerance[MAX_COLOR_KEYS];
  // The fading keys' tables, in the order the keys came, and the weights
  // 1 - a of their entries beside them; untouched pages cost no memory.
  double fadePool[FADE_POOL_SIZE];
  double fadeWeightPool[FADE_POOL_SIZE];
  uint32_t fadeUsed = 0;
  // The transparent keys as the vector blend reads them, and whether each
  // fading one has its tables (the pool had room).
  VectorKey vectorKeys[MAX_COLOR_KEYS];
  bool vectorKeysFit = true;

  uint16_t firstBlockNear(const Pixel* input, uint16_t from, uint16_t width) const;
  uint16_t keepKeyPixels(const Pixel* input, Pixel* output, uint16_t at,
                         uint16_t copyFrom) const;
  bool keepsOutputWhole(const Pixel* block) const;
  uint16_t passDecidedBlocks(const Pixel* input, Pixel* output, uint16_t at, uint16_t width,
                             bool keepOnly, uint16_t& copyFrom) const;

  // Both passes for one pixel, starting from the global transparency.
  double transparencyFor(double a, Pixel& pixel) const {
    // Transparent keys match on colour; the first one that matches decides.
    const uint32_t color = packed(pixel);
    for (const TransparentKey* key = transparent; key != transparent + transparentCount; ++key) {
      if (key->color == color) {
        a = key->transparency;
        break;
      }
      if (key->reach == 0) continue;
      const uint32_t sum = squaredDistance(key->color, color);
      if (sum < key->reach) {
        a = key->fade != nullptr ? key->fade[sum] : fadeAt(*key, sum);
        break;
      }
    }
    // Opaque keys match on the transparency found, never on colour.
    for (const OpaqueKey* key = opaque; key != opaque + opaqueCount; ++key) {
      const long double v = std::fabs(static_cast<long double>(a) - key->transparency);
      if (v <= key->diffuse) {
        pixel = key->color;
        a = key->diffuse != 0.0 ? static_cast<double>(v / key->diffuse) : 0.0;
        break;
      }
    }
    return a;
  }
};

// The first block from `from` on whose pixels may match a transparent key
// (where not, each lies, in some channel, beyond the key's tolerance).
uint16_t ColorKeyTable::Storage::firstBlockNear(const Pixel* input, uint16_t from,
                                                uint16_t width) const {
  return ::firstBlockNear(input, from, width, pattern, tolerance, transparentCount);
}

// Whether all 16 pixels from `block` have the first key's colour and that
// key leaves the output as it is (transparency 1.0): the first key decides
// every one of them.
bool ColorKeyTable::Storage::keepsOutputWhole(const Pixel* block) const {
  if (transparentCount == 0 || transparent[0].transparency != 1.0) return false;
  return pixelsEqualTo(block, pattern[0]) == ALL_PIXELS_MASK;
}

ColorKeyTable::ColorKeyTable() {
  if (this == &colorKeys) std::atexit(releaseColorKeys);
}

void ColorKeyTable::addKey(Pixel color, double transparency, double diffuse, bool opaque) {
  if (storage == nullptr) {
    storage = new (std::nothrow) Storage;
    if (storage == nullptr) fatalError("Not enough memory for the color keys");
    keys = storage->keys;
    lastIndex = -1;
  }
  if (lastIndex >= MAX_COLOR_KEYS) return;
  ++lastIndex;
  if (lastIndex == MAX_COLOR_KEYS) {
    std::printf("ABORT : More then %d tranparent/opaque colors defined !!\n", MAX_COLOR_KEYS);
    return;
  }
  keys[lastIndex] = ColorKey{color, static_cast<uint8_t>(opaque ? 1 : 0), transparency, diffuse};
  if (opaque) {
    storage->opaque[storage->opaqueCount++] = {transparency, diffuse, color};
  } else {
    const uint32_t reach = reachOf(diffuse);
    fillKeyBlockPattern(storage->pattern[storage->transparentCount], color);
    uint32_t tolerance = 0;
    while (tolerance < 255 && (tolerance + 1) * (tolerance + 1) < reach) ++tolerance;
    storage->tolerance[storage->transparentCount] = static_cast<uint8_t>(tolerance);
    Storage::TransparentKey& key = storage->transparent[storage->transparentCount++];
    key = {packed(color), reach, transparency, diffuse, nullptr};
    VectorKey& vector = storage->vectorKeys[storage->transparentCount - 1];
    vector = {color.blue, color.green, color.red, reach, transparency,
              static_cast<double>(weightOf(transparency)),
              nullptr, nullptr};
    if (reach != 0 && reach <= FADE_POOL_SIZE - storage->fadeUsed) {
      double* table = storage->fadePool + storage->fadeUsed;
      double* weights = storage->fadeWeightPool + storage->fadeUsed;
      for (uint32_t sum = 1; sum < reach; ++sum) {
        table[sum] = Storage::fadeAt(key, sum);
        weights[sum] = static_cast<double>(weightOf(table[sum]));
      }
      key.fade = table;
      vector.fade = table;
      vector.fadeWeight = weights;
      storage->fadeUsed += reach;
    } else if (reach != 0) {
      storage->vectorKeysFit = false;
    }
  }
  std::printf(opaque ? "Add opaque color     : rgb %03d,%03d,%03d %f (diffuse %f)\n"
                     : "Add transparent color: rgb %03d,%03d,%03d %f (diffuse %f)\n",
              color.red, color.green, color.blue, transparency, diffuse);
}

double ColorKeyTable::transparencyFor(Pixel& pixel) const {
  if (storage == nullptr) return globalTransparency;
  return storage->transparencyFor(globalTransparency, pixel);
}

bool ColorKeyTable::mixes() const {
  if (globalTransparency != 0.0) return true;
  for (int16_t i = 0; i <= lastIndex && i < MAX_COLOR_KEYS; ++i) {
    const ColorKey& key = keys[i];
    if (key.opaque || key.diffuse != 0.0 || (key.transparency != 0.0 && key.transparency != 1.0))
      return true;
  }
  return false;
}

void ColorKeyTable::release() {
  if (storage == nullptr) return;
  delete storage;
  storage = nullptr;
  keys = nullptr;
  lastIndex = -1;
}

// The block at `at` under a single exact key of transparency 1.0: the
// pixels of the key's colour keep their output, the others are copied
// (those before `at` from `copyFrom` on too). Returns where the copy still
// to be made starts.
uint16_t ColorKeyTable::Storage::keepKeyPixels(const Pixel* input, Pixel* output, uint16_t at,
                                               uint16_t copyFrom) const {
  uint64_t kept = pixelsEqualTo(input + at, pattern[0]);
  if (kept == ALL_PIXELS_MASK) {  // the block keeps its output whole
    std::memcpy(output + copyFrom, input + copyFrom, (at - copyFrom) * sizeof(Pixel));
    return static_cast<uint16_t>(at + KEY_BLOCK_PIXELS);
  }
  for (; kept != 0; kept &= kept - 1) {
    const uint16_t pixel = static_cast<uint16_t>(at + lowestPixel(kept));
    std::memcpy(output + copyFrom, input + copyFrom, (pixel - copyFrom) * sizeof(Pixel));
    copyFrom = static_cast<uint16_t>(pixel + 1);
  }
  return copyFrom;
}

// From the block start `at` on, the blocks the keys decide whole: those
// with no pixel near a transparent key come out opaque (copied with the
// copy pending from `copyFrom` on), those the first key keeps keep their
// output, and under `keepOnly` every block is decided. Returns the first pixel to be
// blended one by one: the start of a block that is not decided whole, the
// first without a whole block after it, or `width`.
uint16_t ColorKeyTable::Storage::passDecidedBlocks(const Pixel* input, Pixel* output, uint16_t at,
                                                   uint16_t width, bool keepOnly,
                                                   uint16_t& copyFrom) const {
  while (width - at >= BLOCK_PIXELS) {
    at = firstBlockNear(input, at, width);
    if (width - at < BLOCK_PIXELS) break;
    if (keepOnly) {
      copyFrom = keepKeyPixels(input, output, at, copyFrom);
    } else if (keepsOutputWhole(input + at)) {
      std::memcpy(output + copyFrom, input + copyFrom, (at - copyFrom) * sizeof(Pixel));
      copyFrom = static_cast<uint16_t>(at + BLOCK_PIXELS);  // the output stays
    } else {
      break;
    }
    at = static_cast<uint16_t>(at + BLOCK_PIXELS);
  }
  return at;
}

namespace {

// Only the global transparency: one value for the whole segment.
void blendGlobally(const Pixel* input, Pixel* output, uint16_t width, double global) {
  if (global == 0.0) {
    std::memcpy(output, input, width * sizeof(Pixel));
  } else if (global != 1.0) {
    const long double w = weightOf(global);
    for (uint16_t i = 0; i < width; ++i) mixPixel(input[i], output[i], w, global);
  }
}

}  // namespace

void blendSegment(Pixel* input, Pixel* output, uint16_t width) {
  const double global = colorKeys.globalTransparency;
  if (colorKeys.storage == nullptr) return blendGlobally(input, output, width, global);
  const ColorKeyTable::Storage& keys = *colorKeys.storage;
  // Without global transparency or opaque keys, a block of pixels none of
  // which lies near a transparent key comes out opaque whole, and one that
  // the first key keeps whole is passed over.
  const bool skipBlocks = global == 0.0 && keys.opaqueCount == 0;
  // One exact key that keeps the output: its pixels keep it, all others
  // are copied, a block at a time.
  const bool keepOnly = skipBlocks && keys.transparentCount == 1 &&
                        keys.transparent[0].reach == 0 && keys.transparent[0].transparency == 1.0;
#if PAVOLA_X86_VECTORS
  if (keepOnly && hasAvx512bw()) return copyUnlessKeyColorAvx512(input, output, width, keys.pattern[0]);
  // Blocks the keys do not decide whole are blended 16 pixels at a time.
  const bool vectorBlocks = skipBlocks && keys.vectorKeysFit && hasAvx512vbmi();
#endif
  // Pixels that come out opaque are copied a copyFrom at a time, from `copyFrom` on.
  uint16_t copyFrom = 0;
  uint16_t i = 0;
  while (i < width) {
    if (skipBlocks && i % BLOCK_PIXELS == 0) {
      i = keys.passDecidedBlocks(input, output, i, width, keepOnly, copyFrom);
      if (i == width) break;
#if PAVOLA_X86_VECTORS
      if (vectorBlocks && i % BLOCK_PIXELS == 0 && width - i >= BLOCK_PIXELS) {
        std::memcpy(output + copyFrom, input + copyFrom, (i - copyFrom) * sizeof(Pixel));
        uint16_t left = blendKeyBlockAvx512(input + i, output + i, keys.vectorKeys,
                                            keys.transparentCount);
        for (; left != 0; left &= static_cast<uint16_t>(left - 1)) {
          const uint16_t p = static_cast<uint16_t>(i + __builtin_ctz(left));
          const double a = keys.transparencyFor(global, input[p]);
          mixPixel(input[p], output[p], weightOf(a), a);
        }
        i = static_cast<uint16_t>(i + BLOCK_PIXELS);
        copyFrom = i;
        continue;
      }
#endif
    }
    const double a = keys.transparencyFor(global, input[i]);
    if (a != 0.0) {
      // Pixels that mix follow each other: most have no copy pending.
      if (i != copyFrom)
        std::memcpy(output + copyFrom, input + copyFrom, (i - copyFrom) * sizeof(Pixel));
      copyFrom = static_cast<uint16_t>(i + 1);
      if (a != 1.0) mixPixel(input[i], output[i], weightOf(a), a);  // 1.0 keeps the output
    }
    ++i;
  }
  std::memcpy(output + copyFrom, input + copyFrom, (width - copyFrom) * sizeof(Pixel));
}

namespace {

// The transparency of a pixel of opacity `alpha` whose keys gave it `a`.
inline double transparencyWithAlpha(double a, uint8_t alpha) {
  const double kept = 1.0 - a;
  const double covered = kept * alpha;
  const double share = covered / 255.0;
  return 1.0 - share;
}

// in + out * a, truncated; colours beyond their alpha stop at 255.
inline uint8_t addChannel(uint8_t in, uint8_t out, long double a) {
  const int32_t v = truncateNonNegative(in + out * a);
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

}  // namespace

namespace {

// The transparency for each opacity byte under one keyed transparency:
// without keys every pixel has the global one, so a segment looks its
// pixels up instead of working each out. Kept per thread, for the value
// last asked.
class AlphaTransparencies {
 public:
  // The transparencies, and their weights 1 - a at weights().
  const double* under(double keyed) {
    if (!built || keyed != builtFor) {
      for (int alpha = 0; alpha < 256; ++alpha) {
        values[alpha] =
            alpha == 255 ? keyed : transparencyWithAlpha(keyed, static_cast<uint8_t>(alpha));
        weightValues[alpha] = static_cast<double>(weightOf(values[alpha]));
      }
      built = true;
      builtFor = keyed;
      simple = true;
      for (int alpha = 0; alpha < 256 && simple; ++alpha) {
        const double a = 1.0 - alpha / 255.0;
        simple = std::memcmp(&a, &values[alpha], sizeof a) == 0;
        const double w = 1.0 - a;
        simple = simple && std::memcmp(&w, &weightValues[alpha], sizeof w) == 0;
      }
    }
    return values;
  }
  const double* weights() const { return weightValues; }
  // Whether every entry is 1 - alpha / 255 and its weight 1 - a, both in
  // doubles, as without a global transparency: checked entry by entry.
  bool workedOut() const { return simple; }

 private:
  bool built = false;
  double builtFor = 0.0;
  bool simple = false;
  double values[256];
  double weightValues[256];
};

thread_local AlphaTransparencies alphaTransparencies;

}  // namespace

void blendAlphaSegment(Pixel* input, Pixel* output, const uint8_t* alpha, uint16_t width,
                       bool premultiplied) {
  const double* unkeyed =
      colorKeys.lastIndex < 0 ? alphaTransparencies.under(colorKeys.globalTransparency) : nullptr;
  uint16_t i = 0;
#if PAVOLA_X86_VECTORS
  // Straight colours under one keyed transparency: 16 pixels at a time.
  if (unkeyed != nullptr && !premultiplied && hasAvx512vbmi()) {
    const double* weights = alphaTransparencies.weights();
    for (; width - i >= 16; i = static_cast<uint16_t>(i + 16)) {
      uint16_t left = alphaTransparencies.workedOut()
                          ? blendAlphaBlockWholeAvx512(input + i, output + i, alpha + i)
                          : blendAlphaBlockAvx512(input + i, output + i, alpha + i, unkeyed,
                                                  weights);
      for (; left != 0; left &= static_cast<uint16_t>(left - 1)) {
        const uint16_t p = static_cast<uint16_t>(i + __builtin_ctz(left));
        mixPixel(input[p], output[p], weights[alpha[p]], unkeyed[alpha[p]]);
      }
    }
  }
#endif
  for (; i < width; ++i) {
    double a;
    if (unkeyed != nullptr) {
      a = unkeyed[alpha[i]];
    } else {
      const double keyed = colorKeys.transparencyFor(input[i]);
      a = alpha[i] == 255 ? keyed : transparencyWithAlpha(keyed, alpha[i]);
    }
    const Pixel& in = input[i];
    Pixel& out = output[i];
    if (a == 0.0) {
      out = in;
    } else if (alpha[i] != 255 && premultiplied) {
      out = Pixel{addChannel(in.blue, out.blue, a), addChannel(in.green, out.green, a),
                  addChannel(in.red, out.red, a)};
    } else if (a != 1.0) {  // 1.0 keeps the output
      mixPixel(in, out, weightOf(a), a);
    }
  }
}
