// The over onto an output with alpha, case by case: an opaque output as the
// 24-bit blend, an empty one taking the input, a transparent input leaving
// the output, and the over operator between. Expected bytes are worked out
// apart from this code (exact fractions, rounded to the nearest).
#include "color/alpha_over.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "color/color_key_table.h"
#include "tests/color/pixel_text.h"

namespace {

const Pixel BLACK = rgb(0, 0, 0);
const Pixel RED = rgb(255, 0, 0);

// The /T and /U keys of a case, and /G.
struct Keys {
  std::vector<ColorKey> keys;
  double global;
};

ColorKey T(Pixel c, double p = 1.0, double d = 0.0) { return {c, 0, p, d}; }
ColorKey U(Pixel c, double p = 1.0, double d = 0.0) { return {c, 1, p, d}; }

// The global table, set for a case and emptied after each test.
class AlphaOver : public testing::Test {
 protected:
  void TearDown() override { setKeys({}); }
  static void setKeys(const Keys& k) {
    colorKeys.release();
    colorKeys.setGlobalTransparency(k.global);
    testing::internal::CaptureStdout();  // the key lines
    for (const ColorKey& key : k.keys)
      colorKeys.addKey(key.color, key.transparency, key.diffuse, key.opaque != 0);
    testing::internal::GetCapturedStdout();
  }
};

// One pixel of a case: the input (alpha -1: an input without alpha) over
// the output, and the output expected.
struct Over {
  Pixel in;
  int inAlpha;
  Pixel out;
  uint8_t outAlpha;
  Pixel expected;
  uint8_t expectedAlpha;
};

struct Case {
  const char* what;
  std::vector<ColorKey> keys;
  double global;
  bool premultiplied;
  std::vector<Over> pixels;  // one segment: all with alpha or all without
};

// Runs each case's pixels as one segment and checks every byte.
template <size_t N>
void checkCases(const Case (&cases)[N], void (*setKeys)(const Keys&)) {
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    setKeys({t.keys, t.global});
    std::vector<Pixel> in, out;
    std::vector<uint8_t> inAlpha, outAlpha;
    for (const Over& p : t.pixels) {
      in.push_back(p.in);
      inAlpha.push_back(static_cast<uint8_t>(p.inAlpha));
      out.push_back(p.out);
      outAlpha.push_back(p.outAlpha);
    }
    const bool withAlpha = t.pixels.at(0).inAlpha >= 0;
    alphaOverSegment(in.data(), withAlpha ? inAlpha.data() : nullptr, t.premultiplied,
                     out.data(), outAlpha.data(), static_cast<uint16_t>(out.size()));
    for (size_t i = 0; i < out.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "pixel " << i);
      EXPECT_EQ(text(t.pixels[i].expected), text(out[i]));
      EXPECT_EQ(t.pixels[i].expectedAlpha, outAlpha[i]);
    }
  }
}

// (1) Alpha 255: the 24-bit blend's bytes, its truncation included.
TEST_F(AlphaOver, OpaqueOutputGetsThe24BitBlend) {
  const Pixel P = rgb(10, 20, 30), Q = rgb(5, 6, 7);
  const Case CASES[] = {
      {"no keys", {}, 0.0, false, {{P, -1, Q, 255, P, 255}, {Q, -1, P, 255, Q, 255}}},
      {"/G0.5", {}, 0.5, false,
       {{rgb(100, 100, 100), -1, rgb(200, 200, 200), 255, rgb(150, 150, 150), 255}}},
      {"/G0.3 truncates", {}, 0.3, false,
       {{rgb(255, 100, 0), -1, rgb(255, 100, 0), 255, rgb(254, 99, 0), 255}}},
      {"/T0,0,0", {T(BLACK)}, 0.0, false,
       {{BLACK, -1, Q, 255, Q, 255}, {P, -1, Q, 255, P, 255}}},
      {"/T0,0,0 /U255,0,0 repaints", {T(BLACK), U(RED)}, 0.0, false,
       {{BLACK, -1, Q, 255, RED, 255}}},
      {"own alpha 0 and 255", {}, 0.0, false,
       {{P, 0, Q, 255, Q, 255}, {P, 255, Q, 255, P, 255}}},
      {"pre-multiplied alpha 0 adds its colour", {}, 0.0, true,
       {{P, 0, Q, 255, rgb(15, 26, 37), 255}}},
  };
  checkCases(CASES, setKeys);
}

// (2) Alpha 0: the input's colour and opacity byte.
TEST_F(AlphaOver, EmptyOutputTakesTheInputAsItIs) {
  const Pixel P = rgb(10, 20, 30), Q = rgb(5, 6, 7);
  const Case CASES[] = {
      {"no keys, no alpha", {}, 0.0, false, {{P, -1, Q, 0, P, 255}, {Q, -1, P, 0, Q, 255}}},
      {"its own alpha, whatever it is", {}, 0.0, false,
       {{P, 0, Q, 0, P, 0}, {P, 77, Q, 0, P, 77}, {Q, 255, P, 0, Q, 255}}},
      // The output's alpha is straight: (c * 255 + 64) / 128, and 0 and
      // 255 leave the colour as it is.
      {"pre-multiplied, made straight", {}, 0.0, true,
       {{P, 128, Q, 0, rgb(20, 40, 60), 128}, {P, 0, Q, 0, P, 0}, {P, 255, Q, 0, P, 255}}},
      {"a key that misses keeps alpha 0", {T(BLACK)}, 0.0, false, {{P, 0, Q, 0, P, 0}}},
      {"/T0,0,0", {T(BLACK)}, 0.0, false,
       {{BLACK, -1, Q, 0, BLACK, 0}, {P, -1, Q, 0, P, 255}}},
      {"/T0,0,0,0.5: 127.5 rounds up", {T(BLACK, 0.5)}, 0.0, false,
       {{BLACK, -1, Q, 0, BLACK, 128}}},
      {"/G0.3: (1 - 0.3) * 255 is 178.5 as a double", {}, 0.3, false,
       {{P, -1, Q, 0, P, 179}}},
      {"/G0.3 on alpha 200", {}, 0.3, false, {{P, 200, Q, 0, P, 140}}},
      {"/T0,0,0 /U255,0,0 repaints", {T(BLACK), U(RED)}, 0.0, false,
       {{BLACK, -1, Q, 0, RED, 255}, {P, -1, Q, 0, P, 255}}},
  };
  checkCases(CASES, setKeys);
}

// (3) Transparency 1 (or an opacity byte of 0) over 0 < alpha < 255.
TEST_F(AlphaOver, TransparentInputLeavesTheOutput) {
  const Pixel P = rgb(10, 20, 30), Q = rgb(5, 6, 7);
  const Case CASES[] = {
      {"/T0,0,0", {T(BLACK)}, 0.0, false,
       {{BLACK, -1, Q, 1, Q, 1}, {BLACK, -1, Q, 100, Q, 100}, {BLACK, -1, Q, 254, Q, 254}}},
      {"/G1", {}, 1.0, false, {{P, -1, Q, 100, Q, 100}}},
      {"own alpha 0", {}, 0.0, false, {{P, 0, Q, 100, Q, 100}}},
      {"pre-multiplied alpha 0 adds nothing", {}, 0.0, true, {{P, 0, Q, 100, Q, 100}}},
      {"opacity 0.9 * 1/255: byte 0", {}, 0.9, false, {{P, 1, Q, 100, Q, 100}}},
  };
  checkCases(CASES, setKeys);
}

// (4) The over operator, rounded to the nearest, halves up.
TEST_F(AlphaOver, OverOperatorBetween) {
  auto grey = [](uint8_t v) { return rgb(v, v, v); };
  const Case CASES[] = {
      {"straight", {}, 0.0, false,
       {{grey(255), 128, grey(0), 128, grey(170), 192},
        {grey(0), 128, grey(255), 128, grey(85), 192},
        {rgb(30, 0, 10), 64, rgb(128, 0, 250), 200, rgb(99, 0, 178), 214},
        {grey(200), 1, grey(100), 1, grey(150), 2},
        {grey(100), 254, grey(200), 254, grey(100), 255},
        {grey(30), 255, grey(220), 100, grey(30), 255},
        {grey(255), 1, grey(0), 254, grey(1), 254},
        {grey(0), 254, grey(255), 1, grey(0), 254},
        {grey(77), 100, grey(77), 100, grey(77), 161}}},
      {"halves up", {}, 0.0, false,
       {{grey(1), 30, grey(0), 34, grey(1), 60},
        {grey(255), 30, grey(0), 34, grey(128), 60}}},
      {"/G0.5 gives opacity 128", {}, 0.5, false,
       {{grey(255), -1, grey(0), 128, grey(170), 192}}},
      {"pre-multiplied: 127 of 254 is 127.5, so 128 straight", {}, 0.0, true,
       {{grey(127), 254, grey(0), 1, grey(128), 254},
        {grey(64), 128, grey(0), 128, grey(85), 192}}},
      {"pre-multiplied beyond its alpha stops at 255", {}, 0.0, true,
       {{grey(255), 100, grey(0), 100, grey(159), 161}}},
  };
  checkCases(CASES, setKeys);
}

// Random segments of outputs opaque, empty and between, under several key
// sets: opaque pixels get the 24-bit blend's bytes, empty ones the input
// as repainted, and the result does not depend on how the segment is cut.
TEST_F(AlphaOver, SegmentsAgreeWithThe24BitBlendAndWithTheirParts) {
  const Keys KEY_SETS[] = {
      {{}, 0.0},
      {{}, 0.25},
      {{T(BLACK), U(RED)}, 0.0},
      {{T(rgb(128, 128, 128), 0.8, 60)}, 0.1},
      {{T(BLACK, 1.0, 40), U(RED, 0.5, 0.2)}, 0.0},
  };
  std::mt19937 random(24);
  auto byte = [&random] { return static_cast<uint8_t>(random() % 4 == 0 ? 0 : random()); };
  for (const Keys& keys : KEY_SETS) {
    setKeys(keys);
    for (int withAlpha = 0; withAlpha < 2; ++withAlpha) {
      for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(testing::Message() << keys.keys.size() << " keys, /G " << keys.global
                                        << ", alpha " << withAlpha << ", round " << round);
        const uint16_t width = static_cast<uint16_t>(1 + random() % 300);
        std::vector<Pixel> in(width), out(width);
        std::vector<uint8_t> inAlpha(width), outAlpha(width);
        for (uint16_t i = 0; i < width; ++i) {
          in[i] = random() % 3 == 0 ? BLACK : rgb(byte(), byte(), byte());
          out[i] = rgb(byte(), byte(), byte());
          inAlpha[i] = random() % 3 == 0 ? 255 : byte();
          const uint8_t kinds[] = {0, 255, byte()};
          outAlpha[i] = kinds[(i / (1 + random() % 8)) % 3];
        }
        const uint8_t* alpha = withAlpha ? inAlpha.data() : nullptr;
        std::vector<Pixel> twinIn(in), twinOut(out);
        if (withAlpha)
          blendAlphaSegment(twinIn.data(), twinOut.data(), alpha, width, false);
        else
          blendSegment(twinIn.data(), twinOut.data(), width);
        std::vector<Pixel> whole(out), partsIn(in), parts(out);
        std::vector<uint8_t> wholeAlpha(outAlpha), partsAlpha(outAlpha);
        alphaOverSegment(in.data(), alpha, false, whole.data(), wholeAlpha.data(), width);
        const uint16_t cut = static_cast<uint16_t>(random() % (width + 1));
        alphaOverSegment(partsIn.data(), alpha, false, parts.data(), partsAlpha.data(), cut);
        alphaOverSegment(partsIn.data() + cut, withAlpha ? alpha + cut : nullptr, false,
                         parts.data() + cut, partsAlpha.data() + cut,
                         static_cast<uint16_t>(width - cut));
        for (uint16_t i = 0; i < width; ++i) {
          SCOPED_TRACE(testing::Message() << "pixel " << i << " of " << width);
          ASSERT_EQ(text(twinIn[i]), text(in[i])) << "repainted input";
          ASSERT_EQ(text(whole[i]), text(parts[i]));
          ASSERT_EQ(wholeAlpha[i], partsAlpha[i]);
          if (outAlpha[i] == 255) {
            ASSERT_EQ(text(twinOut[i]), text(whole[i]));
            ASSERT_EQ(255, wholeAlpha[i]);
          } else if (outAlpha[i] == 0) {
            ASSERT_EQ(text(in[i]), text(whole[i]));
          }
        }
      }
    }
  }
}

}  // namespace
