#include "color/color_key_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline/run_settings.h"
#include "color/key_options.h"
#include "tests/color/pixel_text.h"

namespace {

struct Key {
  Pixel color;
  double transparency;
  double diffuse;
  bool opaque;
};

Key T(Pixel c, double p = 1.0, double d = 0.0) { return {c, p, d, false}; }
Key U(Pixel c, double p = 1.0, double d = 0.0) { return {c, p, d, true}; }

// Fills a table without cluttering the test output with the key lines.
void addQuietly(ColorKeyTable& table, const std::vector<Key>& keys) {
  testing::internal::CaptureStdout();
  for (const Key& k : keys) table.addKey(k.color, k.transparency, k.diffuse, k.opaque);
  testing::internal::GetCapturedStdout();
}

// The global table, emptied before and after each test that uses it.
class GlobalKeys : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    colorKeys.release();
    colorKeys.setGlobalTransparency(0.0);
  }
};

const Pixel BLACK = rgb(0, 0, 0);
const Pixel RED = rgb(255, 0, 0);
const Pixel BLUE = rgb(0, 0, 255);

// Expected values with a long double step are the exactly rounded results,
// worked out apart from this code; the plain double formula misses them.
TEST(TransparencyFor, PassesMatchesAndRounding) {
  struct Case {
    const char* what;
    std::vector<Key> keys;
    double global;
    Pixel pixel;
    double expected;
    Pixel after;
  };
  const double ROOT2 = 0x1.6a09e667f3bcdp+0;  // the double root of 2
  const Case CASES[] = {
      {"no keys, global 0", {}, 0.0, rgb(1, 2, 3), 0.0, rgb(1, 2, 3)},
      {"no keys, global", {}, 0.5, rgb(1, 2, 3), 0.5, rgb(1, 2, 3)},
      {"exact colour, no diffuse", {T(BLACK)}, 0.25, BLACK, 1.0, BLACK},
      {"near colour, no diffuse", {T(BLACK)}, 0.25, rgb(1, 0, 0), 0.25, rgb(1, 0, 0)},
      {"exact colour with diffuse", {T(rgb(10, 20, 30), 0.5, 10)}, 0.0, rgb(10, 20, 30),
       0.5, rgb(10, 20, 30)},
      {"fade at half the distance", {T(BLACK, 1.0, 10)}, 0.0, rgb(0, 3, 4), 0.5,
       rgb(0, 3, 4)},
      {"fade scales p", {T(BLACK, 0.5, 10)}, 0.0, rgb(0, 3, 4), 0.25, rgb(0, 3, 4)},
      {"at the distance: no match", {T(BLACK, 1.0, 10)}, 0.125, rgb(0, 6, 8), 0.125,
       rgb(0, 6, 8)},
      {"fade in extended precision", {T(BLACK, 0.3, 2.2)}, 0.0, rgb(2, 0, 0),
       0x1.bed61bed61bf3p-6, rgb(2, 0, 0)},
      {"root equal to diffuse: no match", {T(BLACK, 1.0, ROOT2)}, 0.0, rgb(1, 1, 0), 0.0,
       rgb(1, 1, 0)},
      {"root one step below diffuse", {T(BLACK, 1.0, 0x1.6a09e667f3bcep+0)}, 0.0,
       rgb(1, 1, 0), 0x1.6ap-53, rgb(1, 1, 0)},
      {"diffuse beyond the largest distance", {T(BLACK, 1.0, 1000)}, 0.0,
       rgb(255, 255, 255), 0x1.1ddd0ad581657p-1, rgb(255, 255, 255)},
      {"first match wins over a closer key", {T(BLACK, 1.0, 10), T(rgb(0, 3, 4), 0.9)},
       0.0, rgb(0, 3, 4), 0.5, rgb(0, 3, 4)},
      {"a later key decides when earlier ones miss",
       {T(BLACK), T(rgb(5, 0, 0), 0.9)}, 0.0, rgb(5, 0, 0), 0.9, rgb(5, 0, 0)},
      {"opaque key catches a transparent key", {T(BLACK), U(RED)}, 0.0, BLACK, 0.0, RED},
      {"opaque key leaves other levels", {T(BLACK), U(RED)}, 0.0, rgb(9, 9, 9), 0.0,
       rgb(9, 9, 9)},
      {"opaque key never matches on colour", {U(RED)}, 0.0, RED, 0.0, RED},
      {"opaque key catches the global level", {U(BLUE)}, 1.0, rgb(7, 8, 9), 0.0, BLUE},
      {"opaque fade", {U(rgb(1, 2, 3), 1.0, 1.0)}, 0.25, rgb(9, 9, 9), 0.75, rgb(1, 2, 3)},
      {"first opaque key wins", {U(RED, 0.5), U(BLUE, 0.5, 1.0)}, 0.5, BLACK, 0.0, RED},
      {"opaque pass sees the faded level", {T(BLACK, 1.0, 10), U(RED, 0.5)}, 0.0,
       rgb(0, 3, 4), 0.0, RED},
      {"transparent pass skips opaque keys", {U(BLACK, 0.0), T(BLACK)}, 0.5, BLACK, 1.0,
       BLACK},
      // |1 - 3*2^-55| lies above the diffuse, though its double does not.
      {"opaque distance in extended precision",
       {T(BLACK), U(RED, 0x3p-55, 0x1.fffffffffffffp-1)}, 0.0, BLACK, 1.0, BLACK},
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(t.what);
    ColorKeyTable table;
    addQuietly(table, t.keys);
    table.setGlobalTransparency(t.global);
    Pixel pixel = t.pixel;
    EXPECT_EQ(t.expected, table.transparencyFor(pixel));
    EXPECT_EQ(text(t.after), text(pixel));
    table.release();
  }
}

TEST(ColorKeyTable, PrintsEachKeyAsItIsAdded) {
  ColorKeyTable table;
  testing::internal::CaptureStdout();
  table.addKey(rgb(255, 0, 128), 0.5, 20, false);
  table.addKey(rgb(1, 22, 3), 1.0, 0.0, true);
  EXPECT_EQ(
      "Add transparent color: rgb 255,000,128 0.500000 (diffuse 20.000000)\n"
      "Add opaque color     : rgb 001,022,003 1.000000 (diffuse 0.000000)\n",
      testing::internal::GetCapturedStdout());
  EXPECT_EQ(1, table.lastIndex);
  EXPECT_EQ(1, table.keys[1].opaque);
  table.release();
}

TEST(ColorKeyTable, KeepsTheFirst256KeysAndSaysSoOnce) {
  ColorKeyTable table;
  std::vector<Key> keys;
  for (int i = 0; i < MAX_COLOR_KEYS; ++i) keys.push_back(T(rgb(1, 0, static_cast<uint8_t>(i))));
  addQuietly(table, keys);
  const ColorKey* storage = table.keys;
  EXPECT_EQ(255, table.lastIndex);

  testing::internal::CaptureStdout();
  table.addKey(rgb(2, 0, 0), 0.5, 0.0, false);
  table.addKey(rgb(3, 0, 0), 0.5, 0.0, false);
  table.addKey(rgb(3, 0, 0), 0.5, 0.0, true);
  EXPECT_EQ("ABORT : More then 256 tranparent/opaque colors defined !!\n",
            testing::internal::GetCapturedStdout());
  EXPECT_EQ(256, table.lastIndex);
  EXPECT_EQ(storage, table.keys);

  Pixel last = rgb(1, 0, 255), dropped = rgb(2, 0, 0);
  EXPECT_EQ(1.0, table.transparencyFor(last));
  EXPECT_EQ(0.0, table.transparencyFor(dropped));
  table.release();
}

TEST(ColorKeyTable, ReleaseEmptiesButKeepsTheGlobalLevel) {
  ColorKeyTable table;
  table.setGlobalTransparency(0.25);
  addQuietly(table, {T(BLACK)});
  table.release();
  EXPECT_EQ(nullptr, table.keys);
  EXPECT_EQ(-1, table.lastIndex);
  EXPECT_EQ(0.25, table.globalTransparency);
  Pixel black = BLACK;
  EXPECT_EQ(0.25, table.transparencyFor(black));
  table.release();  // twice is harmless

  addQuietly(table, {T(BLACK)});
  EXPECT_EQ(0, table.lastIndex);
  EXPECT_EQ(1.0, table.transparencyFor(black));
  table.release();
}

TEST_F(GlobalKeys, BlendTruncatesTheExtendedSum) {
  struct Case {
    double global;
    Pixel in, out, expected;
  };
  const Case CASES[] = {
      {0.3, rgb(255, 255, 255), rgb(255, 255, 255), rgb(254, 254, 254)},
      {0.3, rgb(100, 100, 100), rgb(100, 100, 100), rgb(99, 99, 99)},
      {0.5, rgb(100, 100, 100), rgb(200, 200, 200), rgb(150, 150, 150)},
      {0.25, rgb(200, 100, 0), rgb(0, 100, 200), rgb(150, 100, 50)},
      {1.0, rgb(1, 2, 3), rgb(4, 5, 6), rgb(4, 5, 6)},
      {0.0, rgb(1, 2, 3), rgb(4, 5, 6), rgb(1, 2, 3)},
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(t.global);
    // Alone and with a key that matches nothing: the same per-pixel result.
    for (bool withKey : {false, true}) {
      colorKeys.release();
      if (withKey) addQuietly(colorKeys, {T(rgb(9, 9, 9))});
      colorKeys.setGlobalTransparency(t.global);
      Pixel in[2] = {t.in, t.in}, out[2] = {t.out, t.out};
      blendSegment(in, out, 2);
      EXPECT_EQ(text(t.expected), text(out[0]));
      EXPECT_EQ(text(t.expected), text(out[1]));
    }
  }
}

TEST_F(GlobalKeys, BlendKeysEachPixelAndRepaintsTheInput) {
  addQuietly(colorKeys, {T(BLACK), U(RED), T(rgb(0, 0, 9), 0.5)});
  Pixel in[] = {BLACK, rgb(10, 20, 30), rgb(0, 0, 9), rgb(50, 60, 70)};
  Pixel out[] = {rgb(1, 2, 3), rgb(4, 5, 6), rgb(100, 100, 101), rgb(7, 8, 9)};
  blendSegment(in, out, 3);  // the fourth pair lies outside the segment
  EXPECT_EQ(text(RED), text(out[0]));
  EXPECT_EQ(text(RED), text(in[0]));
  EXPECT_EQ(text(rgb(10, 20, 30)), text(out[1]));
  EXPECT_EQ(text(rgb(50, 50, 55)), text(out[2]));
  EXPECT_EQ(text(rgb(7, 8, 9)), text(out[3]));
}

// a' = 1 - (1 - a) * alpha / 255 in doubles, then the blend with a'; the
// expected bytes were worked out with exact fractions apart from this code.
TEST_F(GlobalKeys, AlphaScalesTheKeyedTransparency) {
  struct Case {
    double global;
    uint8_t alpha;
    bool premultiplied;
    Pixel in, out, expected;
  };
  const Case CASES[] = {
      {0.0, 255, false, rgb(1, 2, 3), rgb(4, 5, 6), rgb(1, 2, 3)},  // opaque: copied
      {0.0, 0, false, rgb(1, 2, 3), rgb(4, 5, 6), rgb(4, 5, 6)},    // clear: kept
      {0.0, 128, false, rgb(200, 200, 200), rgb(100, 100, 100), rgb(150, 150, 150)},
      {0.5, 128, false, rgb(200, 200, 200), rgb(100, 100, 100), rgb(125, 125, 125)},
      {0.0, 254, false, rgb(255, 255, 255), rgb(0, 0, 0), rgb(254, 254, 254)},
      {0.0, 1, false, rgb(255, 255, 255), rgb(255, 255, 255), rgb(255, 255, 255)},
      // Opaque under /G: exactly the 24-bit blend (254, not a rounded a').
      {0.3, 255, false, rgb(255, 255, 255), rgb(255, 255, 255), rgb(254, 254, 254)},
      {0.3, 255, true, rgb(255, 255, 255), rgb(255, 255, 255), rgb(254, 254, 254)},
      {0.0, 128, true, rgb(100, 100, 100), rgb(200, 200, 200), rgb(199, 199, 199)},
      {0.5, 128, true, rgb(100, 100, 100), rgb(200, 200, 200), rgb(249, 249, 249)},
      {0.0, 0, true, rgb(255, 255, 255), rgb(255, 255, 255), rgb(255, 255, 255)},  // stops at 255
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(testing::Message() << t.global << " alpha " << int{t.alpha}
                                    << (t.premultiplied ? " pre-multiplied" : ""));
    colorKeys.setGlobalTransparency(t.global);
    Pixel in = t.in, out = t.out;
    blendAlphaSegment(&in, &out, &t.alpha, 1, t.premultiplied);
    EXPECT_EQ(text(t.expected), text(out));
  }
}

// Long segments (taken 16 pixels at a time where the processor has the
// vectors) give each pixel what the same blend gives it alone: every
// opacity, equal bytes under and over (whole-number mixes), runs of clear
// and of opaque pixels, and a segment end inside a block.
TEST_F(GlobalKeys, AlphaBlendLongSegmentsAgreeWithOnePixelAtATime) {
  const uint16_t WIDTH = 1003;
  for (double global : {0.0, 0.3, 1.0 / 3.0, 1.0}) {
    for (bool premultiplied : {false, true}) {
      SCOPED_TRACE(testing::Message() << global << (premultiplied ? " pre-multiplied" : ""));
      colorKeys.setGlobalTransparency(global);
      std::vector<Pixel> in(WIDTH), out(WIDTH);
      std::vector<uint8_t> alpha(WIDTH);
      for (uint16_t i = 0; i < WIDTH; ++i) {
        in[i] = rgb((i * 37) % 256, (i * 101) % 256, (i * 7) % 256);
        out[i] = i % 3 == 0 ? in[i] : rgb((i * 11) % 256, 200, (i * 5) % 256);
        alpha[i] = i < 64 ? 0 : i < 128 ? 255 : static_cast<uint8_t>((i * 13) % 256);
      }
      std::vector<Pixel> expected = out;
      for (uint16_t i = 0; i < WIDTH; ++i) {
        Pixel one = in[i];
        blendAlphaSegment(&one, &expected[i], &alpha[i], 1, premultiplied);
      }
      blendAlphaSegment(in.data(), out.data(), alpha.data(), WIDTH, premultiplied);
      for (uint16_t i = 0; i < WIDTH; ++i)
        ASSERT_EQ(text(expected[i]), text(out[i])) << "pixel " << i << " alpha " << int{alpha[i]};
    }
  }
}

// Every input byte over every output byte at every opacity, in long
// segments (the vector forms work most mixes out in whole numbers), against
// the same blend one pixel at a time.
TEST_F(GlobalKeys, AlphaBlendEveryByteOverEveryByteAtEveryOpacity) {
  const uint16_t WIDTH = 8192;  // 16-pixel blocks; the three bytes differ
  std::vector<Pixel> in(WIDTH), out(WIDTH), expected(WIDTH);
  std::vector<uint8_t> alpha(WIDTH);
  for (int opacity = 0; opacity < 256; ++opacity) {
    for (int part = 0; part < 8; ++part) {  // 65536 pairs, 8192 at a time
      for (uint16_t i = 0; i < WIDTH; ++i) {
        const int pair = part * WIDTH + i;
        const uint8_t a = static_cast<uint8_t>(pair >> 8), b = static_cast<uint8_t>(pair);
        in[i] = rgb(a, b, static_cast<uint8_t>(a ^ 0x5A));
        out[i] = rgb(b, a, static_cast<uint8_t>(b + 1));
        alpha[i] = static_cast<uint8_t>(opacity);
      }
      expected = out;
      for (uint16_t i = 0; i < WIDTH; ++i) {
        Pixel one = in[i];
        blendAlphaSegment(&one, &expected[i], &alpha[i], 1, false);
      }
      blendAlphaSegment(in.data(), out.data(), alpha.data(), WIDTH, false);
      for (uint16_t i = 0; i < WIDTH; ++i)
        ASSERT_EQ(text(expected[i]), text(out[i])) << "opacity " << opacity << " pixel " << i;
    }
  }
}

TEST_F(GlobalKeys, AlphaBlendKeysEachPixelFirst) {
  // The black key leaves the output; the opaque key paints what /G gives.
  addQuietly(colorKeys, {T(BLACK), U(RED, 1.0)});
  Pixel in[] = {BLACK, rgb(10, 20, 30)};
  Pixel out[] = {rgb(1, 2, 3), rgb(4, 5, 6)};
  const uint8_t alpha[] = {100, 0};
  blendAlphaSegment(in, out, alpha, 2, false);
  EXPECT_EQ(text(RED), text(in[0]));        // a 1.0 caught by the opaque key: 0.0
  EXPECT_EQ(text(rgb(100, 1, 1)), text(out[0]));  // red at alpha 100 over 1,2,3
  EXPECT_EQ(text(rgb(4, 5, 6)), text(out[1]));
}

TEST_F(GlobalKeys, KeyOptionReadsItsFields) {
  struct Case {
    char letter;
    const char* value;
    const char* line;
  };
  const Case CASES[] = {
      {'T', "10", "Add transparent color: rgb 010,000,000 1.000000 (diffuse 0.000000)\n"},
      {'T', "10,20", "Add transparent color: rgb 010,020,000 1.000000 (diffuse 0.000000)\n"},
      {'T', "1,2,3,", "Add transparent color: rgb 001,002,003 0.000000 (diffuse 0.000000)\n"},
      {'T', "1,,3,,5", "Add transparent color: rgb 001,000,003 0.000000 (diffuse 5.000000)\n"},
      {'T', "300,-1,256", "Add transparent color: rgb 044,255,000 1.000000 (diffuse 0.000000)\n"},
      {'T', " 7,\t8 ,+9,.25,1E1",
       "Add transparent color: rgb 007,008,009 0.250000 (diffuse 10.000000)\n"},
      {'T', "255,0,128,0.5,20",
       "Add transparent color: rgb 255,000,128 0.500000 (diffuse 20.000000)\n"},
      {'T', "0,0,0,1,1000",
       "Add transparent color: rgb 000,000,000 1.000000 (diffuse 1000.000000)\n"},
      {'T', "0,0,0,0,0,9", "Add transparent color: rgb 000,000,000 0.000000 (diffuse 0.000000)\n"},
      {'U', "0,0,255", "Add opaque color     : rgb 000,000,255 1.000000 (diffuse 0.000000)\n"},
      {'U', "1,2,3,0.5X,0.1", "Add opaque color     : rgb 001,002,003 0.500000 (diffuse 0.100000)\n"},
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(t.value);
    RunSettings options{};
    colorKeys.release();
    testing::internal::CaptureStdout();
    parseKeyOption(options, '/', static_cast<uint8_t>(t.letter), t.value);
    EXPECT_EQ(t.line, testing::internal::GetCapturedStdout());
    EXPECT_EQ(FLAG_ON, options.keying);
    EXPECT_EQ(t.letter == 'U' ? 1 : 0, colorKeys.keys[0].opaque);
  }
}

TEST_F(GlobalKeys, GlobalOptionSetsTheLevel) {
  const struct { const char* value; double level; } CASES[] = {
      {"0.5", 0.5}, {"1", 1.0}, {"0", 0.0}, {" .3", 0.3}, {"1E-1", 0.1}};
  for (const auto& t : CASES) {
    SCOPED_TRACE(t.value);
    RunSettings options{};
    parseGlobalTransparencyOption(options, '-', 'G', t.value);
    EXPECT_EQ(t.level, colorKeys.globalTransparency);
    EXPECT_EQ(FLAG_ON, options.keying);
    EXPECT_EQ(nullptr, colorKeys.keys);
  }
}

}  // namespace

// Long segments, with key colours at every place of the blocks the lookup
// compares at once and blocks of one key colour, give each pixel what its own transparency says: the
// input where it is 0, the output where it is 1, the mix in between.
TEST_F(GlobalKeys, LongSegmentsAgreeWithThePixelByPixelRule) {
  struct Case { std::vector<Key> keys; double global; };
  const Case CASES[] = {
      {{T(BLACK)}, 0.0},
      {{T(BLACK, 0.5), T(rgb(7, 7, 7))}, 0.0},
      {{T(BLACK)}, 0.25},
      {{T(BLACK, 1.0, 30.0)}, 0.0},
      {{T(rgb(7, 7, 7)), U(BLUE, 1.0, 0.2)}, 0.0},
      // Fading keys whose reaches overlap (the first decides), one that
      // fades to transparency 0.5 (mixes of equal bytes are whole
      // numbers), one beyond its fade table's room, and transparencies
      // outside 0 to 1.
      {{T(BLACK, 0.8, 40.0), T(rgb(20, 10, 5), 0.3, 25.0), T(RED, 0.5, 60.0)}, 0.0},
      {{T(rgb(8, 8, 8), 0.5, 0.0), T(BLACK, 0.5, 16.0)}, 0.0},
      {{T(BLACK, 1.0, 300.0), T(rgb(7, 7, 7), 0.6, 9.0)}, 0.0},
      {{T(BLACK, 1.5, 20.0), T(rgb(7, 7, 7), -0.25)}, 0.0},
  };
  const uint16_t WIDTH = 1000;  // not a whole number of blocks
  for (size_t c = 0; c < sizeof CASES / sizeof CASES[0]; ++c) {
    SCOPED_TRACE(c);
    reset();
    addQuietly(colorKeys, CASES[c].keys);
    colorKeys.setGlobalTransparency(CASES[c].global);
    std::vector<Pixel> in(WIDTH), out(WIDTH), expectedIn, expectedOut;
    for (uint16_t i = 0; i < WIDTH; ++i) {
      bool key = (i * 7919) % 23 == 0 || i == WIDTH - 1 || (i >= 32 && i < 48);
      in[i] = key ? (i % 2 ? BLACK : rgb(7, 7, 7)) : rgb(i % 251, i % 13, (i * 3) % 256);
      if (i >= 64 && i < 96) in[i] = BLACK;  // whole blocks of the first key
      out[i] = rgb(200, (i * 5) % 256, 17);
      if (i >= 400) {  // near the keys, and as often as not onto the same bytes
        const uint8_t r = static_cast<uint8_t>((i * 7) % 23), g = static_cast<uint8_t>((i * 3) % 19),
                      b = static_cast<uint8_t>((i * 11) % 17);
        in[i] = i >= 700 ? rgb(static_cast<uint8_t>(255 - r), g, b) : rgb(r, g, b);
        out[i] = i % 2 ? in[i] : rgb((i * 13) % 256, r, static_cast<uint8_t>(b * 9));
        if (i >= 900) out[i] = BLACK;  // a new picture's black beneath
      }
    }
    expectedIn = in;
    expectedOut = out;
    for (uint16_t i = 0; i < WIDTH; ++i) {
      const double a = colorKeys.transparencyFor(expectedIn[i]);
      const long double w = static_cast<double>(1.0 - a);
      Pixel& o = expectedOut[i];
      if (a == 0.0) {
        o = expectedIn[i];
        continue;
      }
      o.red = static_cast<uint8_t>(static_cast<int>(expectedIn[i].red * w + o.red * (long double)a));
      o.green =
          static_cast<uint8_t>(static_cast<int>(expectedIn[i].green * w + o.green * (long double)a));
      o.blue = static_cast<uint8_t>(static_cast<int>(expectedIn[i].blue * w + o.blue * (long double)a));
    }
    blendSegment(in.data(), out.data(), WIDTH);
    for (uint16_t i = 0; i < WIDTH; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(text(expectedOut[i]), text(out[i]));
      ASSERT_EQ(text(expectedIn[i]), text(in[i]));
    }
  }
}
