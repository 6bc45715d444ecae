// Any bytes as a TGA file: opened read-only, its rows read (each checked
// against the file's bytes), the partial test and the extent scan run; then
// opened read-write and created anew, rows and headers written and read back.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "image/tga_image.h"

namespace {

// Where picture row y is stored, as a file offset (may lie past 2^31).
uint32_t rowOffset(const TgaHeader& h, int16_t y) {
  uint16_t r = static_cast<uint16_t>(y - h.yOrigin());
  if (!h.upperLeftOrigin()) r = static_cast<uint16_t>(h.height() - 1 - r);
  return static_cast<uint32_t>(r) * h.width() * 3u + TGA_HEADER_SIZE;
}

// The rows worth reading: the first and last stored, around the origin,
// past the end and at the 16-bit edges.
std::vector<int16_t> probeRows(const TgaHeader& h) {
  const int origin = h.yOrigin();
  return {static_cast<int16_t>(origin), static_cast<int16_t>(origin + 1),
          static_cast<int16_t>(origin + h.height() - 1), static_cast<int16_t>(origin + h.height()),
          0, -1, 1, 32767, -32768};
}

// readRow must deliver exactly the bytes the file holds there, zero after
// its end, and succeed only when the whole row is present.
void checkRow(TgaImage& img, int16_t y, const uint8_t* data, size_t size) {
  const TgaHeader h = img.getHeader();
  const size_t length = h.width() * 3u;
  const bool read = img.readRow(y);
  const uint64_t at = rowOffset(h, y);
  const bool whole = length == 0 || at + length <= size;
  if (read != whole) fail("readRow result differs from the file");
  std::vector<uint8_t> expected(length, 0);
  if (length != 0 && at < size)
    std::memcpy(expected.data(), data + at, std::min<uint64_t>(length, size - at));
  if (length != 0 && std::memcmp(img.rowBuffer.data(), expected.data(), length) != 0)
    fail("readRow delivered other bytes than the file's");
}

void readOnly(const std::string& path, const uint8_t* data, size_t size) {
  TgaImage img;
  bool opened = img.open(path.c_str(), OpenMode::readOnly);
  if (opened != (size >= TGA_HEADER_SIZE)) fail("open result differs from the file length");
  if (!opened) return;
  // The driver asks an unknown output picture whether it is partial, too.
  if (!img.isValid()) {
    img.isPartial();
    if (img.readRow(0) || img.writeRow(0)) fail("rows of an unknown picture were accepted");
    return;
  }
  const TgaHeader h = img.getHeader();
  if (std::memcmp(h.bytes, data, TGA_HEADER_SIZE) != 0) fail("header differs from the file");
  if (img.rowBuffer.size() != h.width()) fail("row buffer is not one row");
  for (int16_t y : probeRows(h)) checkRow(img, y, data, size);
  if (img.isPartial()) {
    int16_t firstColumn, firstRow, lastColumn, lastRow;
    img.scanExtent(firstColumn, firstRow, lastColumn, lastRow, nullptr);
  }
  img.close();
}

// Rows written and read back through the window, in a file modified in
// place and in one created anew (appended rows also in place).
void writeRows(TgaImage& img) {
  const TgaHeader h = img.getHeader();
  for (int16_t y : probeRows(h)) {
    const size_t length = img.rowBuffer.size() * sizeof(Pixel);
    if (length != 0) std::memset(img.rowBuffer.data(), static_cast<uint8_t>(y) ^ 0x5A, length);
    const std::vector<Pixel> written = img.rowBuffer;
    // A row a new file appends, or one overwritten whole, may be put in
    // place in its window instead.
    Pixel* place = (y & 1) != 0 ? img.overwrittenRow(y) : img.appendedRow(y);
    if (place != nullptr && length != 0) std::memcpy(place, written.data(), length);
    const bool stored = place != nullptr ? img.writeAppendedRow(y) : img.writeRow(y);
    // Every row of a picture can be written (positions are 64-bit).
    if (!stored) {
      fail("writeRow failed");
      continue;
    }
    if (!img.readRow(y)) fail("a row just written cannot be read");
    if (length != 0 && std::memcmp(written.data(), img.rowBuffer.data(), length) != 0)
      fail("a row read back differs from the one written");
  }
}

void readWrite(const std::string& path, const uint8_t* data, size_t size) {
  writeFile(path, data, size);
  TgaImage img;
  if (!img.open(path.c_str(), OpenMode::readWrite) || !img.isValid()) return;
  writeRows(img);
  // Same picture, the other row order: rows land elsewhere.
  TgaHeader h = img.getHeader();
  h.setDescriptor(static_cast<uint8_t>(h.descriptor() ^ UPPER_LEFT_ORIGIN_BIT));
  if (!img.writeHeader(h)) fail("writeHeader failed");
  writeRows(img);
  if (!img.close()) fail("close failed on a file modified in place");
}

void create(const std::string& path, const uint8_t* data, size_t size) {
  TgaImage img;
  if (img.open(path.c_str(), OpenMode::create)) fail("open with create answered true");
  TgaHeader h = img.getHeader();
  if (size >= TGA_HEADER_SIZE) std::memcpy(h.bytes, data, TGA_HEADER_SIZE);
  // A header too wide for a row is refused and leaves the picture as it was.
  if (!img.writeHeader(h) && h.width() <= MAX_WIDTH) fail("writeHeader failed on a new file");
  if (img.isValid()) writeRows(img);
  const int64_t length = img.length();
  if (!img.close()) fail("close failed on a new file");
  struct stat info;
  if (stat(path.c_str(), &info) != 0) fail("the new file is not in place");
  if (info.st_size != length) fail("the new file's length differs from the one written");
  unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The extent scan's progress lines would drown libFuzzer's own (stderr).
  if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("cannot silence stdout");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string input = scratchDirectory() + "/INPUT.TGA";
  static const std::string modified = scratchDirectory() + "/MODIFIED.TGA";
  static const std::string created = scratchDirectory() + "/CREATED.TGA";
  writeFile(input, data, size);
  try {
    readOnly(input, data, size);
    readWrite(modified, data, size);
    create(created, data, size);
  } catch (const FatalExit& e) {
    // Only a supported header too wide to be opened ends a run here.
    if (e.message != "Sorry: Can't handle Witdh > 21845") fail(e.message.c_str());
  }
  return 0;
}
