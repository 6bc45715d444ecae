// Rows encoded, then read back through TgaImage (the decoder is the plain
// side), and their sizes held against the least bytes any packets give.
#include "image/tga_rle_encoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "image/tga_image.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t PACKET = 128;

// The least bytes of any packets for `row`: the best last packet (raw, or
// a run where its pixels are equal) after the best packets before it.
uint32_t leastBytes(const Bytes& row, uint8_t size) {
  const uint32_t width = static_cast<uint32_t>(row.size() / size);
  std::vector<uint32_t> least(width + 1, 0);
  for (uint32_t end = 1; end <= width; ++end) {
    uint32_t best = UINT32_MAX;
    bool equal = true;  // pixels end - n to end - 1 are all alike
    for (uint32_t n = 1; n <= std::min(end, PACKET); ++n) {
      const uint32_t first = end - n;
      equal = equal && std::equal(row.begin() + first * size, row.begin() + (first + 1) * size,
                                  row.begin() + (end - 1) * size);
      best = std::min(best, least[first] + 1 + n * size);
      if (equal) best = std::min(best, least[first] + 1 + size);
    }
    least[end] = best;
  }
  return least[width];
}

// Rows of `size`-byte pixels, built as runs of a colour and stretches of
// pixels unlike their neighbours (their third byte is never a colour's).
class RowBuilder {
 public:
  explicit RowBuilder(uint8_t size) : size(size) {}
  RowBuilder& run(uint8_t color, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) put({color, color, color, color});
    return *this;
  }
  RowBuilder& distinct(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, ++counter)
      put({static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8), 0x11, 0x22});
    return *this;
  }
  RowBuilder& alternate(uint8_t a, uint8_t b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) run(i % 2 ? b : a, 1);
    return *this;
  }
  Bytes row() const { return bytes; }

 private:
  void put(const uint8_t (&pixel)[4]) { bytes.insert(bytes.end(), pixel, pixel + size); }
  uint8_t size;
  uint32_t counter = 0;
  Bytes bytes;
};

// Encodes rows of one width into a type 10 file, one after the other,
// and reads them back as stored bytes (blue, green, red and alpha).
class TgaRleEncoderTest : public testing::Test {
 protected:
  void SetUp() override {
    path = testing::TempDir() + "tga_rle_encoder_test_" + std::to_string(getpid()) + ".tga";
  }
  void TearDown() override { std::remove(path.c_str()); }

  // The sizes of the rows encoded, after the round trip is checked.
  std::vector<uint32_t> roundTrip(const std::vector<Bytes>& rows, uint8_t size) {
    const uint16_t width = static_cast<uint16_t>(rows.at(0).size() / size);
    const uint16_t height = static_cast<uint16_t>(rows.size());
    Bytes file = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                  static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                  static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8),
                  static_cast<uint8_t>(size * 8), static_cast<uint8_t>(size == 4 ? 0x28 : 0x20)};
    const TgaRleEncoder encoder(width, size);
    Bytes packed(encoder.bound());
    std::vector<uint32_t> sizes;
    for (const Bytes& row : rows) {
      sizes.push_back(encoder.encodeRow(row.data(), packed.data()));
      EXPECT_LE(sizes.back(), encoder.bound());
      file.insert(file.end(), packed.begin(), packed.begin() + sizes.back());
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return sizes;
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    // A packet that ran on past its row's end would shift every row after.
    TgaImage img;
    EXPECT_TRUE(img.open(path.c_str(), OpenMode::readOnly));
    EXPECT_TRUE(img.isValid()) << img.unreadableReason();
    EXPECT_FALSE(img.isPartial());
    for (uint16_t y = 0; y < height && !HasFailure(); ++y) {
      EXPECT_TRUE(img.readRow(static_cast<int16_t>(y)));
      Bytes back;
      for (uint16_t x = 0; x < width; ++x) {
        const Pixel p = img.rowBuffer[x];
        back.insert(back.end(), {p.blue, p.green, p.red});
        if (size == 4) back.push_back(img.alphaRow[x]);
      }
      EXPECT_TRUE(back == rows[y]) << "row " << y << " of " << height;
    }
    return sizes;
  }

  std::string path;
};

const uint8_t SIZES[] = {3, 4};

TEST_F(TgaRleEncoderTest, RowsOfRunsAndStretches) {
  struct Case {
    const char* name;
    Bytes (*row)(uint8_t size);
    uint32_t bytes3, bytes4;  // expected for 3- and 4-byte pixels
  };
  using B = RowBuilder;
  const Case CASES[] = {
      {"one pixel", [](uint8_t s) { return B(s).run(1, 1).row(); }, 4, 5},
      {"two alike", [](uint8_t s) { return B(s).run(1, 2).row(); }, 4, 5},
      {"two unlike", [](uint8_t s) { return B(s).distinct(2).row(); }, 7, 9},
      {"run of 128", [](uint8_t s) { return B(s).run(1, 128).row(); }, 4, 5},
      {"run of 129", [](uint8_t s) { return B(s).run(1, 129).row(); }, 8, 10},
      {"run of 130", [](uint8_t s) { return B(s).run(1, 130).row(); }, 8, 10},
      {"run of 257", [](uint8_t s) { return B(s).run(1, 257).row(); }, 12, 15},
      {"stretch of 128", [](uint8_t s) { return B(s).distinct(128).row(); }, 385, 513},
      {"stretch of 129", [](uint8_t s) { return B(s).distinct(129).row(); }, 389, 518},
      {"alternating 200", [](uint8_t s) { return B(s).alternate(1, 2, 200).row(); }, 602, 802},
      {"runs of two in a stretch",
       [](uint8_t s) { return B(s).distinct(3).run(1, 2).distinct(3).run(2, 2).row(); },
       10 + 4 + 10 + 4, 13 + 5 + 13 + 5},
      // The odd pixel of a run of 129 goes where it saves a count byte.
      {"stretch, then a run of 129",
       [](uint8_t s) { return B(s).distinct(5).run(1, 129).row(); }, 19 + 4, 25 + 5},
      {"a run of 129, then a stretch",
       [](uint8_t s) { return B(s).run(1, 129).distinct(5).row(); }, 4 + 19, 5 + 25},
      {"stretch of 128, then a run of 129",
       [](uint8_t s) { return B(s).distinct(128).run(1, 129).row(); }, 385 + 4 + 4, 513 + 5 + 5},
      {"two runs of 129 meet",
       [](uint8_t s) { return B(s).run(1, 129).run(2, 129).row(); }, 4 + 7 + 4, 5 + 9 + 5},
      {"runs of 129 between stretches",
       [](uint8_t s) { return B(s).distinct(3).run(1, 129).run(2, 129).distinct(3).row(); },
       13 + 4 + 4 + 13, 17 + 5 + 5 + 17},
      {"stretch of 127, runs of 129 on both sides",
       [](uint8_t s) { return B(s).run(1, 129).distinct(127).run(2, 129).row(); },
       4 + 385 + 4 + 4, 5 + 513 + 5 + 5},
      {"a full row of one colour", [](uint8_t s) { return B(s).run(7, 21845).row(); },
       171 * 4, 171 * 5},
      {"a full row alternating", [](uint8_t s) { return B(s).alternate(1, 2, 21845).row(); },
       21845 * 3 + 171, 21845 * 4 + 171},
  };
  for (const Case& t : CASES) {
    for (uint8_t size : SIZES) {
      SCOPED_TRACE(testing::Message() << t.name << ", " << int{size} << " bytes");
      const Bytes row = t.row(size);
      // A row of other pixels after it shows a packet running over.
      const uint32_t width = static_cast<uint32_t>(row.size() / size);
      const Bytes after = RowBuilder(size).run(0xEE, width).row();
      const std::vector<uint32_t> got = roundTrip({row, after}, size);
      ASSERT_EQ(2u, got.size());
      EXPECT_EQ(size == 3 ? t.bytes3 : t.bytes4, got[0]);
      EXPECT_EQ(leastBytes(row, size), got[0]);
    }
  }
}

// A pixel of 4 bytes differs from another in alpha alone: {1, 1, 1, 1} and
// {1, 1, 1, 9}. A 3-byte pixel sees only their colour.
TEST_F(TgaRleEncoderTest, EveryShortRowTakesTheLeastBytes) {
  const uint8_t PIXELS[3][4] = {{1, 1, 1, 1}, {1, 1, 1, 9}, {2, 3, 4, 5}};
  for (uint8_t size : SIZES) {
    for (uint32_t width = 1; width <= 7; ++width) {
      SCOPED_TRACE(testing::Message() << width << " pixels of " << int{size} << " bytes");
      std::vector<Bytes> rows;
      uint32_t count = 1;
      for (uint32_t i = 0; i < width; ++i) count *= 3;
      for (uint32_t code = 0; code < count; ++code) {
        Bytes row;
        for (uint32_t i = 0, c = code; i < width; ++i, c /= 3)
          row.insert(row.end(), PIXELS[c % 3], PIXELS[c % 3] + size);
        rows.push_back(row);
      }
      const std::vector<uint32_t> got = roundTrip(rows, size);
      for (size_t r = 0; r < rows.size() && !HasFailure(); ++r)
        EXPECT_EQ(leastBytes(rows[r], size), got[r]) << "row " << r;
    }
  }
}

// Random rows of runs and stretches whose lengths lie about the 128-pixel
// limits, so the odd pixels of runs meet stretches of every length.
TEST_F(TgaRleEncoderTest, RandomRowsAboutThePacketLimitTakeTheLeastBytes) {
  const uint32_t RUNS[] = {2, 3, 127, 128, 129, 130, 255, 256, 257, 385};
  const uint32_t STRETCHES[] = {0, 1, 2, 126, 127, 128, 129, 255, 256, 257};
  constexpr uint32_t WIDTH = 1500;
  std::mt19937 random(24);
  for (uint8_t size : SIZES) {
    SCOPED_TRACE(testing::Message() << int{size} << " bytes");
    std::vector<Bytes> rows;
    for (int r = 0; r < 200; ++r) {
      RowBuilder builder(size);
      Bytes row;
      for (uint8_t color = 0; row.size() < WIDTH * size; ++color) {
        builder.distinct(STRETCHES[random() % 10]).run(color, RUNS[random() % 10]);
        row = builder.row();
      }
      row.resize(WIDTH * size);
      rows.push_back(row);
    }
    rows.push_back(RowBuilder(size).run(1, WIDTH).row());
    const std::vector<uint32_t> got = roundTrip(rows, size);
    for (size_t r = 0; r < rows.size() && !HasFailure(); ++r)
      EXPECT_EQ(leastBytes(rows[r], size), got[r]) << "row " << r;
  }
}

TEST(TgaRleEncoder, BoundIsEveryPixelRaw) {
  EXPECT_EQ(4u, TgaRleEncoder(1, 3).bound());
  EXPECT_EQ(21845u * 3 + 171, TgaRleEncoder(21845, 3).bound());
  EXPECT_EQ(21845u * 4 + 171, TgaRleEncoder(21845, 4).bound());
  EXPECT_EQ(0u, TgaRleEncoder(0, 4).bound());
}

using Encode = uint32_t (*)(const uint8_t*, uint16_t, uint8_t, uint8_t*);
struct Version {
  const char* name;
  Encode encode;
};
const Version VERSIONS[] = {
#if PAVOLA_TGA_RLE_SSE2
    {"SSE2", encodeRleSse2},
#endif
    {"chosen", [](const uint8_t* row, uint16_t width, uint8_t size, uint8_t* out) {
       return TgaRleEncoder(width, size).encodeRow(row, out);
     }},
};

// A random row: stretches of pixels whose bytes are 0 or 1 (so that bytes
// match at every distance and pixels now and then), and runs, of one
// pixel to several packets, each unlike the one before in one byte alone.
Bytes randomRow(std::mt19937& random, uint8_t size, uint32_t width) {
  const uint32_t RUNS[] = {1, 1, 1, 2, 2, 3, 5, 16, 21, 22, 64, 127, 128, 129, 257, 1000};
  Bytes row;
  uint8_t pixel[4] = {9, 9, 9, 9};
  while (row.size() < width * size) {
    if (random() % 4 == 0) {
      for (uint32_t n = random() % 200; n > 0; --n) row.push_back(random() % 2);
      row.resize(row.size() / size * size);
      continue;
    }
    pixel[random() % size] += 1 + random() % 255;
    for (uint32_t n = RUNS[random() % 16]; n > 0; --n) row.insert(row.end(), pixel, pixel + size);
  }
  row.resize(width * size);
  return row;
}

// Each version against the plain one, on rows that end where their buffer
// does, at starts of each alignment modulo 4 in turn, into a buffer of the
// bound exactly: a sanitizer sees any byte read or written past either.
TEST(TgaRleEncoder, FastVersionsAgreeWithThePlainOne) {
  std::vector<uint16_t> widths;
  for (uint16_t width = 0; width <= 300; ++width) widths.push_back(width);
  std::mt19937 random(24);
  for (int n = 0; n < 200; ++n) widths.push_back(static_cast<uint16_t>(301 + random() % 21545));
  widths.push_back(21845);
  for (const Version& version : VERSIONS) {
    for (uint8_t size : SIZES) {
      for (uint16_t width : widths) {
        const uint32_t offset = width % 4;
        SCOPED_TRACE(testing::Message() << version.name << ", " << width << " pixels of "
                                        << int{size} << " bytes at " << offset);
        const Bytes row = randomRow(random, size, width);
        Bytes placed(offset);
        placed.insert(placed.end(), row.begin(), row.end());
        const uint32_t bound = TgaRleEncoder(width, size).bound();
        Bytes plain(bound), fast(bound);
        const uint32_t plainBytes = encodeRlePlain(row.data(), width, size, plain.data());
        const uint32_t fastBytes = version.encode(placed.data() + offset, width, size, fast.data());
        ASSERT_EQ(plainBytes, fastBytes);
        ASSERT_TRUE(std::equal(plain.begin(), plain.begin() + plainBytes, fast.begin()));
      }
    }
  }
}

}  // namespace
