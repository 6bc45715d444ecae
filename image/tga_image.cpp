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
  created = mode == OpenMode::create;
  if (!file.open(path.c_str(), mode)) return false;
  if (!(mode == OpenMode::readOnly && readPlainHeader())) {
    // A short file leaves what could be read over the template, and stays open.
    file.seek(0);
    // A picture modified in place loads only its header here: its rows are
    // loaded where a merge reads them, and most it overwrites whole.
    if (mode == OpenMode::readWrite) file.loadSpan(0, TGA_HEADER_SIZE);
    if (!file.read(header.bytes, TGA_HEADER_SIZE)) return false;
  }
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
  // Rows rewritten in place are written back whole (WindowedFile::setRowGrid).
  if (writable && written.layout == TgaRowLayout::fixedOffsets)
    file.setRowGrid(written.pixelStart, written.rowBytes(header.width()));
  if (!format.isPlain()) {
    decoder.begin(file, header, format);
    format.alpha = decoder.carriesAlpha();  // the colour map may say otherwise
    if (format.alpha) {
      format.premultiplied = TgaRowDecoder::extensionSaysPremultiplied(file);
      alphaRow.assign(header.width(), 255);
    }
    if (writable) prepareWrites();
  }
  // A file that holds every row is a whole picture, whatever its origin.
  if (rowOrigin != 0 && holdsEveryRow()) rowOrigin = 0;
  return true;
}

// An input of plain rows loads no window with its header: its rows are
// read where the run needs them, most straight into their places, so that
// a small band's merge fills no window of it. Any other kind is read
// through the window from its start (its first packets are judged from
// there), and so is every file in the plain build.
bool TgaImage::readPlainHeader() {
  if (!WindowedFile::fastPaths) return false;
  TgaHeader read = header;
  if (file.readStraight(0, read.bytes, TGA_HEADER_SIZE) != TGA_HEADER_SIZE) return false;
  TgaPixelFormat plain;
  std::string why;
  if (!readPixelFormat(read, &plain, &why) || !plain.isPlain()) return false;
  header = read;
  file.seek(TGA_HEADER_SIZE);
  return true;
}

// Rows that are not plain are packed, or encoded, on their way out.
void TgaImage::prepareWrites() {
  packed.allocate(written.rowBytes(header.width()));
  encoded.release();
  if (written.layout == TgaRowLayout::appendedInOrder)
    encoded.allocate(TgaRleEncoder(header.width(), written.pixelBytes).bound());
  nextAppendedRow = 0;
  appendAt = written.pixelStart;
}

// Any other header leaves `unreadable` saying why its rows cannot be read.
bool TgaImage::takeFormat(const TgaHeader& h) {
  unreadable.clear();
  decoder.end();
  alphaRow.clear();
  alphaRow.shrink_to_fit();
  if (readPixelFormat(h, &format, &unreadable)) {
    writable = writeFormatOf(format, created, &written);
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
  packed.release();
  encoded.release();
  takeFormat(TgaHeader::newPictureTemplate());
  valid = false;
  return stored;
}

void TgaImage::abandon(bool keepTemporary) {
  file.abandon(keepTemporary);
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
  if (valid && !written.rowsArePixels()) {
    // A merge reads the picture's own rows through the decoder.
    if (format.alpha) alphaRow.assign(h.width(), 255);
    if (!created) decoder.begin(file, header, format);
    prepareWrites();
  }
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
  file.seek(rowOffset(y));
  return true;
}

// Where row y's stored bytes start in an uncompressed picture of any pixel
// size: after an id field and a colour map, in the stored order.
int64_t TgaImage::rowOffset(int16_t y) const {
  return format.pixelStart + int64_t{storedRow(y)} * header.width() * format.pixelBytes;
}

uint16_t TgaImage::rowsInAWindow(uint16_t most) const {
  const uint32_t bytes = header.width() * uint32_t{sizeof(Pixel)};
  const uint32_t rows = bytes == 0 ? 0 : WindowedFile::windowSize / bytes;
  return static_cast<uint16_t>(rows < most ? rows : most);
}

uint16_t TgaImage::rowsAppendedAtOnce(int16_t y, uint16_t most) {
  const uint32_t bytes = rowBytes();
  if (bytes == 0 || !seekRow(y)) return 0;
  uint32_t rows = WindowedFile::mostAppended / bytes;
  const uint32_t before = file.appendedBeforeWriteBack();
  const uint32_t through = (before + bytes - 1) / bytes;
  if (through != 0 && through < rows) rows = through;
  return static_cast<uint16_t>(rows < most ? rows : most);
}

// What the file does not hold reads as black: the bytes a short read left
// untouched are cleared (the same as clearing the row before reading it).
bool TgaImage::readRow(int16_t y) {
  if (valid && !format.isPlain()) {
    if (created) return clearUnwrittenRow(), false;
    return readDecodedRow(y);
  }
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

bool TgaImage::readRowSegment(int16_t y, uint16_t firstColumn, uint16_t count, Pixel* into,
                              uint8_t* alphaInto) {
  if (valid && !format.isPlain()) {
    if (created || !readDecodedRow(y)) return false;
    if (count != 0) std::memcpy(into, rowBuffer.data() + firstColumn, count * sizeof(Pixel));
    if (count != 0 && alphaInto != nullptr && !alphaRow.empty())
      std::memcpy(alphaInto, alphaRow.data() + firstColumn, count);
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

// The row buffers as the file stores them.
const uint8_t* TgaImage::packedRowBuffers() {
  const uint8_t* alpha = alphaRow.empty() ? nullptr : alphaRow.data();
  return packRow(written, rowBuffer.data(), alpha, header.width(), packed.data());
}

bool TgaImage::writeRow(int16_t y) {
  if (!valid || !writable) return false;
  const uint8_t* bytes = packedRowBuffers();
  if (written.layout == TgaRowLayout::fixedOffsets) {
    if (written.rowsArePixels()) {
      if (!seekRow(y)) return false;
      return file.write(bytes, static_cast<uint16_t>(rowBytes()));
    }
    return file.writeAt(rowOffset(y), bytes, rowBytes());
  }
  // Appended rows come in the order they are stored, each once.
  return writeStoredRow(y, bytes);
}

// A row of a picture this run creates that it has not written: transparent
// black, and nothing read.
void TgaImage::clearUnwrittenRow() {
  std::fill(rowBuffer.begin(), rowBuffer.end(), Pixel{0, 0, 0});
  std::fill(alphaRow.begin(), alphaRow.end(), 0);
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

void TgaImage::reserveRows(int16_t y, uint16_t count, bool mayStopEarly) {
  if (!valid || !writable || !created || count == 0) return;
  // Run-length rows take what their packets take, at most about the plain
  // rows' room.
  if (written.layout != TgaRowLayout::fixedOffsets) {
    file.reserveAsWritten(written.pixelStart + int64_t{count} * rowBytes());
    return;
  }
  const int64_t first = rowOffset(y);
  const int64_t last = rowOffset(static_cast<int16_t>(y + count - 1));
  const int64_t end = (first > last ? first : last) + rowBytes();
  if (mayStopEarly)
    file.reserveAsWritten(end);
  else
    file.reserve(end);
}

Pixel* TgaImage::overwrittenRow(int16_t y) {
  if (!seekRow(y)) return nullptr;
  return reinterpret_cast<Pixel*>(file.overwriteSpace(static_cast<uint16_t>(rowBytes())));
}

Pixel* TgaImage::overwrittenRows(int16_t y, uint16_t most, uint16_t& rows) {
  rows = 0;
  if (most == 0 || created || !header.upperLeftOrigin() ||
      storedRow(static_cast<int16_t>(y + most - 1)) != storedRow(y) + most - 1 || !seekRow(y))
    return nullptr;
  return reinterpret_cast<Pixel*>(file.overwriteRows(rowBytes(), most, rows));
}

bool TgaImage::takesRowsFromBottom() const {
  return valid && writable && created && written.layout == TgaRowLayout::fixedOffsets &&
         file.takesPrepends();
}

bool TgaImage::writeRowGoingUp(int16_t y) {
  if (!takesRowsFromBottom()) return false;
  // Stored bottom row first, the rows go on from the end: appends.
  if (!header.upperLeftOrigin()) return writeRow(y);
  if (!seekRow(y)) return false;
  const uint8_t* bytes = packedRowBuffers();
  const uint32_t count = rowBytes();
  uint8_t* place = file.prependSpace(count);
  if (place == nullptr) return false;
  std::memcpy(place, bytes, count);
  return file.writePrepended(count);
}

Pixel* TgaImage::placeRowGoingUp(int16_t y) {
  if (!takesRowsFromBottom() || !written.rowsArePixels()) return nullptr;
  if (!header.upperLeftOrigin()) return appendedRow(y);
  if (!seekRow(y)) return nullptr;
  return reinterpret_cast<Pixel*>(file.prependSpace(rowBytes()));
}

bool TgaImage::storePlacedRowGoingUp(int16_t y) {
  if (!header.upperLeftOrigin()) return writeAppendedRow(y);
  return seekRow(y) && file.writePrepended(rowBytes());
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

uint16_t TgaImage::readRowsStraight(int16_t y, uint16_t count, Pixel* into) {
  if (count == 0 || !rowsArePixels() || !header.upperLeftOrigin() ||
      storedRow(static_cast<int16_t>(y + count - 1)) != storedRow(y) + count - 1)
    return 0;
  const uint32_t bytes = rowBytes();
  if (uint64_t{count} * bytes > WindowedFile::mostAppended) return 0;
  return static_cast<uint16_t>(file.readStraight(rowOffset(y), into, count * bytes) / bytes);
}

bool TgaImage::writeAppendedRow(int16_t y) {
  if (!seekRow(y)) return false;
  return file.writeAppended(static_cast<uint16_t>(rowBytes()));
}

uint8_t* TgaImage::storedRowPlace(int16_t y) {
  if (!valid || !writable || !created || written.rowsArePixels()) return nullptr;
  if (written.layout == TgaRowLayout::appendedInOrder)
    return storedRow(y) == nextAppendedRow ? packed.data() : nullptr;
  file.seek(rowOffset(y));
  return file.appendSpace(rowBytes());
}

bool TgaImage::storeRowPlace(int16_t y) {
  if (written.layout == TgaRowLayout::appendedInOrder) return writeStoredRow(y, packed.data());
  file.seek(rowOffset(y));
  return file.writeAppendedAll(rowBytes());
}

// Encoded straight into the window where it takes them, past the rows
// before.
bool TgaImage::writeStoredRow(int16_t y, const uint8_t* bytes) {
  if (!valid || !writable || written.layout != TgaRowLayout::appendedInOrder ||
      storedRow(y) != nextAppendedRow)
    return false;
  const TgaRleEncoder encoder(header.width(), written.pixelBytes);
  file.seek(appendAt);
  uint32_t count;
  if (uint8_t* place = file.appendSpace(encoder.bound())) {
    count = encoder.encodeRow(bytes, place);
    if (!file.writeAppendedAll(count)) return false;
  } else {
    count = encoder.encodeRow(bytes, encoded.data());
    if (!file.writeAt(appendAt, encoded.data(), count)) return false;
  }
  appendAt += count;
  ++nextAppendedRow;
  return true;
}

bool TgaImage::readStoredSegment(int16_t y, uint16_t firstColumn, uint16_t count,
                                 uint8_t* into) {
  if (!valid || format.kind != TgaPixelKind::trueColor || format.compressed || format.rightToLeft)
    return false;
  return file.readAt(rowOffset(y) + int64_t{firstColumn} * format.pixelBytes, into,
                     uint32_t{count} * format.pixelBytes);
}
