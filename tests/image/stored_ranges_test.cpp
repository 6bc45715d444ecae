#include "image/stored_ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Ranges added in any order, touching, overlapping or apart, leave exactly
// the bytes outside all of them cleared.
TEST(StoredRanges, ClearsWhatNoRangeCovers) {
  struct Case { std::vector<std::pair<int64_t, int64_t>> added; int64_t at; std::string kept; };
  const Case CASES[] = {
      {{}, 0, "............"},
      {{{0, 3}, {3, 5}}, 0, "xxxxx......."},        // touching
      {{{8, 12}, {2, 4}, {3, 9}}, 0, "..xxxxxxxxxx"},  // joined across
      {{{100, 104}, {0, 2}}, 96, "....xxxx...."},    // window further on
      {{{1, 2}, {5, 6}, {10, 11}}, 0, ".x...x....x."},
      {{{4, 6}, {0, 20}}, 0, "xxxxxxxxxxxx"},        // one covers all
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(t.kept);
    StoredRanges ranges;
    for (const auto& r : t.added) ranges.add(r.first, r.second);
    std::vector<uint8_t> bytes(12, 'x');
    ranges.clearUnstored(bytes.data(), bytes.size(), t.at);
    std::string kept;
    for (uint8_t b : bytes) kept += b == 'x' ? 'x' : '.';
    EXPECT_EQ(t.kept, kept);
  }
}
