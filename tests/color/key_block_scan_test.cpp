#include "color/key_block_scan.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "tests/color/pixel_text.h"

namespace {

struct Block {
  Pixel pixels[KEY_BLOCK_PIXELS];
};

// A block of the key's colour with some pixels moved off it by `step` in
// one channel each.
Block blockAround(Pixel key, uint32_t moved, int step) {
  Block b;
  for (uint16_t i = 0; i < KEY_BLOCK_PIXELS; ++i) {
    b.pixels[i] = key;
    if ((moved >> i & 1) == 0) continue;
    uint8_t* channel = i % 3 == 0 ? &b.pixels[i].blue : i % 3 == 1 ? &b.pixels[i].green
                                                                   : &b.pixels[i].red;
    *channel = static_cast<uint8_t>(*channel + step);
  }
  return b;
}

TEST(KeyBlockScan, EqualPixelsAndNearPixels) {
  KeyBlockPattern pattern;
  const Pixel key = rgb(10, 200, 0);
  fillKeyBlockPattern(pattern, key);
  const uint8_t tolerance = 3;
  struct Case { uint32_t moved; int step; uint64_t equal; bool near; };
  const Case CASES[] = {
      {0x0000, 1, ALL_PIXELS_MASK, true},
      {0xFFFF, 3, 0, true},            // every pixel at the tolerance
      {0xFFFF, 4, 0, false},           // every pixel just beyond it
      {0xFFFF, -4, 0, false},
      {0x7FFF, 100, uint64_t{1} << 45, true},  // only the last pixel is the key
      {0xFFFE, 128, 1, true},          // only the first
      {0xFFFF, 255, 0, true},          // adding 255 to a byte takes 1 from it
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(testing::Message() << std::hex << t.moved << ' ' << std::dec << t.step);
    const Block b = blockAround(key, t.moved, t.step);
    EXPECT_EQ(t.equal, pixelsEqualTo(b.pixels, pattern));
    EXPECT_EQ(t.equal, pixelsEqualToPlain(b.pixels, pattern));
    EXPECT_EQ(t.near, anyPixelNear(b.pixels, &pattern, &tolerance, 1));
    EXPECT_EQ(t.near, anyPixelNearPlain(b.pixels, &pattern, &tolerance, 1));
  }
}

// The block tests of one version, and whether this processor runs it.
struct Version {
  const char* name;
  bool (*anyPixelNear)(const Pixel*, const KeyBlockPattern*, const uint8_t*, uint16_t);
  uint64_t (*pixelsEqualTo)(const Pixel*, const KeyBlockPattern&);
  uint16_t (*firstBlockNear)(const Pixel*, uint16_t, uint16_t, const KeyBlockPattern*,
                             const uint8_t*, uint16_t);
  bool runs;
};

const Version FAST_VERSIONS[] = {
#if PAVOLA_X86_VECTORS
    {"SSE2", anyPixelNearSse2, pixelsEqualToSse2, firstBlockNearSse2, true},
    {"AVX2", anyPixelNearAvx2, pixelsEqualToAvx2, firstBlockNearAvx2, hasAvx2()},
    {"AVX-512", anyPixelNearAvx2, pixelsEqualToAvx2, firstBlockNearAvx512, hasAvx512bw()},
#endif
    {"chosen", anyPixelNear, pixelsEqualTo, firstBlockNear, true},
};

// Each version a test of its own, skipped with the reason where the
// processor lacks its instructions.
class KeyBlockVersions : public testing::TestWithParam<Version> {
 protected:
  void SetUp() override {
    if (!GetParam().runs) GTEST_SKIP() << GetParam().name << " is not on this processor";
  }
};

// Shown by name in the tests' list.
void PrintTo(const Version& version, std::ostream* out) { *out << version.name; }

std::string versionName(const testing::TestParamInfo<Version>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
}

// Blocks close to a few keys, so that every outcome comes up often.
TEST_P(KeyBlockVersions, AgreeWithThePlainOne) {
  const Version& version = GetParam();
  std::mt19937 random(18);
  KeyBlockPattern patterns[3];
  const Pixel keys[3] = {rgb(0, 0, 0), rgb(255, 255, 255), rgb(128, 7, 250)};
  for (int k = 0; k < 3; ++k) fillKeyBlockPattern(patterns[k], keys[k]);
  for (int round = 0; round < 20000; ++round) {
    const uint8_t tolerances[3] = {static_cast<uint8_t>(random() % 8),
                                   static_cast<uint8_t>(random() % 40),
                                   static_cast<uint8_t>(random() % 256)};
    const uint16_t count = static_cast<uint16_t>(1 + random() % 3);
    Block b = blockAround(keys[random() % 3], static_cast<uint32_t>(random()),
                          static_cast<int>(random() % 12) - 6);
    if (random() % 4 == 0) b.pixels[random() % KEY_BLOCK_PIXELS] = keys[random() % 3];
    SCOPED_TRACE(testing::Message() << version.name << ' ' << round);
    ASSERT_EQ(anyPixelNearPlain(b.pixels, patterns, tolerances, count),
              version.anyPixelNear(b.pixels, patterns, tolerances, count));
    for (const KeyBlockPattern& p : patterns)
      ASSERT_EQ(pixelsEqualToPlain(b.pixels, p), version.pixelsEqualTo(b.pixels, p));
  }
}

// Segments of far pixels with a near or equal one here and there, at any
// pixel of a 64-byte period, scanned from every start, with one exact key
// (its own loop), one near key and three. The segment ends its buffer, so
// the sanitizer sees a read past it.
TEST_P(KeyBlockVersions, FindTheSameFirstBlockNear) {
  const Version& version = GetParam();
  std::mt19937 random(15);
  KeyBlockPattern patterns[3];
  const Pixel keys[3] = {rgb(0, 0, 0), rgb(3, 2, 1), rgb(200, 100, 50)};
  for (int k = 0; k < 3; ++k) fillKeyBlockPattern(patterns[k], keys[k]);
  for (int round = 0; round < 3000; ++round) {
    const uint16_t width = static_cast<uint16_t>(random() % 301);
    const uint16_t offset = static_cast<uint16_t>(random() % 22);
    std::vector<Pixel> buffer(offset + width);
    Pixel* segment = buffer.data() + offset;
    for (uint16_t i = 0; i < width; ++i)
      segment[i] = rgb(static_cast<uint8_t>(60 + random() % 100), 90, 90);
    for (int n = random() % 4; n > 0 && width > 0; --n)
      segment[random() % width] = random() % 2 ? keys[random() % 3] : rgb(2, 2, 2);
    const uint8_t tolerances[3] = {static_cast<uint8_t>(random() % 2 ? 0 : random() % 5), 0, 0};
    const uint16_t count = static_cast<uint16_t>(random() % 2 ? 1 : 3);
    for (uint16_t from = 0; from <= width; from = static_cast<uint16_t>(from + 16)) {
      SCOPED_TRACE(testing::Message()
                   << version.name << ' ' << round << ' ' << from << ' ' << width);
      ASSERT_EQ(firstBlockNearPlain(segment, from, width, patterns, tolerances, count),
                version.firstBlockNear(segment, from, width, patterns, tolerances, count));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KeyBlockScan, KeyBlockVersions, testing::ValuesIn(FAST_VERSIONS),
                         versionName);

#if PAVOLA_X86_VECTORS
// Rows of the key's colour, of colours one byte off it and of others, at
// starts on each of the first 22 pixels, ending their buffers, against
// outputs of other colours.
TEST(KeyBlockScan, CopyUnlessKeyColorAgreesWithThePlainOne) {
  if (!hasAvx512bw()) GTEST_SKIP() << "no AVX-512 on this processor";
  std::mt19937 random(15);
  const Pixel key = rgb(0, 0, 1);
  KeyBlockPattern pattern;
  fillKeyBlockPattern(pattern, key);
  for (uint16_t width : {0, 1, 15, 16, 63, 64, 65, 127, 128, 129, 191, 192, 193, 1000, 8000}) {
    for (uint16_t offset = 0; offset < 22; ++offset) {
      SCOPED_TRACE(testing::Message() << width << ' ' << offset);
      std::vector<Pixel> input(offset + width), output(offset + width);
      for (Pixel& p : input) {
        p = key;
        if (random() % 2 == 0) (&p.blue)[random() % 3] ^= static_cast<uint8_t>(1 << random() % 8);
        if (random() % 3 == 0) p = rgb(static_cast<uint8_t>(random()), 5, 6);
      }
      for (Pixel& p : output) p = rgb(static_cast<uint8_t>(random()), 7, 8);
      std::vector<Pixel> plain(output), fast(output);
      copyUnlessKeyColorPlain(input.data() + offset, plain.data() + offset, width, pattern);
      copyUnlessKeyColorAvx512(input.data() + offset, fast.data() + offset, width, pattern);
      for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(text(plain[i]), text(fast[i])) << i;
    }
  }
}
#endif

}  // namespace
