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
  rowOrigin = 0;
  takeFormat(header);
  fileName = completeFileName(name);

  // A file found under another spelling is the one replaced, as it is the
  // one a merge modifies.
  std::string typed = typedPath(name, true);
  path = findExistingPath(typed);
  struct stat info;
  present = stat(path.c_str(), &info) == 0;
  if (mode == OpenMode::create && !present) path = findNewPath(typed);
  if (!file.open(path.c_str(), mode)) return false;
  // A short file leaves what could be read over the template, and stays open.
  file.seek(0);
  if (!file.read(header.bytes, TGA_HEADER_SIZE)) return false;
  rowOrigin = header.yOrigin();
  // Rows are read top row first, so one stored bottom row first is read
  // from its end back.
  file.setReadsBackward(!header.upperLeftOrigin());
  if (!takeFormat(header)) return true;
  // Its rows would not fit the 16-bit row transfers: the caller says so.
  tooWide = header.width() > MAX_WIDTH;
  if (tooWide) return true;
  valid = true;
  rowBuffer.assign(header.width(), Pixel{0, 0, 0});
  if (!format.isPlain()) {
    decoder.begin(file, header, format);
    format.alpha = decoder.carriesAlpha();  // the colour map may say otherwise
    if (format.alpha) {
      format.premultiplied = TgaRowDecoder::extensionSaysPremultiplied(file);
      alphaRow.assign(header.width(), 255);
    }
  }
  // A file that holds every row is a whole picture, whatever its origin.
  if (rowOrigin != 0 && holdsEveryRow()) rowOrigin = 0;
  return true;
}

// Any other header leaves `unreadable` saying why its rows cannot be read.
bool TgaImage::takeFormat(const TgaHeader& h) {
  unreadable.clear();
  decoder.end();
  alphaRow.clear();
  alphaRow.shrink_to_fit();
  if (readPixelFormat(h, &format, &unreadable)) {
    writable = writeFormatOf(format, &written);
    return true;
  }
  format = TgaPixelFormat{};
  writable = false;
  return false;
}

bool TgaImage::close() {
  bool stored = file.close();
  rowBuffer.clear();
  rowBuffer.shrink_to_fit();
  takeFormat(TgaHeader::newPictureTemplate());
  valid = false;
  return stored;
}

void TgaImage::abandon() {
  file.abandon();
  valid = false;
}

bool TgaImage::writeHeader(TgaHeader h) {
  // A wider row would not fit the 16-bit row transfers.
  if (h.width() > MAX_WIDTH) return false;
  if (h.width() != header.width() || rowBuffer.empty()) rowBuffer.assign(h.width(), Pixel{0, 0, 0});
  header = h;
  rowOrigin = h.yOrigin();
  // Rows are written only to the kinds writeFormatOf knows.
  valid = takeFormat(h) && writable;
  file.seek(0);
  return file.write(header.bytes, TGA_HEADER_SIZE);
}

// Picture row y counts down from the top; rowOrigin names the top stored
// row, and a picture stored bottom row first is addressed from its end.
uint16_t TgaImage::storedRow(int16_t y) const {
  uint16_t r = static_cast<uint16_t>(y - rowOrigin);
  if (!header.upperLeftOrigin()) r = static_cast<uint16_t>(header.height() - 1 - r);
  return r;
}

// The rows of an uncompressed 24-bit picture are its bytes from pixelStart
// on (after an id field and a colour map).
bool TgaImage::seekRow(int16_t y) {
  if (!rowsArePixels()) return false;
  file.seek(static_cast<int64_t>(storedRow(y)) * rowBytes() + format.pixelStart);
  return true;
}

uint16_t TgaImage::rowsInAWindow(uint16_t most) const {
  const uint32_t bytes = header.width() * uint32_t{sizeof(Pixel)};
  const uint32_t rows = bytes == 0 ? 0 : WindowedFile::windowSize / bytes;
  return static_cast<uint16_t>(rows < most ? rows : most);
}

uint16_t TgaImage::rowsAppendedAtOnce(uint16_t most) const {
  const uint32_t bytes = rowBytes();
  const uint32_t rows = bytes == 0 ? 0 : WindowedFile::mostAppended / bytes;
  return static_cast<uint16_t>(rows < most ? rows : most);
}

// What the file does not hold reads as black: the bytes a short read left
// untouched are cleared (the same as clearing the row before reading it).
bool TgaImage::readRow(int16_t y) {
  if (valid && !format.isPlain()) return readDecodedRow(y);
  if (!seekRow(y)) return false;
  const int64_t start = file.tell();
  const uint16_t count = static_cast<uint16_t>(rowBytes());
  if (file.read(rowBuffer.data(), count)) return true;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(rowBuffer.data());
  const int64_t done = file.tell() - start;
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
  return file.readPart(into, static_cast<uint16_t>(rowBytes()),
                       static_cast<uint16_t>(firstColumn * sizeof(Pixel)),
                       static_cast<uint16_t>(count * sizeof(Pixel)));
}

// Every other kind goes through the decoder, whole rows at a time.
bool TgaImage::readDecodedRow(int16_t y) {
  uint8_t* alpha = alphaRow.empty() ? nullptr : alphaRow.data();
  return decoder.readStoredRow(storedRow(y), rowBuffer.data(), alpha);
}

void TgaImage::passRow(int16_t y) {
  if (seekRow(y)) file.readPart(nullptr, static_cast<uint16_t>(rowBytes()), 0, 0);
}

bool TgaImage::writeRow(int16_t y) {
  if (!valid || !writable || !seekRow(y)) return false;
  const uint8_t* bytes = packRow(written, rowBuffer.data(), nullptr, header.width(), nullptr);
  return file.write(bytes, static_cast<uint16_t>(rowBytes()));
}

Pixel* TgaImage::rowInWindow(int16_t y) {
  if (!seekRow(y)) return nullptr;
  return reinterpret_cast<Pixel*>(file.bytesInWindow(file.tell(), rowBytes()));
}

void TgaImage::rowChangedInWindow(int16_t y) {
  if (seekRow(y)) file.changedInWindow(file.tell(), rowBytes());
}

// Where rows y to y + count - 1 lie together (stored in either order, but
// not wrapped round the 16-bit row numbers): false when they do not.
bool TgaImage::rowsSpan(int16_t y, uint16_t count, int64_t& at, uint32_t& bytes) {
  const int64_t size = rowBytes();
  if (count == 0 || size == 0 || !seekRow(y)) return false;
  const int64_t first = file.tell();
  seekRow(static_cast<int16_t>(y + count - 1));
  const int64_t last = file.tell();
  if (last - first != (count - 1) * size && first - last != (count - 1) * size) return false;
  at = std::min(first, last);
  bytes = static_cast<uint32_t>(count * size);
  return true;
}

bool TgaImage::placeRowsInWindow(int16_t y, uint16_t count) {
  int64_t at;
  uint32_t bytes;
  return rowsSpan(y, count, at, bytes) && file.loadSpan(at, bytes) != nullptr;
}

bool TgaImage::readRowsAhead(int16_t y, uint16_t count) {
  int64_t at;
  uint32_t bytes;
  return rowsSpan(y, count, at, bytes) && file.readAhead(at, bytes);
}

Pixel* TgaImage::overwrittenRow(int16_t y) {
  if (!seekRow(y)) return nullptr;
  return reinterpret_cast<Pixel*>(file.overwriteSpace(static_cast<uint16_t>(rowBytes())));
}

Pixel* TgaImage::appendedRow(int16_t y) {
  if (!seekRow(y)) return nullptr;
  return reinterpret_cast<Pixel*>(file.appendSpace(static_cast<uint16_t>(rowBytes())));
}

Pixel* TgaImage::appendedRows(int16_t y, uint16_t count) {
  // Rows appended in turn follow each other in a file stored top row first.
  if (count == 0 || !header.upperLeftOrigin() ||
      storedRow(static_cast<int16_t>(y + count - 1)) != storedRow(y) + count - 1 || !seekRow(y))
    return nullptr;
  return reinterpret_cast<Pixel*>(file.appendSpace(rowBytes() * count));
}

bool TgaImage::writeAppendedRow(int16_t y) {
  if (!seekRow(y)) return false;
  return file.writeAppended(static_cast<uint16_t>(rowBytes()));
}
