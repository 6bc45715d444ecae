#include "image/tga_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "image/file_name.h"

bool TgaImage::open(const char* name, OpenMode mode) {
  valid = false;
  tooWide = false;
  rowBuffer.clear();
  rowBuffer.shrink_to_fit();
  header = TgaHeader::newPictureTemplate();
  takeFormat(header);
  fileName = completeFileName(name);

  // A file found under another spelling is the one replaced, as it is the
  // one a merge modifies.
  std::string typed = typedPath(name, true);
  path = findExistingPath(typed);
  struct stat info;
  present = stat(path.c_str(), &info) == 0;
  if (mode == OpenMode::create && !present) path = findNewPath(typed);
  if (!WindowedFile::open(path.c_str(), mode)) return false;
  // A short file leaves what could be read over the template, and stays open.
  seek(0);
  if (!read(header.bytes, TGA_HEADER_SIZE)) return false;
  // Rows are read top row first, so one stored bottom row first is read
  // from its end back.
  setReadsBackward(!header.upperLeftOrigin());
  if (!takeFormat(header)) return true;
  // Its rows would not fit the 16-bit row transfers: the caller says so.
  tooWide = header.width() > MAX_WIDTH;
  if (tooWide) return true;
  valid = true;
  rowBuffer.assign(header.width(), Pixel{0, 0, 0});
  if (!format.isPlain()) {
    if (format.alpha) {
      format.premultiplied = TgaRowDecoder::extensionSaysPremultiplied(*this);
      alphaRow.assign(header.width(), 255);
    }
    decoder.begin(*this, header, format);
  }
  return true;
}

// Any other header leaves `unreadable` saying why its rows cannot be read.
bool TgaImage::takeFormat(const TgaHeader& h) {
  unreadable.clear();
  decoder.end();
  alphaRow.clear();
  alphaRow.shrink_to_fit();
  if (readPixelFormat(h, &format, &unreadable)) return true;
  format = TgaPixelFormat{};
  return false;
}

bool TgaImage::close() {
  bool stored = WindowedFile::close();
  rowBuffer.clear();
  rowBuffer.shrink_to_fit();
  takeFormat(TgaHeader::newPictureTemplate());
  valid = false;
  return stored;
}

void TgaImage::abandon() {
  WindowedFile::abandon();
  valid = false;
}

bool TgaImage::writeHeader(TgaHeader h) {
  // A wider row would not fit the 16-bit row transfers.
  if (h.width() > MAX_WIDTH) return false;
  if (h.width() != header.width() || rowBuffer.empty()) rowBuffer.assign(h.width(), Pixel{0, 0, 0});
  header = h;
  // Rows are written only to uncompressed 24-bit pictures.
  valid = takeFormat(h) && format.isPlain();
  seek(0);
  return write(header.bytes, TGA_HEADER_SIZE);
}

// Picture row y counts down from the top; yOrigin names the top stored
// row, and a picture stored bottom row first is addressed from its end.
uint16_t TgaImage::storedRow(int16_t y) const {
  uint16_t r = static_cast<uint16_t>(y - header.yOrigin());
  if (!header.upperLeftOrigin()) r = static_cast<uint16_t>(header.height() - 1 - r);
  return r;
}

// The rows of an uncompressed 24-bit picture are its bytes from pixelStart
// on (after an id field and a colour map).
bool TgaImage::seekRow(int16_t y) {
  if (!valid || !format.isPlain()) return false;
  seek(static_cast<int64_t>(storedRow(y)) * header.width() * 3 + format.pixelStart);
  return true;
}

// What the file does not hold reads as black: the bytes a short read left
// untouched are cleared (the same as clearing the row before reading it).
bool TgaImage::readRow(int16_t y) {
  if (valid && !format.isPlain()) return readDecodedRow(y);
  if (!seekRow(y)) return false;
  const int64_t start = position;
  const uint16_t count = static_cast<uint16_t>(header.width() * 3);
  if (read(rowBuffer.data(), count)) return true;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(rowBuffer.data());
  const int64_t done = static_cast<int64_t>(position) - start;
  const size_t from = done > 0 && done <= count ? static_cast<size_t>(done) : 0;
  std::memset(bytes + from, 0, count - from);
  return false;
}

bool TgaImage::readRowSegment(int16_t y, uint16_t firstColumn, uint16_t count, Pixel* into) {
  if (valid && !format.isPlain()) {
    if (!readDecodedRow(y)) return false;
    if (count != 0) std::memcpy(into, rowBuffer.data() + firstColumn, count * sizeof(Pixel));
    return true;
  }
  if (!seekRow(y)) return false;
  const uint16_t rowBytes = static_cast<uint16_t>(header.width() * 3);
  return readPart(into, rowBytes, static_cast<uint16_t>(firstColumn * 3),
                  static_cast<uint16_t>(count * 3));
}

// Every other kind goes through the decoder, whole rows at a time.
bool TgaImage::readDecodedRow(int16_t y) {
  uint8_t* alpha = alphaRow.empty() ? nullptr : alphaRow.data();
  return decoder.readStoredRow(storedRow(y), rowBuffer.data(), alpha);
}

void TgaImage::passRow(int16_t y) {
  if (seekRow(y)) readPart(nullptr, static_cast<uint16_t>(header.width() * 3), 0, 0);
}

bool TgaImage::writeRow(int16_t y) {
  if (!seekRow(y)) return false;
  return write(rowBuffer.data(), static_cast<uint16_t>(header.width() * 3));
}

Pixel* TgaImage::rowInWindow(int16_t y) {
  if (!seekRow(y)) return nullptr;
  return reinterpret_cast<Pixel*>(bytesInWindow(position, header.width() * 3u));
}

void TgaImage::rowChangedInWindow(int16_t y) {
  if (seekRow(y)) changedInWindow(position, header.width() * 3u);
}

// Where rows y to y + count - 1 lie together (stored in either order, but
// not wrapped round the 16-bit row numbers): false when they do not.
bool TgaImage::rowsSpan(int16_t y, uint16_t count, int64_t& at, uint32_t& bytes) {
  const int64_t rowBytes = header.width() * 3;
  if (count == 0 || rowBytes == 0 || !seekRow(y)) return false;
  const int64_t first = position;
  seekRow(static_cast<int16_t>(y + count - 1));
  const int64_t last = position;
  if (last - first != (count - 1) * rowBytes && first - last != (count - 1) * rowBytes)
    return false;
  at = std::min(first, last);
  bytes = static_cast<uint32_t>(count * rowBytes);
  return true;
}

bool TgaImage::placeRowsInWindow(int16_t y, uint16_t count) {
  int64_t at;
  uint32_t bytes;
  return rowsSpan(y, count, at, bytes) && loadSpan(at, bytes) != nullptr;
}

bool TgaImage::readRowsAhead(int16_t y, uint16_t count) {
  int64_t at;
  uint32_t bytes;
  return rowsSpan(y, count, at, bytes) && readAhead(at, bytes);
}

Pixel* TgaImage::overwrittenRow(int16_t y) {
  if (!seekRow(y)) return nullptr;
  return reinterpret_cast<Pixel*>(overwriteSpace(static_cast<uint16_t>(header.width() * 3)));
}

Pixel* TgaImage::appendedRow(int16_t y) {
  if (!seekRow(y)) return nullptr;
  return reinterpret_cast<Pixel*>(appendSpace(static_cast<uint16_t>(header.width() * 3)));
}

Pixel* TgaImage::appendedRows(int16_t y, uint16_t count) {
  // Rows appended in turn follow each other in a file stored top row first.
  if (count == 0 || !header.upperLeftOrigin() ||
      storedRow(static_cast<int16_t>(y + count - 1)) != storedRow(y) + count - 1 || !seekRow(y))
    return nullptr;
  return reinterpret_cast<Pixel*>(appendSpace(header.width() * 3u * count));
}

bool TgaImage::writeAppendedRow(int16_t y) {
  if (!seekRow(y)) return false;
  return writeAppended(static_cast<uint16_t>(header.width() * 3));
}
