// Any bytes as a TGA file: opened read-only, its rows read (plain rows
// checked against the file's bytes, decoded ones against a straight decode of
// the whole picture), the partial test and the extent scan run; then opened
// read-write and created anew, rows and headers written and read back.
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

// `origin` is the picture row stored first: the Y origin, or 0 when the
// file holds every row.
uint16_t storedRow(const TgaHeader& h, uint16_t origin, int16_t y) {
  uint16_t r = static_cast<uint16_t>(y - origin);
  if (!h.upperLeftOrigin()) r = static_cast<uint16_t>(h.height() - 1 - r);
  return r;
}

// Where picture row y of a plain picture is stored, as a file offset (may
// lie past 2^32); its pixels start after an id field and a colour map.
uint64_t rowOffset(const TgaHeader& h, uint16_t origin, int16_t y) {
  TgaPixelFormat format;
  readPixelFormat(h, &format, nullptr);
  return static_cast<uint64_t>(storedRow(h, origin, y)) * h.width() * 3u +
         static_cast<uint64_t>(format.pixelStart);
}

// The row origin of a plain picture of `size` bytes.
uint16_t plainOrigin(const TgaHeader& h, size_t size) {
  TgaPixelFormat format;
  readPixelFormat(h, &format, nullptr);
  const uint64_t need = static_cast<uint64_t>(format.pixelStart) +
                        static_cast<uint64_t>(h.width()) * h.height() * 3u;
  return size >= need ? 0 : h.yOrigin();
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
  const uint64_t at = rowOffset(h, plainOrigin(h, size), y);
  const bool whole = length == 0 || at + length <= size;
  if (read != whole) fail("readRow result differs from the file");
  std::vector<uint8_t> expected(length, 0);
  if (length != 0 && at < size)
    std::memcpy(expected.data(), data + at, std::min<uint64_t>(length, size - at));
  if (length != 0 && std::memcmp(img.rowBuffer.data(), expected.data(), length) != 0)
    fail("readRow delivered other bytes than the file's");
}

// The stored rows of a decoded picture, straight from the file's bytes: the
// run-length packets walked once from the first to the last pixel. Each
// row's raw bytes, and how many of its pixels the data holds.
struct StraightDecode {
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint32_t> held;
};

StraightDecode decodeStraight(const TgaHeader& h, const TgaPixelFormat& f, const uint8_t* data,
                              size_t size) {
  StraightDecode d;
  const uint32_t width = h.width(), bytes = f.pixelBytes;
  d.rows.assign(h.height(), std::vector<uint8_t>(width * bytes, 0));
  d.held.assign(h.height(), 0);
  uint64_t at = static_cast<uint64_t>(f.pixelStart);
  for (uint32_t r = 0; r < h.height(); ++r) {
    if (!f.compressed) {
      const uint64_t start = at + static_cast<uint64_t>(r) * width * bytes;
      const uint64_t room = start < size ? (size - start) / bytes : 0;
      d.held[r] = static_cast<uint32_t>(std::min<uint64_t>(width, room));
      if (d.held[r] != 0) std::memcpy(d.rows[r].data(), data + start, d.held[r] * bytes);
    }
  }
  if (!f.compressed) return d;
  uint64_t pixel = 0;
  const uint64_t total = static_cast<uint64_t>(width) * h.height();
  while (pixel < total && at < size) {
    const uint8_t head = data[at++];
    const uint32_t count = (head & 0x7F) + 1u;
    for (uint32_t i = 0; i < count && pixel < total; ++i, ++pixel) {
      const uint64_t from = head & 0x80 ? at : at + static_cast<uint64_t>(i) * bytes;
      if (from + bytes > size) return d;
      std::memcpy(d.rows[pixel / width].data() + (pixel % width) * bytes, data + from, bytes);
      ++d.held[pixel / width];
    }
    at += head & 0x80 ? bytes : static_cast<uint64_t>(count) * bytes;
  }
  return d;
}

// The colour map as the file holds it, entry by entry. When every entry it
// holds has alpha 0 the map is opaque, and `f` says no alpha.
TgaColorMap mapOf(const TgaHeader& h, TgaPixelFormat& f, const uint8_t* data, size_t size) {
  TgaColorMap map;
  if (f.kind != TgaPixelKind::colorMapped) return map;
  clearColorMap(f.pixelBytes, &map);
  const uint64_t start = static_cast<uint64_t>(f.mapStart);
  const uint64_t room = start < size ? (size - start) / f.mapEntryBytes : 0;
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(h.colorMapLength(), room));
  if (count != 0) loadColorMapEntries(data + start, count, h.colorMapStart(), f, &map);
  if (!f.alpha) return map;
  bool clear = true;  // 32-bit entries: alpha is each one's fourth byte
  for (uint32_t i = 0; i < count && clear; ++i) clear = data[start + i * 4u + 3] == 0;
  if (clear) {
    f.alpha = false;
    map.alpha.assign(map.alpha.size(), 255);
  }
  return map;
}

// Every kind but the plain one, small pictures only (the straight decode
// holds them whole): each row, read bottom to top and then top to bottom,
// is the straight decode's, converted, black and opaque where the data
// ends; as a whole segment it reads the same.
void checkDecodedRows(TgaImage& img, const uint8_t* data, size_t size) {
  const TgaHeader h = img.getHeader();
  TgaPixelFormat f;
  if (!readPixelFormat(h, &f, nullptr)) fail("a readable header has no pixel format");
  const TgaColorMap map = mapOf(h, f, data, size);
  if (img.hasAlpha() != f.alpha || img.alphaRow.size() != (f.alpha ? h.width() : 0u))
    fail("alpha row does not match the format");
  const uint32_t width = h.width();
  if (width == 0 || static_cast<uint64_t>(width) * h.height() > (1u << 14)) return;
  const StraightDecode d = decodeStraight(h, f, data, size);
  // A file that holds every row is read from row 0, whatever its Y origin.
  const bool everyRow = std::all_of(d.held.begin(), d.held.end(),
                                    [width](uint32_t held) { return held == width; });
  const uint16_t origin = everyRow ? 0 : h.yOrigin();
  std::vector<Pixel> expected(width), segment(width);
  std::vector<uint8_t> alpha(width);
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t k = 0; k < h.height(); ++k) {
      const uint32_t r = pass == 0 ? h.height() - 1 - k : k;
      const uint32_t fromTop = h.upperLeftOrigin() ? r : h.height() - 1 - r;
      const int16_t y = static_cast<int16_t>(fromTop + origin);
      std::fill(expected.begin(), expected.end(), Pixel{0, 0, 0});
      std::fill(alpha.begin(), alpha.end(), 255);
      convertPixels(d.rows[r].data(), static_cast<uint16_t>(d.held[r]), f, map, expected.data(),
                    alpha.data());
      if (f.rightToLeft) {
        std::reverse(expected.begin(), expected.end());
        std::reverse(alpha.begin(), alpha.end());
      }
      const bool read = img.readRow(y);
      if (read != (d.held[r] == width)) fail("decoded row result differs");
      if (std::memcmp(expected.data(), img.rowBuffer.data(), width * sizeof(Pixel)) != 0)
        fail("a decoded row differs from the straight decode");
      if (f.alpha && std::memcmp(alpha.data(), img.alphaRow.data(), width) != 0)
        fail("a decoded row's alpha differs from the straight decode");
      if (read && (!img.readRowSegment(y, 0, static_cast<uint16_t>(width), segment.data()) ||
                   std::memcmp(segment.data(), expected.data(), width * sizeof(Pixel)) != 0))
        fail("a row read as a segment differs");
    }
  }
}

// A small run-length file is held whole; read through the decoder's
// buffer instead, as a long one is, it gives the same rows and answers.
void readThroughBuffer(const std::string& path, const uint8_t* data, size_t size) {
  struct Restore {
    int64_t most = TgaRowDecoder::heldWholeMost;
    ~Restore() { TgaRowDecoder::heldWholeMost = most; }
  } restore;
  TgaRowDecoder::heldWholeMost = 0;  // decided at open
  TgaImage buffered;
  buffered.open(path.c_str(), OpenMode::readOnly);
  TgaRowDecoder::heldWholeMost = restore.most;
  TgaImage held;
  held.open(path.c_str(), OpenMode::readOnly);
  checkDecodedRows(buffered, data, size);
  if (held.isPartial() != buffered.isPartial()) fail("held and buffered files differ on bands");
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
    // A picture too wide is refused by its own message.
    if (img.unreadableReason().empty() != img.isTooWide())
      fail("an unknown picture says nothing of why");
    return;
  }
  const TgaHeader h = img.getHeader();
  if (std::memcmp(h.bytes, data, TGA_HEADER_SIZE) != 0) fail("header differs from the file");
  if (img.rowBuffer.size() != h.width()) fail("row buffer is not one row");
  if (img.rowsArePixels()) {
    for (int16_t y : probeRows(h)) checkRow(img, y, data, size);
  } else {
    if (!img.isWritable() && img.writeRow(0)) fail("a row of a decoded picture was written");
    for (int16_t y : probeRows(h)) img.readRow(y);
    checkDecodedRows(img, data, size);
  }
  if (img.isPartial()) {
    int16_t firstColumn, firstRow, lastColumn, lastRow;
    img.scanExtent(firstColumn, firstRow, lastColumn, lastRow, nullptr);
  }
  const bool runLength = img.pixelFormat().compressed;
  img.close();
  if (runLength) readThroughBuffer(path, data, size);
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

// A picture whose rows are packed or encoded (32-bit, run-length) that the
// run creates: its first stored rows written in the order they are stored,
// each once, then read back from the closed file as they were written.
void writeStoredRows(TgaImage& img, const std::string& path) {
  const TgaHeader h = img.getHeader();
  const uint16_t rows = std::min<uint16_t>(h.height(), 8);
  const bool alpha = img.writeFormat().alpha;
  std::vector<std::vector<Pixel>> colours;
  std::vector<std::vector<uint8_t>> opacities;
  for (uint16_t r = 0; r < rows; ++r) {
    const uint16_t fromTop = h.upperLeftOrigin() ? r : static_cast<uint16_t>(h.height() - 1 - r);
    const int16_t y = static_cast<int16_t>(h.yOrigin() + fromTop);
    for (size_t x = 0; x < img.rowBuffer.size(); ++x) {
      // Runs, and raw stretches, of both lengths around a packet's 128.
      const uint8_t v = static_cast<uint8_t>((x / (r + 1) % 3 == 0 ? x : x / 130) ^ r);
      img.rowBuffer[x] = Pixel{v, static_cast<uint8_t>(v + 1), static_cast<uint8_t>(r)};
      if (alpha) img.alphaRow[x] = static_cast<uint8_t>(v * 7);
    }
    if (r == 0 && img.writeFormat().layout == TgaRowLayout::appendedInOrder &&
        img.writeRow(static_cast<int16_t>(y + (h.upperLeftOrigin() ? 1 : -1))))
      fail("a row out of the stored order was appended");
    if (!img.writeRow(y)) fail("writeRow failed on a new picture");
    colours.push_back(img.rowBuffer);
    opacities.push_back(img.alphaRow);
  }
  if (!img.close()) fail("close failed on a new picture");
  TgaImage back;
  if (!back.open(path.c_str(), OpenMode::readOnly) || !back.isValid())
    fail("a new picture cannot be read back");
  for (uint16_t r = 0; r < rows; ++r) {
    const uint16_t fromTop = h.upperLeftOrigin() ? r : static_cast<uint16_t>(h.height() - 1 - r);
    // A picture that holds every row is whole: its rows count from 0.
    back.readRow(static_cast<int16_t>(back.topRow() + fromTop));
    if (back.rowBuffer != colours[r]) fail("a packed row read back differs");
    if (alpha && back.alphaRow != opacities[r]) fail("a packed row's alpha differs");
  }
  back.close();
}

void readWrite(const std::string& path, const uint8_t* data, size_t size) {
  writeFile(path, data, size);
  TgaImage img;
  if (!img.open(path.c_str(), OpenMode::readWrite) || !img.isWritable()) return;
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
  if (img.isValid() && !img.writeFormat().rowsArePixels()) {
    writeStoredRows(img, path);
    unlink(path.c_str());
    return;
  }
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
