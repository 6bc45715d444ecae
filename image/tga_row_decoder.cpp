/*
 * Decodes rows in any order into colours and opacity, with black where the file is cut short.
 * begin must come first: it sets up the buffers and the colour map. An uncompressed row lies at an
 * offset that can be computed, but a run-length row is found only by walking the packets before
 * it, so the positions learnt are kept in `starts` and reused. wholeRows shrinks when a walk finds
 * an incomplete row. Packet bytes come through bytesAt, from a sliding buffer or a copy of the
 * whole file.
 */
#include "image/tga_row_decoder.h"

#include <algorithm>
#include <cstring>

namespace {

// The decoder's window on the file: run-length data is read this much at
// a time, and a colour map a chunk of entries at a time.
constexpr size_t BUFFER_SIZE = 32768;

constexpr uint8_t SIGNATURE[18] = {'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O',
                                   'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};
constexpr int64_t FOOTER_SIZE = 26;
constexpr int64_t EXTENSION_SIZE = 495;
constexpr int64_t ATTRIBUTES_TYPE_AT = 494;
constexpr uint8_t PREMULTIPLIED = 4;

// Reads `count` bytes at `offset` when the file holds them all.
bool readBytesAt(WindowedFile& file, int64_t offset, uint8_t* into, size_t count) {
  if (offset < 0 || offset + static_cast<int64_t>(count) > file.length()) return false;
  return file.readAt(offset, into, static_cast<uint32_t>(count));
}

// `count` copies of the `bytes`-byte pixel at `pixel`, from `into` on.
void repeatPixel(const uint8_t* pixel, uint8_t bytes, uint32_t count, uint8_t* into) {
  if (bytes == 1) {
    std::memset(into, pixel[0], count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i, into += bytes) std::memcpy(into, pixel, bytes);
}

}  // namespace

bool TgaRowDecoder::extensionSaysPremultiplied(WindowedFile& file) {
  uint8_t footer[FOOTER_SIZE];
  if (!readBytesAt(file, file.length() - FOOTER_SIZE, footer, sizeof footer)) return false;
  if (std::memcmp(footer + 8, SIGNATURE, sizeof SIGNATURE) != 0) return false;
  // Stored low byte first. The top byte is widened before its shift so that offsets from 2^31 on
  // stay positive. Offset 0, which means no extension area, fails the range test below.
  const int64_t extension = static_cast<int64_t>(footer[0]) | footer[1] << 8 |
                            footer[2] << 16 | static_cast<int64_t>(footer[3]) << 24;
  if (extension < TGA_HEADER_SIZE || extension + EXTENSION_SIZE > file.length()) return false;
  uint8_t type = 0;
  return readBytesAt(file, extension + ATTRIBUTES_TYPE_AT, &type, 1) && type == PREMULTIPLIED;
}

int64_t TgaRowDecoder::heldWholeMost = 2 << 20;

void TgaRowDecoder::begin(WindowedFile& f, const TgaHeader& h, const TgaPixelFormat& pf) {
  file = &f;
  header = h;
  format = pf;
  raw.allocate(static_cast<size_t>(h.width()) * pf.pixelBytes);
  const bool heldWhole = pf.compressed && f.length() <= heldWholeMost;
  // At most one of `buffer` and `wholeFile` has a size, and bytesAt picks its source by that;
  // uncompressed rows use neither.
  buffer.assign(pf.compressed && !heldWhole ? BUFFER_SIZE : 0, 0);
  bufferStart = 0;
  bufferCount = 0;
  wholeFile.allocate(heldWhole ? static_cast<size_t>(f.length()) : 0);
  wholeFileEnd = 0;
  starts.assign(1, RowStart{pf.pixelStart, 0, false});
  wholeRows = h.height();
  loadColorMap();
}

void TgaRowDecoder::end() {
  file = nullptr;
  raw.release();
  std::vector<uint8_t>().swap(buffer);
  wholeFile.release();
  std::vector<RowStart>().swap(starts);
  map = TgaColorMap{};
}

void TgaRowDecoder::loadColorMap() {
  map = TgaColorMap{};
  if (format.kind != TgaPixelKind::colorMapped) return;
  clearColorMap(format.pixelBytes, &map);
  const uint32_t entryBytes = format.mapEntryBytes;
  const uint32_t chunkEntries = BUFFER_SIZE / 4;
  std::vector<uint8_t> chunk(chunkEntries * entryBytes);
  const uint32_t count = header.colorMapLength();
  bool clear = true;
  for (uint32_t done = 0; done < count;) {
    const int64_t at = format.mapStart + static_cast<int64_t>(done) * entryBytes;
    const int64_t held = (file->length() - at) / entryBytes;  // entries the file holds
    const uint32_t taken = static_cast<uint32_t>(
        std::max<int64_t>(0, std::min<int64_t>({count - done, chunkEntries, held})));
    // Entries not reached keep the opaque black from clearColorMap.
    if (taken == 0 || !readBytesAt(*file, at, chunk.data(), taken * entryBytes)) break;
    clear = clear && mapIsClear(chunk.data(), taken, format);
    loadColorMapEntries(chunk.data(), taken, header.colorMapStart() + done, format, &map);
    done += taken;
  }
  // Alpha 0 in every entry the file holds is a byte left empty, not a
  // picture that shows nothing.
  if (format.alpha && clear) {
    format.alpha = false;
    map.alpha.assign(map.alpha.size(), 255);
  }
}

bool TgaRowDecoder::readStoredRow(uint16_t r, Pixel* out, uint8_t* alpha) {
  const uint32_t width = header.width();
  if (file == nullptr) return false;
  if (width == 0) return true;
  const uint32_t got =
      format.compressed ? readPackedRow(r, raw.data()) : readPlainRow(r, raw.data());
  // convertPixels drops only its own copy of the pointer; the fill and the reversal below must
  // leave the caller's alpha alone too.
  if (!format.alpha) alpha = nullptr;
  convertPixels(raw.data(), static_cast<uint16_t>(got), format, map, out, alpha);
  std::memset(out + got, 0, (width - got) * sizeof(Pixel));
  if (alpha != nullptr) std::memset(alpha + got, 255, width - got);
  // Comes after the fill, so missing pixels end up on the left: with width 5 and 3 pixels read,
  // the black ones move from 3-4 to 0-1.
  if (format.rightToLeft) {
    std::reverse(out, out + width);
    if (alpha != nullptr) std::reverse(alpha, alpha + width);
  }
  return got == width;
}

uint32_t TgaRowDecoder::readPlainRow(uint16_t r, uint8_t* into) {
  const int64_t rowBytes = static_cast<int64_t>(raw.size());
  const int64_t offset = format.pixelStart + r * rowBytes;
  const int64_t held = std::min(rowBytes, std::max<int64_t>(0, file->length() - offset));
  // A pixel cut in half is dropped: 100 bytes held of a 3-byte format are 33 pixels, read as 99
  // bytes.
  const int64_t whole = held / format.pixelBytes;
  const size_t bytes = static_cast<size_t>(whole * format.pixelBytes);
  if (whole == 0 || !readBytesAt(*file, offset, into, bytes)) return 0;
  return static_cast<uint32_t>(whole);
}

// Walks rows without storing pixels until the start of row `r` is known. starts[k] is where row k
// begins, so starts.size() - 1 rows have been walked. A row that is cut short still has a known
// start, so true does not mean that row `r` is whole.
bool TgaRowDecoder::reachRow(uint16_t r) {
  while (starts.size() <= r && starts.size() - 1 < wholeRows) {
    RowStart at = starts.back();
    uint32_t done = 0;
    if (!walkRow(at, nullptr, done)) {
      wholeRows = static_cast<uint32_t>(starts.size() - 1);
      break;
    }
    starts.push_back(at);
  }
  return r < starts.size();
}

uint32_t TgaRowDecoder::readPackedRow(uint16_t r, uint8_t* into) {
  if (r >= header.height() || !reachRow(r)) return 0;
  RowStart at = starts[r];
  uint32_t done = 0;
  if (!walkRow(at, into, done)) {
    wholeRows = std::min<uint32_t>(wholeRows, r);
    return done;
  }
  // Reading top to bottom learns the next start here, so reachRow need not walk this row again.
  if (starts.size() == static_cast<size_t>(r) + 1) starts.push_back(at);
  return done;
}

bool TgaRowDecoder::endsEarly() {
  if (file == nullptr || !format.compressed || header.height() == 0) return false;
  reachRow(static_cast<uint16_t>(header.height() - 1));
  if (wholeRows < header.height()) return true;
  // The last row's start is known; it must be whole too.
  RowStart at = starts[header.height() - 1];
  uint32_t done = 0;
  if (walkRow(at, nullptr, done)) return false;
  wholeRows = header.height() - 1u;
  return true;
}

// bytesAt for a file held whole: what is not held yet is read on from
// wholeFileEnd in the buffer's pieces, as far as the file gives them.
size_t TgaRowDecoder::wholeFileBytesAt(int64_t offset, size_t count, const uint8_t** bytes) {
  const int64_t length = static_cast<int64_t>(wholeFile.size());
  const int64_t wanted = std::min<int64_t>(length, offset + static_cast<int64_t>(count));
  while (wholeFileEnd < wanted) {
    const int64_t piece =
        std::min<int64_t>(length - wholeFileEnd, static_cast<int64_t>(BUFFER_SIZE));
    file->seek(wholeFileEnd);
    if (!file->read(wholeFile.data() + wholeFileEnd, static_cast<uint16_t>(piece))) break;
    wholeFileEnd += piece;
  }
  if (offset < 0 || offset >= wholeFileEnd) return 0;
  *bytes = wholeFile.data() + offset;
  return static_cast<size_t>(
      std::min<int64_t>(static_cast<int64_t>(count), wholeFileEnd - offset));
}

// Counts the rows, and the file bytes they take, that can be walked within what heldThrough
// reports. `rows` and `bytes` are left untouched when endsEarly does the walk instead.
void TgaRowDecoder::walkHeldRows(uint32_t& rows, int64_t& bytes) {
  const int64_t inWindow = file->heldThrough(starts.front().offset);
  if (wholeFile.size() != 0 || inWindow >= file->length()) {
    endsEarly();  // the whole file is in memory, or will be
    return;
  }
  // A row takes at most a packet's header and a pixel for each pixel, and
  // the buffer is filled whole from where it is needed.
  const int64_t rowMost = static_cast<int64_t>(header.width()) * (format.pixelBytes + 1);
  // For 100 pixels of 3 bytes and a 32768-byte buffer, a row is walked only if it starts at least
  // 400 + 32768 bytes before inWindow.
  const int64_t end = inWindow - rowMost - static_cast<int64_t>(buffer.size());
  while (starts.size() <= header.height() && starts.size() - 1 < wholeRows &&
         starts.back().offset <= end)
    reachRow(static_cast<uint16_t>(starts.size()));
  rows = static_cast<uint32_t>(starts.size() - 1);
  bytes = starts.back().offset - starts.front().offset;
}

// Returns how many of the `count` bytes there are, fewer at the end of the file. The pointer is
// good only until the next call, which may refill the buffer.
size_t TgaRowDecoder::bytesAt(int64_t offset, size_t count, const uint8_t** bytes) {
  if (wholeFile.size() != 0) return wholeFileBytesAt(offset, count, bytes);
  const int64_t bufferEnd = bufferStart + static_cast<int64_t>(bufferCount);
  if (offset < bufferStart || offset + static_cast<int64_t>(count) > bufferEnd) {
    const int64_t held = file->length() - offset;
    if (held <= 0) return 0;
    bufferCount = static_cast<size_t>(std::min<int64_t>(held, static_cast<int64_t>(buffer.size())));
    bufferStart = offset;
    file->seek(offset);
    if (!file->read(buffer.data(), static_cast<uint16_t>(bufferCount))) {
      // Marks the buffer empty, or later calls would take its contents for the bytes at
      // bufferStart.
      bufferCount = 0;
      return 0;
    }
  }
  *bytes = buffer.data() + (offset - bufferStart);
  return static_cast<size_t>(
      std::min<int64_t>(static_cast<int64_t>(count), bufferStart + bufferCount - offset));
}

// Moves `at` over one row, storing pixels unless `into` is null. A packet may go on into the next
// row, and `at` carries what is left of it: at width 100, a run of 128 gives 100 pixels to one row
// and leaves 28 for the next.
bool TgaRowDecoder::walkRow(RowStart& at, uint8_t* into, uint32_t& done) {
  const uint32_t width = header.width();
  const uint8_t bytes = format.pixelBytes;
  const uint8_t* p;
  while (done < width) {
    if (at.left == 0) {
      if (bytesAt(at.offset, 1, &p) < 1) return false;
      at.repeats = (p[0] & 0x80) != 0;
      // The low seven bits hold the count less one: 0x83 is a run of 4.
      at.left = static_cast<uint8_t>((p[0] & 0x7F) + 1);
      at.offset += 1;
    }
    uint32_t n = std::min<uint32_t>(at.left, width - done);
    if (at.repeats) {
      if (bytesAt(at.offset, bytes, &p) < bytes) return false;
      if (into != nullptr) repeatPixel(p, bytes, n, into + static_cast<size_t>(done) * bytes);
      // The offset stays on the repeated pixel until the run is used up, as the next row may need
      // it again.
      if ((at.left = static_cast<uint8_t>(at.left - n)) == 0) at.offset += bytes;
    } else {
      // When nothing is stored, only the file's length is checked and raw pixels are skipped
      // unread.
      const int64_t held = std::max<int64_t>(0, file->length() - at.offset) / bytes;
      const uint32_t whole = static_cast<uint32_t>(std::min<int64_t>(n, held));
      if (into != nullptr && whole != 0) {
        if (bytesAt(at.offset, whole * bytes, &p) < whole * bytes) return false;
        std::memcpy(into + static_cast<size_t>(done) * bytes, p, whole * bytes);
      }
      at.offset += static_cast<int64_t>(whole) * bytes;
      at.left = static_cast<uint8_t>(at.left - whole);
      if (whole < n) {
        done += whole;
        return false;
      }
    }
    done += n;
  }
  return true;
}
