// Partial pictures: bands of a larger frame whose header gives the whole
// frame's size. The extent scan reads each stored row once and looks only at
// the pixels that can still move its left or right edge.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "image/tga_image.h"

namespace {

// Index of the first nonzero byte in [begin, end), or end.
int firstNonZero(const uint8_t* bytes, int begin, int end) {
  int i = begin;
  for (uint64_t word; i + 8 <= end; i += 8) {
    std::memcpy(&word, bytes + i, 8);
    if (word != 0) break;
  }
  while (i < end && bytes[i] == 0) ++i;
  return i;
}

// Index of the last nonzero byte in [begin, end), or begin - 1.
int lastNonZero(const uint8_t* bytes, int begin, int end) {
  int i = end;
  for (uint64_t word; i - 8 >= begin; i -= 8) {
    std::memcpy(&word, bytes + i - 8, 8);
    if (word != 0) break;
  }
  while (i > begin && bytes[i - 1] == 0) --i;
  return i - 1;
}

// Moves left to the first non-black pixel before it and right to the last
// non-black pixel after it. Pixels the left pass found black are not looked
// at again, so a row is examined at most once over.
void widenByRow(const Pixel* row, int width, int& left, int& right) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(row);
  int found = firstNonZero(bytes, 0, left * 3);
  if (found < left * 3) left = found / 3;
  int from = std::max(right + 1, left);
  found = lastNonZero(bytes, from * 3, width * 3);
  if (found >= from * 3) right = found / 3;
}

}  // namespace

// Run-length data holds every row when its packets reach the picture's
// last pixel inside the file; any other when the file is as long as its
// pixels need. Bytes after them (a footer) do not matter.
bool TgaImage::holdsEveryRow() {
  if (format.compressed) return !decoder.endsEarly();
  return length() >= format.pixelStart + int64_t{header.width()} * header.height() *
                                             format.pixelBytes;
}

// A band whose render died, or the top band of a frame, is far shorter
// than its first rows suggest for the whole picture; a whole picture's
// rows rarely differ that much. Those first rows cost no read: the
// window holds them since the header was read.
bool TgaImage::looksWholeUnwalked() {
  if (!valid || !format.compressed || header.xOrigin() != 0 || decoder.endKnown()) return false;
  uint32_t rows;
  int64_t bytes;
  decoder.walkHeldRows(rows, bytes);
  if (decoder.endKnown()) return false;
  if (rows == 0) return true;  // no row fits: nothing says otherwise
  // At least three fifths of the length the first rows suggest.
  const int64_t data = length() - format.pixelStart;
  return data * 5 * rows >= bytes * header.height() * 3;
}

// A file shorter than its picture is a band. So is one whose X origin names
// its first column (a band written with /P from the first row holds every
// row); a Y origin only says where the rows go when some are missing.
bool TgaImage::isPartial() {
  if (valid) return header.xOrigin() != 0 || !holdsEveryRow();
  // Rows that are not read: as the header and the length say.
  if (header.xOrigin() != 0 || header.yOrigin() != 0) return true;
  return length() < int64_t{header.width()} * header.height() * 3 + TGA_HEADER_SIZE;
}

// The rows are scanned in the order they are stored, as far as the file
// holds them: from the top row down, or in a picture stored bottom row
// first from the bottom row up, so that a file cut short yields the rows
// it really holds.
void TgaImage::scanExtent(int16_t& firstColumn, int16_t& firstRow, int16_t& lastColumn,
                          int16_t& lastRow, void (*progress)(int row)) {
  const int width = header.width();
  const bool bottomUp = !header.upperLeftOrigin();
  const uint16_t top = rowOrigin;
  const uint16_t storedRows = static_cast<uint16_t>(header.height() - top);
  const uint16_t bottom = static_cast<uint16_t>(top + storedRows - 1);
  // Just outside the row, so that a scan without content ends with right < left.
  int left = width;
  int right = -1;
  uint16_t scanned = 0;
  if (top < header.height()) {
    for (; scanned < storedRows; ++scanned) {
      uint16_t row = static_cast<uint16_t>(bottomUp ? bottom - scanned : top + scanned);
      if (!readRow(static_cast<int16_t>(row))) break;
      if (progress != nullptr) progress(row);
      widenByRow(rowBuffer.data(), width, left, right);
    }
  }
  if (right < left) {  // nothing but black: the full width
    left = 0;
    right = width - 1;
  }
  firstRow = static_cast<int16_t>(bottomUp ? bottom - scanned + 1 : top);
  lastRow = static_cast<int16_t>(bottomUp ? bottom : top + scanned - 1);
  firstColumn = static_cast<int16_t>(left);
  lastColumn = static_cast<int16_t>(right);
}
