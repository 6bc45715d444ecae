// The extent scan skips the pixels that cannot move its edges; here it is
// held against the plain two full passes over every row, on band files
// whose sparse content sits at every byte offset. Which files are bands at
// all, and where their rows go, is a table of hand-made files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "image/tga_image.h"

namespace {

struct Extent {
  int firstColumn, firstRow, lastColumn, lastRow;
};

using Rows = std::vector<std::vector<Pixel>>;

bool isBlack(const Pixel& p) { return p.blue == 0 && p.green == 0 && p.red == 0; }

// Both column passes over the whole row, as the scan is defined.
Extent referenceExtent(const Rows& rows, int width, int yOrigin) {
  int left = width - 1, right = 0;
  for (const std::vector<Pixel>& row : rows) {
    for (int j = 0; j < width; ++j)
      if (!isBlack(row[j]) && j < left) left = j;
    for (int j = width - 1; j >= 0; --j)
      if (!isBlack(row[j]) && j > right) right = j;
  }
  if (right < left) {
    left = 0;
    right = width - 1;
  }
  return {left, yOrigin, right, yOrigin + static_cast<int>(rows.size()) - 1};
}

std::string bandFile(int width, int height, int yOrigin, const Rows& rows) {
  TgaHeader h = TgaHeader::newPictureTemplate();
  h.setWidth(static_cast<uint16_t>(width));
  h.setHeight(static_cast<uint16_t>(height));
  h.setYOrigin(static_cast<uint16_t>(yOrigin));
  std::string bytes(reinterpret_cast<const char*>(h.bytes), TGA_HEADER_SIZE);
  for (const std::vector<Pixel>& row : rows)
    bytes.append(reinterpret_cast<const char*>(row.data()), row.size() * 3);
  return bytes;
}

// The rows the scan reports, as its progress lines would show them.
std::string scannedRows;
void recordRow(int row) { scannedRows += "Analysing [" + std::to_string(row) + "]\r"; }

class ScanExtentTest : public testing::Test {
 protected:
  void SetUp() override {
    path = testing::TempDir() + "partial_picture_test_" + std::to_string(getpid()) + ".tga";
  }
  void TearDown() override { std::remove(path.c_str()); }

  // Writes the file, scans it and returns the extent and the progress text.
  Extent scan(const std::string& bytes, std::string* progress) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    TgaImage img;
    EXPECT_TRUE(img.open(path.c_str(), OpenMode::readOnly));
    int16_t firstColumn, firstRow, lastColumn, lastRow;
    scannedRows.clear();
    img.scanExtent(firstColumn, firstRow, lastColumn, lastRow, recordRow);
    *progress = scannedRows;
    img.close();
    return {firstColumn, firstRow, lastColumn, lastRow};
  }

  std::string path;
};

std::string progressLines(int from, int to) {
  std::string text;
  for (int row = from; row <= to; ++row) text += "Analysing [" + std::to_string(row) + "]\r";
  return text;
}

void expectExtent(const Extent& want, const Extent& got) {
  EXPECT_EQ(want.firstColumn, got.firstColumn);
  EXPECT_EQ(want.firstRow, got.firstRow);
  EXPECT_EQ(want.lastColumn, got.lastColumn);
  EXPECT_EQ(want.lastRow, got.lastRow);
}

TEST_F(ScanExtentTest, MatchesFullPassesOnSparseBands) {
  std::mt19937 random(20261223);
  const int WIDTHS[] = {1, 2, 3, 5, 8, 11, 16, 17, 24, 41, 100};
  for (int width : WIDTHS) {
    for (int round = 0; round < 12; ++round) {
      const int height = 40;
      const int yOrigin = static_cast<int>(random() % 10);
      const int stored = static_cast<int>(random() % 12);
      // From all black to about one pixel in three with content; one
      // nonzero byte each, so that every byte offset of a pixel is tried.
      const unsigned odds = 1 + round * 3;
      Rows rows(stored, std::vector<Pixel>(width, Pixel{0, 0, 0}));
      for (std::vector<Pixel>& row : rows)
        for (Pixel& p : row)
          if (round > 0 && random() % 100 < odds) {
            uint8_t value = static_cast<uint8_t>(1 + random() % 255);
            switch (random() % 3) {
              case 0: p.blue = value; break;
              case 1: p.green = value; break;
              default: p.red = value; break;
            }
          }
      SCOPED_TRACE(testing::Message() << "width " << width << " round " << round);
      std::string progress;
      Extent got = scan(bandFile(width, height, yOrigin, rows), &progress);
      expectExtent(referenceExtent(rows, width, yOrigin), got);
      EXPECT_EQ(progressLines(yOrigin, yOrigin + stored - 1), progress);
    }
  }
}

// Content only at the far edges or in one column, where a skipped range or a
// word-wise step would first go wrong.
TEST_F(ScanExtentTest, ContentAtTheEdges) {
  struct Case { int width; std::vector<std::vector<int>> columns; int first, last; };
  const Case CASES[] = {
      {9, {{0}}, 0, 0},
      {9, {{8}}, 8, 8},
      {9, {{8}, {0}}, 0, 8},
      {40, {{}, {17}, {}}, 17, 17},
      {40, {{20}, {3, 33}, {21}}, 3, 33},
      {40, {{39}, {38}, {0}}, 0, 39},
      {40, {{}, {}}, 0, 39},
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(testing::Message() << t.width << " wide, first " << t.first);
    Rows rows;
    for (const std::vector<int>& columns : t.columns) {
      rows.emplace_back(t.width, Pixel{0, 0, 0});
      for (int j : columns) rows.back()[j].red = 1;
    }
    std::string progress;
    Extent got = scan(bandFile(t.width, 10, 2, rows), &progress);
    expectExtent({t.first, 2, t.last, 1 + static_cast<int>(rows.size())}, got);
  }
}

// 2 x 3 pictures whose stored row k is grey k + 1, each pixel alike. A file
// that holds every row is whole whatever its Y origin says; a shorter one,
// or one that names its first column, is a band.
TEST_F(ScanExtentTest, WholeWhenEveryRowIsStored) {
  using Bytes = std::string;
  auto file = [](uint8_t type, uint16_t x, uint16_t y, uint8_t descriptor, const Bytes& data) {
    TgaHeader h = TgaHeader::newPictureTemplate();
    h.bytes[2] = type;
    h.setXOrigin(x);
    h.setYOrigin(y);
    h.setWidth(2);
    h.setHeight(3);
    h.setDescriptor(descriptor);
    return Bytes(reinterpret_cast<const char*>(h.bytes), TGA_HEADER_SIZE) + data;
  };
  auto greys = [](int rows) {
    Bytes data;
    for (int k = 0; k < rows; ++k) data += Bytes(6, static_cast<char>(k + 1));
    return data;
  };
  auto runs = [](int rows) {  // one run packet a row
    Bytes data;
    for (int k = 0; k < rows; ++k) data += Bytes{'\x81'} + Bytes(3, static_cast<char>(k + 1));
    return data;
  };
  const Bytes FOOTER = Bytes(8, '\0') + "TRUEVISION-XFILE." + Bytes(1, '\0');
  struct Case {
    const char* name;
    Bytes file;
    bool partial;
    int rowOfFirst;  // the picture row that stored row 0 is read as
    int firstRow, lastRow;
  };
  const Case CASES[] = {
      {"Y origin = height, every row", file(2, 0, 3, 0x20, greys(3)), false, 0, 0, 2},
      {"every row and a footer", file(2, 0, 3, 0x20, greys(3) + FOOTER), false, 0, 0, 2},
      {"bottom row first, every row", file(2, 0, 3, 0x00, greys(3)), false, 2, 0, 2},
      {"band: Y origin 1, two rows", file(2, 0, 1, 0x20, greys(2)), true, 1, 1, 2},
      {"band cut inside its last row", file(2, 0, 1, 0x20, greys(2).substr(0, 9)), true, 1, 1, 1},
      // pavola's own /P band at the first row, with its first column.
      {"X origin, every row", file(2, 1, 0, 0x20, greys(3)), true, 0, 0, 2},
      {"both origins, every row", file(2, 1, 3, 0x20, greys(3)), true, 0, 0, 2},
      {"run-length, Y origin = height, every row", file(10, 0, 3, 0x20, runs(3)), false, 0, 0, 2},
      {"run-length, every row and a footer", file(10, 0, 3, 0x20, runs(3) + FOOTER), false, 0,
       0, 2},
      {"run-length band: Y origin 1, two rows", file(10, 0, 1, 0x20, runs(2)), true, 1, 1, 2},
      {"run-length, last pixel missing", file(10, 0, 1, 0x20, runs(3).substr(0, 10)), true, 1,
       1, 2},
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(t.name);
    std::string progress;
    Extent got = scan(t.file, &progress);
    EXPECT_EQ(t.firstRow, got.firstRow);
    EXPECT_EQ(t.lastRow, got.lastRow);
    TgaImage img;
    ASSERT_TRUE(img.open(path.c_str(), OpenMode::readOnly));
    EXPECT_EQ(t.partial, img.isPartial());
    EXPECT_TRUE(img.readRow(static_cast<int16_t>(t.rowOfFirst)));
    EXPECT_EQ((Pixel{1, 1, 1}), img.rowBuffer[1]);
  }
}

}  // namespace
