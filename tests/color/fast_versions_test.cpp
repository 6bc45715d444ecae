// The fast versions of the stages' inner loops against the plain ones
// beside them, where the fast ones are built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "color/extended_truncate.h"
#include "color/keep_channel.h"
#include "color/mark_equal_pixels.h"
#include "color/negate_segment.h"

namespace {

// Values just below, at and above whole numbers, as the blend's sums give
// them (in * w + out * a, at most 255).
TEST(ExtendedTruncate, FastAndPlainAgree) {
  std::vector<long double> values = {0.0L, 0.5L, 1.0L, 254.99999999999999999L, 255.0L};
  for (int n = 0; n <= 256; ++n) {
    const long double whole = n;
    values.push_back(whole);
    values.push_back(std::nextafter(whole, 0.0L));
    values.push_back(std::nextafter(whole, 512.0L));
  }
  for (long double v : values) {
    SCOPED_TRACE(testing::Message() << static_cast<double>(v));
    EXPECT_EQ(static_cast<int32_t>(std::trunc(v)), truncatePlain(v));
    EXPECT_EQ(truncatePlain(v), truncateNonNegative(v));
#if PAVOLA_FAST_PATHS
    EXPECT_EQ(truncatePlain(v), truncateFast(v));
#endif
  }
}

// Lengths around the vector widths (16, 32, 64 bytes; 16, 32, 64 pixels
// a step) and a row's worth, at starts on each of the first 22 pixels
// (every byte alignment modulo 16, and 3-byte steps through a 64-byte
// vector): the segments of a row start at any pixel.
const uint16_t LENGTHS[] = {0, 1, 2, 5, 10, 11, 15, 16, 17, 21, 22, 31, 32, 33, 47, 48, 63,
                            64, 65, 95, 96, 97, 127, 128, 129, 333, 999, 5461, 8000};
constexpr uint16_t MOST_OFFSET = 21;

// Random pixels, a buffer of exactly `count` after `offset`, so that the
// sanitizer sees any read or write past the segment's end.
std::vector<Pixel> randomPixels(std::mt19937& random, size_t size) {
  std::vector<Pixel> pixels(size);
  for (Pixel& p : pixels)
    p = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
         static_cast<uint8_t>(random())};
  return pixels;
}

bool sameBytes(const std::vector<Pixel>& a, const std::vector<Pixel>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Pixel)) == 0);
}

// A version of a stage with a name, and whether this processor runs it.
// Each version is a test of its own, skipped with the reason where the
// processor lacks its instructions.
template <typename Function>
struct Version {
  const char* name;
  Function function;
  bool runs;
};

// Shown by name in the tests' list.
template <typename Function>
void PrintTo(const Version<Function>& version, std::ostream* out) {
  *out << version.name;
}

template <typename Function>
std::string versionName(const testing::TestParamInfo<Version<Function>>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
}

template <typename Function>
class VersionTest : public testing::TestWithParam<Version<Function>> {
 protected:
  void SetUp() override {
    if (!this->GetParam().runs)
      GTEST_SKIP() << this->GetParam().name << " is not on this processor";
  }
};

using Negate = void (*)(const Pixel*, Pixel*, uint16_t);
const Version<Negate> NEGATE_VERSIONS[] = {
#if PAVOLA_X86_VECTORS
    {"AVX2", negateSegmentAvx2, hasAvx2()},
    {"AVX-512", negateSegmentAvx512, hasAvx512bw()},
#endif
    {"chosen", negateSegment, true},
};

// A version in place and from an input apart, against the plain one in
// place; `run(function, input, output)` calls one.
template <typename Function, typename Run>
void holdAgainstPlain(Function plainVersion, const Version<Function>& version,
                      std::mt19937& random, uint16_t count, uint16_t offset, Run run) {
  std::vector<Pixel> plain = randomPixels(random, offset + count), fast(plain);
  std::vector<Pixel> apart = randomPixels(random, offset + count);
  const std::vector<Pixel> input(plain);
  run(plainVersion, plain.data() + offset, plain.data() + offset);
  run(version.function, fast.data() + offset, fast.data() + offset);
  ASSERT_TRUE(sameBytes(plain, fast)) << "in place";
  run(version.function, input.data() + offset, apart.data() + offset);
  std::copy(apart.begin(), apart.begin() + offset, plain.begin());
  ASSERT_TRUE(sameBytes(plain, apart)) << "apart";
}

class NegateVersions : public VersionTest<Negate> {};

TEST_P(NegateVersions, AgreeWithThePlainOne) {
  const auto& version = GetParam();
  std::mt19937 random(15);
  for (uint16_t count : LENGTHS) {
    for (uint16_t offset = 0; offset <= MOST_OFFSET; ++offset) {
      SCOPED_TRACE(testing::Message() << count << ' ' << offset);
      holdAgainstPlain(Negate{negateSegmentPlain}, version, random, count, offset,
                       [count](Negate f, const Pixel* in, Pixel* out) { f(in, out, count); });
    }
  }
}

INSTANTIATE_TEST_SUITE_P(NegateSegment, NegateVersions, testing::ValuesIn(NEGATE_VERSIONS),
                         versionName<Negate>);

using KeepChannel = void (*)(const Pixel*, Pixel*, uint16_t, int, uint8_t);
const Version<KeepChannel> KEEP_CHANNEL_VERSIONS[] = {
#if PAVOLA_X86_VECTORS
    {"SSSE3", keepChannelSsse3, hasSsse3()},
    {"AVX2", keepChannelAvx2, hasAvx2()},
    {"AVX-512", keepChannelAvx512, hasAvx512vbmi()},
#endif
    {"chosen", keepChannel, true},
};

class KeepChannelVersions : public VersionTest<KeepChannel> {};

TEST_P(KeepChannelVersions, AgreeWithThePlainOne) {
  const auto& version = GetParam();
  std::mt19937 random(15);
  for (uint16_t count : LENGTHS) {
    for (uint16_t offset = 0; offset <= MOST_OFFSET; ++offset) {
      for (int channel = 0; channel < 3; ++channel) {
        for (uint8_t flip : {0x00, 0xFF}) {
          SCOPED_TRACE(testing::Message()
                       << count << ' ' << offset << ' ' << channel << ' ' << int{flip});
          holdAgainstPlain(KeepChannel{keepChannelPlain}, version, random, count, offset,
                           [=](KeepChannel f, const Pixel* in, Pixel* out) {
                             f(in, out, count, channel, flip);
                           });
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KeepChannel, KeepChannelVersions, testing::ValuesIn(KEEP_CHANNEL_VERSIONS),
                         versionName<KeepChannel>);

using MarkEqual = void (*)(Pixel*, const Pixel*, uint16_t, Pixel, uint32_t&);
const Version<MarkEqual> MARK_EQUAL_VERSIONS[] = {
#if PAVOLA_X86_VECTORS
    {"AVX2", markEqualPixelsAvx2, hasAvx2()},
#endif
    {"chosen", markEqualPixels, true},
};

// Outputs that agree with the input in every pixel, in most, in a few and
// in none, with pixels that differ in one byte only.
class MarkEqualVersions : public VersionTest<MarkEqual> {};

TEST_P(MarkEqualVersions, AgreeWithThePlainOne) {
  const auto& version = GetParam();
  std::mt19937 random(15);
  for (uint16_t count : LENGTHS) {
    for (uint16_t offset = 0; offset <= MOST_OFFSET; ++offset) {
      for (uint32_t changes : {0u, 1u, 40u, 1000u, 3000u}) {
        SCOPED_TRACE(testing::Message() << count << ' ' << offset << ' ' << changes);
        const std::vector<Pixel> input = randomPixels(random, offset + count);
        std::vector<Pixel> output = input;
        for (uint32_t n = 0; n < (changes * count + 999) / 1000; ++n) {
          uint8_t* byte = reinterpret_cast<uint8_t*>(output.data() + offset + random() % count);
          byte[random() % 3] ^= static_cast<uint8_t>(1 + random() % 255);
        }
        const Pixel mark = {static_cast<uint8_t>(random()), 7, 200};
        std::vector<Pixel> plain(input), fast(input);
        uint32_t plainCount = 5, fastCount = 5;
        markEqualPixelsPlain(plain.data() + offset, output.data() + offset, count, mark,
                             plainCount);
        version.function(fast.data() + offset, output.data() + offset, count, mark, fastCount);
        ASSERT_EQ(plainCount, fastCount);
        ASSERT_TRUE(sameBytes(plain, fast));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(MarkEqualPixels, MarkEqualVersions, testing::ValuesIn(MARK_EQUAL_VERSIONS),
                         versionName<MarkEqual>);

}  // namespace
