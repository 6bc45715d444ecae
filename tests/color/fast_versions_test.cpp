// The fast versions of the stages' inner loops against the plain ones
// beside them, where the fast ones are built.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "color/extended_truncate.h"
#include "color/keep_channel.h"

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

#if PAVOLA_KEEP_CHANNEL_SSSE3
// Odd lengths and offsets, so that the vector loop's tail is taken too.
TEST(KeepChannel, Ssse3AgreesWithThePlainVersion) {
  if (!hasSsse3()) GTEST_SKIP() << "no SSSE3 on this processor";
  std::mt19937 random(15);
  std::vector<Pixel> source(1000);
  for (Pixel& p : source) p = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                               static_cast<uint8_t>(random())};
  for (uint16_t count : {0, 1, 5, 16, 17, 63, 333, 999}) {
    for (int channel = 0; channel < 3; ++channel) {
      for (uint8_t flip : {0x00, 0xFF}) {
        SCOPED_TRACE(testing::Message() << count << ' ' << channel << ' ' << int{flip});
        std::vector<Pixel> plain(source), fast(source);
        keepChannelPlain(plain.data() + 1, count, channel, flip);
        keepChannelSsse3(fast.data() + 1, count, channel, flip);
        EXPECT_EQ(0, std::memcmp(plain.data(), fast.data(), plain.size() * sizeof(Pixel)));
      }
    }
  }
}
#endif

}  // namespace
