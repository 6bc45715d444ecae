// Hand-made files of every kind the decoders read, each read row by row
// through TgaImage and checked against the pixels the case states (picture
// rows top to bottom, red-green-blue as written here).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/tga_image.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<std::vector<Pixel>>;

Pixel rgb(uint8_t r, uint8_t g, uint8_t b) { return Pixel{b, g, r}; }
const Pixel BLACK = rgb(0, 0, 0);

struct Map {
  uint8_t type = 0;
  uint16_t first = 0, length = 0;
  uint8_t bits = 0;
};

// The header, then `rest` (id field, colour map and pixels) as given.
Bytes tgaFile(uint8_t type, uint8_t bits, uint16_t width, uint16_t height, uint8_t descriptor,
              const Bytes& rest, Map map = {}, uint8_t idLength = 0) {
  Bytes b;
  b.reserve(TGA_HEADER_SIZE + rest.size());
  b = {idLength, map.type, type,
             static_cast<uint8_t>(map.first), static_cast<uint8_t>(map.first >> 8),
             static_cast<uint8_t>(map.length), static_cast<uint8_t>(map.length >> 8), map.bits,
             0, 0, 0, 0,
             static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
             static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8), bits, descriptor};
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The file with its origin fields set.
Bytes atOrigin(Bytes file, uint16_t x, uint16_t y) {
  file[8] = static_cast<uint8_t>(x);
  file[9] = static_cast<uint8_t>(x >> 8);
  file[10] = static_cast<uint8_t>(y);
  file[11] = static_cast<uint8_t>(y >> 8);
  return file;
}

constexpr uint8_t TOP = 0x20;          // top row stored first
constexpr uint8_t TOP_ALPHA = 0x28;    // and 8 attribute bits
constexpr uint8_t RIGHT_TO_LEFT = 0x10;

struct Case {
  const char* name;
  Bytes file;
  Rows rows;
  std::vector<Bytes> alpha = {};  // empty: the picture carries none
  std::vector<bool> whole = {};   // readRow's result by row; empty: all true
};

// 16-bit true colour: 5 bits a channel (x 255 / 31, rounded down), the
// top bit no colour. 0x0421 is 1,1,1; 0x4210 is 16,16,16.
const Bytes SIXTEEN_BIT = {0xFF, 0x7F, 0x1F, 0x00, 0xE0, 0x83, 0x21, 0x04, 0x10, 0x42, 0x00, 0x7C};
const Rows SIXTEEN_BIT_ROWS = {{rgb(255, 255, 255), rgb(0, 0, 255), rgb(0, 255, 0)},
                               {rgb(8, 8, 8), rgb(131, 131, 131), rgb(255, 0, 0)}};

std::vector<Case> cases() {
  return {
      {"16-bit true colour", tgaFile(2, 16, 3, 2, TOP, SIXTEEN_BIT), SIXTEEN_BIT_ROWS},
      {"15-bit true colour", tgaFile(2, 15, 3, 2, TOP, SIXTEEN_BIT), SIXTEEN_BIT_ROWS},
      {"24-bit, bottom row first",
       tgaFile(2, 24, 2, 2, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
       {{rgb(9, 8, 7), rgb(12, 11, 10)}, {rgb(3, 2, 1), rgb(6, 5, 4)}}},
      // Every row stored: a whole picture, whatever the origin says (GIMP's
      // "top left" puts the height there).
      {"24-bit, Y origin = height", atOrigin(tgaFile(2, 24, 1, 2, TOP, {1, 2, 3, 4, 5, 6}), 0, 2),
       {{rgb(3, 2, 1)}, {rgb(6, 5, 4)}}},
      {"24-bit, bottom row first, both origins set",
       atOrigin(tgaFile(2, 24, 1, 2, 0, {1, 2, 3, 4, 5, 6}), 7, 1),
       {{rgb(6, 5, 4)}, {rgb(3, 2, 1)}}},
      {"24-bit after an id field",
       tgaFile(2, 24, 1, 2, TOP, {'n', 'a', 'm', 'e', '!', 1, 2, 3, 4, 5, 6}, {}, 5),
       {{rgb(3, 2, 1)}, {rgb(6, 5, 4)}}},
      {"24-bit after a colour map it does not use",
       tgaFile(2, 24, 1, 2, TOP, {9, 9, 9, 9, 9, 9, 1, 2, 3, 4, 5, 6}, {1, 0, 2, 24}),
       {{rgb(3, 2, 1)}, {rgb(6, 5, 4)}}},
      {"24-bit right to left",
       tgaFile(2, 24, 2, 1, TOP | RIGHT_TO_LEFT, {1, 2, 3, 4, 5, 6}),
       {{rgb(6, 5, 4), rgb(3, 2, 1)}}},
      {"32-bit with alpha",
       tgaFile(2, 32, 2, 1, TOP_ALPHA, {1, 2, 3, 0, 4, 5, 6, 200}),
       {{rgb(3, 2, 1), rgb(6, 5, 4)}}, {{0, 200}}},
      // Krita says 4 attribute bits of a full byte of alpha.
      {"32-bit with 4 attribute bits: alpha",
       tgaFile(2, 32, 2, 1, 0x24, {1, 2, 3, 128, 4, 5, 6, 0}),
       {{rgb(3, 2, 1), rgb(6, 5, 4)}}, {{128, 0}}},
      {"32-bit without attribute bits: no alpha",
       tgaFile(2, 32, 2, 1, TOP, {1, 2, 3, 0, 4, 5, 6, 200}),
       {{rgb(3, 2, 1), rgb(6, 5, 4)}}},
      {"8-bit grey", tgaFile(3, 8, 3, 1, TOP, {0, 128, 255}),
       {{rgb(0, 0, 0), rgb(128, 128, 128), rgb(255, 255, 255)}}},
      {"16-bit grey and alpha", tgaFile(3, 16, 2, 1, TOP_ALPHA, {7, 255, 9, 30}),
       {{rgb(7, 7, 7), rgb(9, 9, 9)}}, {{255, 30}}},
      {"16-bit grey, 1 attribute bit: alpha", tgaFile(3, 16, 2, 1, 0x21, {7, 255, 9, 30}),
       {{rgb(7, 7, 7), rgb(9, 9, 9)}}, {{255, 30}}},
      {"16-bit grey without attribute bits: no alpha", tgaFile(3, 16, 2, 1, TOP, {7, 255, 9, 30}),
       {{rgb(7, 7, 7), rgb(9, 9, 9)}}},
      // Entries 2 and 3 are stored; 0 and 200 lie outside the map.
      {"8-bit indices into a 24-bit map from entry 2",
       tgaFile(1, 8, 4, 1, TOP, Bytes{10, 20, 30, 40, 50, 60} + Bytes{2, 3, 0, 200},
               {1, 2, 2, 24}),
       {{rgb(30, 20, 10), rgb(60, 50, 40), BLACK, BLACK}}},
      {"16-bit indices into a 16-bit map",
       tgaFile(1, 16, 3, 1, TOP,
               Bytes{0x1F, 0x00, 0x00, 0x7C} + Bytes{0x00, 0x01, 0x01, 0x01, 0, 0},
               {1, 256, 2, 16}),
       {{rgb(0, 0, 255), rgb(255, 0, 0), BLACK}}},
      {"8-bit indices into a 15-bit map",
       tgaFile(1, 8, 2, 1, TOP, Bytes{0xE0, 0x03, 0x21, 0x04} + Bytes{1, 0}, {1, 0, 2, 15}),
       {{rgb(8, 8, 8), rgb(0, 255, 0)}}},
      {"a 32-bit map with alpha",
       tgaFile(1, 8, 3, 1, TOP_ALPHA, Bytes{1, 2, 3, 100, 4, 5, 6, 255} + Bytes{1, 0, 9},
               {1, 0, 2, 32}),
       {{rgb(6, 5, 4), rgb(3, 2, 1), BLACK}}, {{255, 100, 255}}},
      // GIMP's indexed picture with alpha: the descriptor's attribute bits
      // are the indices', and the entry (0, 0, 0, 0) is the clear one.
      {"a 32-bit map, no attribute bits: alpha",
       tgaFile(1, 8, 3, 1, TOP, Bytes{1, 2, 3, 255, 0, 0, 0, 0} + Bytes{0, 1, 0}, {1, 0, 2, 32}),
       {{rgb(3, 2, 1), BLACK, rgb(3, 2, 1)}}, {{255, 0, 255}}},
      {"run-length indices into a 32-bit map: alpha",
       tgaFile(9, 8, 3, 1, TOP, Bytes{1, 2, 3, 255, 0, 0, 0, 0} + Bytes{0x81, 1, 0x00, 0},
               {1, 0, 2, 32}),
       {{BLACK, BLACK, rgb(3, 2, 1)}}, {{0, 0, 255}}},
      // A writer that leaves the byte empty; so are the attribute bits.
      {"a 32-bit map whose every alpha is 0: opaque",
       tgaFile(1, 8, 2, 1, TOP_ALPHA, Bytes{1, 2, 3, 0, 4, 5, 6, 0} + Bytes{1, 0}, {1, 0, 2, 32}),
       {{rgb(6, 5, 4), rgb(3, 2, 1)}}},
      // A run of 3 and a raw packet of 3 over rows of 2 pixels.
      {"run-length 24-bit, packets across rows",
       tgaFile(10, 24, 2, 3, TOP, {0x82, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
       {{rgb(3, 2, 1), rgb(3, 2, 1)}, {rgb(3, 2, 1), rgb(6, 5, 4)},
        {rgb(9, 8, 7), rgb(12, 11, 10)}}},
      {"run-length 24-bit, Y origin = height",
       atOrigin(tgaFile(10, 24, 2, 3, TOP, {0x82, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
                0, 3),
       {{rgb(3, 2, 1), rgb(3, 2, 1)}, {rgb(3, 2, 1), rgb(6, 5, 4)},
        {rgb(9, 8, 7), rgb(12, 11, 10)}}},
      {"run-length 24-bit, bottom row first",
       tgaFile(10, 24, 2, 2, 0, {0x81, 1, 2, 3, 0x81, 4, 5, 6}),
       {{rgb(6, 5, 4), rgb(6, 5, 4)}, {rgb(3, 2, 1), rgb(3, 2, 1)}}},
      {"run-length 32-bit with alpha",
       tgaFile(10, 32, 3, 1, TOP_ALPHA, {0x81, 1, 2, 3, 40, 0x00, 4, 5, 6, 50}),
       {{rgb(3, 2, 1), rgb(3, 2, 1), rgb(6, 5, 4)}}, {{40, 40, 50}}},
      {"run-length 16-bit", tgaFile(10, 16, 3, 1, TOP, {0x81, 0x1F, 0x00, 0x00, 0x00, 0x7C}),
       {{rgb(0, 0, 255), rgb(0, 0, 255), rgb(255, 0, 0)}}},
      {"run-length grey", tgaFile(11, 8, 3, 1, TOP, {0x81, 50, 0x00, 60}),
       {{rgb(50, 50, 50), rgb(50, 50, 50), rgb(60, 60, 60)}}},
      {"run-length colour-mapped",
       tgaFile(9, 8, 3, 1, TOP, Bytes{1, 2, 3, 4, 5, 6} + Bytes{0x81, 1, 0x00, 0}, {1, 0, 2, 24}),
       {{rgb(6, 5, 4), rgb(6, 5, 4), rgb(3, 2, 1)}}},
      {"run-length right to left",
       tgaFile(10, 24, 3, 1, TOP | RIGHT_TO_LEFT, {0x81, 1, 2, 3, 0x00, 4, 5, 6}),
       {{rgb(6, 5, 4), rgb(3, 2, 1), rgb(3, 2, 1)}}},
      // The data ends inside the raw packet that begins row 1.
      {"run-length cut short",
       tgaFile(10, 24, 2, 3, TOP, {0x81, 1, 2, 3, 0x01, 4, 5, 6}),
       {{rgb(3, 2, 1), rgb(3, 2, 1)}, {rgb(6, 5, 4), BLACK}, {BLACK, BLACK}},
       {}, {true, false, false}},
      {"16-bit uncompressed cut short",
       tgaFile(2, 16, 2, 2, TOP, {0xFF, 0x7F, 0x1F, 0x00, 0x00, 0x7C}),
       {{rgb(255, 255, 255), rgb(0, 0, 255)}, {rgb(255, 0, 0), BLACK}},
       {}, {true, false}},
  };
}

class TgaRowDecoderTest : public testing::Test {
 protected:
  void SetUp() override {
    path = testing::TempDir() + "tga_row_decoder_test_" + std::to_string(getpid()) + ".tga";
  }
  void TearDown() override { std::remove(path.c_str()); }

  void writeFile(const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  std::string path;
};

TEST_F(TgaRowDecoderTest, ReadsEveryKind) {
  for (const Case& t : cases()) {
    SCOPED_TRACE(t.name);
    writeFile(t.file);
    TgaImage img;
    ASSERT_TRUE(img.open(path.c_str(), OpenMode::readOnly));
    ASSERT_TRUE(img.isValid()) << img.unreadableReason();
    EXPECT_EQ(!t.alpha.empty(), img.hasAlpha());
    for (size_t y = 0; y < t.rows.size(); ++y) {
      SCOPED_TRACE(testing::Message() << "row " << y);
      const bool whole = t.whole.empty() || t.whole[y];
      EXPECT_EQ(whole, img.readRow(static_cast<int16_t>(y)));
      ASSERT_EQ(t.rows[y].size(), img.rowBuffer.size());
      for (size_t x = 0; x < t.rows[y].size(); ++x) {
        const Pixel p = img.rowBuffer[x];
        EXPECT_EQ(t.rows[y][x], p) << "column " << x << ": " << int{p.red} << ','
                                   << int{p.green} << ',' << int{p.blue};
      }
      if (!t.alpha.empty()) {
        EXPECT_EQ(t.alpha[y], Bytes(img.alphaRow.begin(), img.alphaRow.end()));
      }
    }
    // Only the plain kind, and 32-bit true colour with alpha, can be
    // written in place.
    const bool bits = t.file[16] == 24 || (t.file[16] == 32 && img.hasAlpha());
    EXPECT_EQ(t.file[2] == 2 && bits && !(t.file[17] & RIGHT_TO_LEFT), img.isWritable());
    img.close();
  }
}

// Run-length rows read in any order (bottom-up pictures are read from
// their last stored row) give the same pixels as in order.
TEST_F(TgaRowDecoderTest, PackedRowsInAnyOrder) {
  writeFile(tgaFile(10, 24, 2, 3, TOP, {0x82, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  TgaImage img;
  ASSERT_TRUE(img.open(path.c_str(), OpenMode::readOnly));
  const Rows rows = {{rgb(3, 2, 1), rgb(3, 2, 1)}, {rgb(3, 2, 1), rgb(6, 5, 4)},
                     {rgb(9, 8, 7), rgb(12, 11, 10)}};
  for (int y : {2, 0, 1, 1, 2, 0}) {
    SCOPED_TRACE(y);
    ASSERT_TRUE(img.readRow(static_cast<int16_t>(y)));
    EXPECT_EQ(rows[y][0], img.rowBuffer[0]);
    EXPECT_EQ(rows[y][1], img.rowBuffer[1]);
  }
  EXPECT_FALSE(img.readRow(3));  // past the picture
}

TEST_F(TgaRowDecoderTest, CompressedPictureIsPartialWhenItsDataEndsEarly) {
  struct PartialCase {
    const char* name;
    Bytes file;
    bool partial;
  };
  const PartialCase CASES[] = {
      {"complete", tgaFile(10, 24, 2, 2, TOP, {0x83, 1, 2, 3}), false},
      {"complete, footer after it", tgaFile(10, 24, 2, 2, TOP, {0x83, 1, 2, 3, 0, 0, 0}), false},
      {"last packet cut short", tgaFile(10, 24, 2, 2, TOP, {0x82, 1, 2, 3, 0x00, 4, 5}), true},
      {"no packets", tgaFile(10, 24, 2, 2, TOP, {}), true},
      {"uncompressed 16-bit, one byte short", tgaFile(2, 16, 1, 2, TOP, {1, 2, 3}), true},
      {"uncompressed 16-bit, complete", tgaFile(2, 16, 1, 2, TOP, {1, 2, 3, 4}), false},
  };
  for (const PartialCase& t : CASES) {
    SCOPED_TRACE(t.name);
    writeFile(t.file);
    TgaImage img;
    ASSERT_TRUE(img.open(path.c_str(), OpenMode::readOnly));
    EXPECT_EQ(t.partial, img.isPartial());
  }
}

TEST_F(TgaRowDecoderTest, RefusedHeadersSayWhy) {
  struct RefusedCase {
    Bytes file;
    const char* why;
  };
  const RefusedCase CASES[] = {
      {tgaFile(32, 8, 1, 1, TOP, {0}), "image type 32 is not a TGA kind that is read"},
      {tgaFile(0, 0, 1, 1, TOP, {}), "image type 0: the file holds no picture"},
      {tgaFile(2, 8, 1, 1, TOP, {0}), "8 bits a pixel in a true-colour picture"},
      {tgaFile(3, 24, 1, 1, TOP, {0, 0, 0}), "24 bits a pixel in a grey picture"},
      {tgaFile(1, 8, 1, 1, TOP, {0}), "a colour-mapped picture without a colour map"},
      {tgaFile(1, 8, 1, 1, TOP, {0, 0}, {1, 0, 1, 8}), "colour map entries of 8 bits"},
      {tgaFile(2, 24, 1, 1, 0x60, {0, 0, 0}), "interleaved rows (descriptor bits 6-7: 1)"},
      {tgaFile(2, 24, 1, 1, TOP, {0, 0, 0}, {2, 0, 0, 0}), "colour map type 2"},
  };
  for (const RefusedCase& t : CASES) {
    SCOPED_TRACE(t.why);
    writeFile(t.file);
    TgaImage img;
    ASSERT_TRUE(img.open(path.c_str(), OpenMode::readOnly));
    EXPECT_FALSE(img.isValid());
    EXPECT_EQ(t.why, img.unreadableReason());
    EXPECT_FALSE(img.readRow(0));
  }
}

}  // namespace

// A run-length file longer than the decoder holds whole is read through
// its 32 KB buffer, a shorter one from memory: the same packets give the
// same rows either way, across the buffer's edges and in any order. The
// short file is the long one's data cut in the middle of a row.
TEST_F(TgaRowDecoderTest, FilesHeldWholeAndReadInPiecesGiveTheSameRows) {
  constexpr uint16_t WIDTH = 1000, HEIGHT = 1200;  // about 2.4 MB of packets
  Bytes packets;
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  // Raw packets of up to 128 pixels and runs, running on across rows.
  for (uint32_t left = uint32_t{WIDTH} * HEIGHT; left != 0;) {
    const uint32_t n = std::min<uint32_t>(left, next() % 128 + 1);
    if (next() % 3 == 0) {
      packets.push_back(static_cast<uint8_t>(0x80 | (n - 1)));
      for (int c = 0; c < 3; ++c) packets.push_back(static_cast<uint8_t>(next()));
    } else {
      packets.push_back(static_cast<uint8_t>(n - 1));
      for (uint32_t i = 0; i < n * 3; ++i) packets.push_back(static_cast<uint8_t>(next()));
    }
    left -= n;
  }
  ASSERT_GT(packets.size(), size_t{2} << 20);
  const Bytes whole = tgaFile(10, 24, WIDTH, HEIGHT, TOP, packets);
  const Bytes cut(whole.begin(), whole.begin() + (1 << 20) + 1500);

  Rows wholeRows(HEIGHT);
  writeFile(whole);
  {
    TgaImage img;
    ASSERT_TRUE(img.open(path.c_str(), OpenMode::readOnly));
    EXPECT_FALSE(img.isPartial());
    for (int y = HEIGHT - 1; y >= 0; --y) {  // from the end: the index first
      ASSERT_TRUE(img.readRow(static_cast<int16_t>(y))) << y;
      wholeRows[y] = img.rowBuffer;
    }
  }
  writeFile(cut);
  TgaImage img;
  ASSERT_TRUE(img.open(path.c_str(), OpenMode::readOnly));
  EXPECT_TRUE(img.isPartial());
  int16_t y = 0;
  for (; img.readRow(y); ++y) ASSERT_EQ(wholeRows[y], img.rowBuffer) << y;
  // The cut lies well inside the picture.
  EXPECT_GT(y, 100);
  EXPECT_LT(y, HEIGHT - 100);
  for (int16_t again : {static_cast<int16_t>(y - 1), int16_t{0}, static_cast<int16_t>(y / 2)}) {
    ASSERT_TRUE(img.readRow(again));
    EXPECT_EQ(wholeRows[again], img.rowBuffer) << again;
  }
}
