// Key lookup and blend. Stored values are doubles; the sums and products in
// between are taken as long double (64-bit significand) and rounded only
// where a value is stored, so every result is bit-exact.
#include "color/color_key_table.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "driver/fatal_error.h"

ColorKeyTable colorKeys;

namespace {

constexpr uint32_t MAX_SQUARED_DISTANCE = 3 * 255 * 255;

void releaseColorKeys() { colorKeys.release(); }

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

uint32_t squaredDistance(Pixel a, Pixel b) {
  const int32_t blue = a.blue - b.blue;
  const int32_t green = a.green - b.green;
  const int32_t red = a.red - b.red;
  return static_cast<uint32_t>(blue * blue + green * green + red * red);
}

// trunc(in * w + out * a): both products are exact in long double, the sum
// is rounded once to 64 bits before it is cut.
inline uint8_t mixChannel(uint8_t in, uint8_t out, long double weight,
                          long double transparency) {
  return static_cast<uint8_t>(static_cast<int32_t>(in * weight + out * transparency));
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

ColorKeyTable::ColorKeyTable() {
  if (this == &colorKeys) std::atexit(releaseColorKeys);
}

void ColorKeyTable::addKey(Pixel color, double transparency, double diffuse, bool opaque) {
  if (keys == nullptr) {
    keys = new (std::nothrow) ColorKey[MAX_COLOR_KEYS];
    if (keys == nullptr) fatalError("Not enough memory for the color keys");
    lastIndex = -1;
  }
  if (lastIndex >= MAX_COLOR_KEYS) return;
  ++lastIndex;
  if (lastIndex == MAX_COLOR_KEYS) {
    std::printf("ABORT : More then %d tranparent/opaque colors defined !!\n", MAX_COLOR_KEYS);
    return;
  }
  const uint8_t index = static_cast<uint8_t>(lastIndex);
  keys[index] = ColorKey{color, static_cast<uint8_t>(opaque ? 1 : 0), transparency, diffuse};
  if (opaque) {
    opaqueOrder[opaqueCount++] = index;
  } else {
    transparentOrder[transparentCount++] = index;
    reach[index] = reachOf(diffuse);
  }
  std::printf(opaque ? "Add opaque color     : rgb %03d,%03d,%03d %f (diffuse %f)\n"
                     : "Add transparent color: rgb %03d,%03d,%03d %f (diffuse %f)\n",
              color.red, color.green, color.blue, transparency, diffuse);
}

double ColorKeyTable::transparencyFor(Pixel& pixel) const {
  double a = globalTransparency;
  // Transparent keys match on colour; the first one that matches decides.
  for (uint16_t n = 0; n < transparentCount; ++n) {
    const uint8_t index = transparentOrder[n];
    const ColorKey& key = keys[index];
    if (key.color == pixel) {
      a = key.transparency;
      break;
    }
    if (reach[index] == 0) continue;
    const uint32_t sum = squaredDistance(key.color, pixel);
    if (sum < reach[index]) {
      const double dist = std::sqrt(static_cast<double>(sum));
      const long double p = key.transparency;
      a = static_cast<double>(p - p * dist / key.diffuse);
      break;
    }
  }
  // Opaque keys match on the transparency found, never on colour.
  for (uint16_t n = 0; n < opaqueCount; ++n) {
    const ColorKey& key = keys[opaqueOrder[n]];
    const long double v = std::fabs(static_cast<long double>(a) - key.transparency);
    if (v <= key.diffuse) {
      pixel = key.color;
      a = key.diffuse != 0.0 ? static_cast<double>(v / key.diffuse) : 0.0;
      break;
    }
  }
  return a;
}

void ColorKeyTable::release() {
  if (keys == nullptr) return;
  delete[] keys;
  keys = nullptr;
  lastIndex = -1;
  transparentCount = 0;
  opaqueCount = 0;
}

void blendSegment(Pixel* input, Pixel* output, uint16_t width) {
  const ColorKeyTable& table = colorKeys;
  if (table.keys == nullptr || table.lastIndex < 0) {
    // Only the global transparency: one value for the whole segment.
    const double a = table.globalTransparency;
    if (a == 0.0) {
      std::memcpy(output, input, width * sizeof(Pixel));
    } else if (a != 1.0) {
      const long double w = weightOf(a);
      for (uint16_t i = 0; i < width; ++i) mixPixel(input[i], output[i], w, a);
    }
    return;
  }
  for (uint16_t i = 0; i < width; ++i) {
    const double a = table.transparencyFor(input[i]);
    if (a == 0.0) {
      output[i] = input[i];
    } else if (a != 1.0) {  // at 1.0 the mix gives the output back exactly
      mixPixel(input[i], output[i], weightOf(a), a);
    }
  }
}
