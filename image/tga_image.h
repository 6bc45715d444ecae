// TgaImage: a TGA picture file with its header, completed name, validity and
// one row buffer, read and written by picture row number. Its file window is
// its own: callers see rows, and ask the picture what its rows allow.
#ifndef PAVOLA_IMAGE_TGA_IMAGE_H_
#define PAVOLA_IMAGE_TGA_IMAGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "image/pixel.h"
#include "image/tga_header.h"
#include "image/tga_pixel_format.h"
#include "image/tga_rle_encoder.h"
#include "image/tga_row_decoder.h"
#include "image/tga_write_format.h"
#include "image/windowed_file.h"

constexpr int MAX_WIDTH = 21845;  // a row of 65535 bytes

class TgaImage {
 public:
  static constexpr int widest = MAX_WIDTH;

  TgaImage() = default;
  TgaImage(const TgaImage&) = delete;
  TgaImage& operator=(const TgaImage&) = delete;

  // `name` as the user typed it; `fileName` becomes its completed,
  // upper-cased form, also when the open fails. True when the file opened
  // and its 18 header bytes were read (never for create).
  bool open(const char* name, OpenMode mode);
  // See WindowedFile: the window is written back and a created picture
  // takes its place; abandon ends without finishing.
  bool close();
  void abandon(bool keepTemporary = false);
  bool isOpen() const { return file.isOpen(); }
  int readError() const { return file.readError(); }
  bool targetAppeared() const { return file.targetAppeared(); }
  void setReplaceAtClose(bool replace) { file.setReplaceAtClose(replace); }
  void setLockWaitNotice(std::function<void()> notice) { file.setLockWaitNotice(notice); }
  bool writesInPlace() const { return file.writesInPlace(); }
  int64_t length() const { return file.length(); }

  // Whether rows can be read: a header of any kind the decoders know.
  bool isValid() const { return valid; }
  // A header of a kind that is read, but wider than MAX_WIDTH (then not
  // valid).
  bool isTooWide() const { return tooWide; }
  // Whether rows can also be written, and how they are stored (see
  // writeFormatOf).
  bool isWritable() const { return valid && writable; }
  const TgaWriteFormat& writeFormat() const { return written; }
  // The stored bytes of one row of a writable picture.
  uint32_t rowBytes() const { return written.rowBytes(header.width()); }
  // Whether rows lie in the file as Pixel values at fixed offsets, so that
  // the window calls below (rowInWindow and the others) may find them:
  // plain 24-bit rows, read or written.
  bool rowsArePixels() const { return valid && format.isPlain(); }
  // How many of its rows of pixels one window holds, at most `most` (0
  // for a picture without width).
  uint16_t rowsInAWindow(uint16_t most) const;
  // How many rows from row y on appendedRows should hand out at once, at
  // most `most`: through the first row that ends at or past the window's
  // next write-back, so that each write-back stores a whole window.
  uint16_t rowsAppendedAtOnce(int16_t y, uint16_t most);
  // What the header holds that keeps its rows from being read.
  const std::string& unreadableReason() const { return unreadable; }
  // Whether readRow also fills alphaRow with each pixel's opacity, and
  // whether the colours are already multiplied by it.
  bool hasAlpha() const { return valid && format.alpha; }
  bool premultipliedAlpha() const { return hasAlpha() && format.premultiplied; }
  TgaHeader getHeader() const { return header; }
  bool writeHeader(TgaHeader h);
  bool readRow(int16_t y);
  // readRow(y) keeping only `count` pixels from `firstColumn` on, stored at
  // `into` (and their opacities at `alphaInto`, when given and hasAlpha()):
  // the same reads and result. On failure `into` holds no defined bytes.
  bool readRowSegment(int16_t y, uint16_t firstColumn, uint16_t count, Pixel* into,
                      uint8_t* alphaInto = nullptr);
  // The reads of readRow(y) with nothing kept, for a row buffer about to be
  // overwritten whole.
  void passRow(int16_t y);
  bool writeRow(int16_t y);
  // Where row y goes in the window when it is the next row a new picture
  // appends, with nothing stored there (readRow(y) would find nothing):
  // the caller fills it whole, and writeAppendedRow(y) stores it as
  // writeRow(y) stores the row buffer. nullptr for any other row.
  Pixel* appendedRow(int16_t y);
  // appendedRow for rows y to y + count - 1 at once, stored one after the
  // other from the returned place on; writeAppendedRow stores each of
  // them in turn, and they stay in place until the last is stored.
  Pixel* appendedRows(int16_t y, uint16_t count);
  // A new picture that is about to store rows y to y + count - 1 reserves
  // the file's room for them (see WindowedFile::reserve): at once for rows
  // at fixed offsets, as they are written for run-length rows and for a
  // run that `mayStopEarly`. Its bytes and length do not change.
  void reserveRows(int16_t y, uint16_t count, bool mayStopEarly = false);
  // Where row y goes in the window when the caller overwrites all of it
  // (nothing of it is read from the file); writeAppendedRow(y) stores it.
  Pixel* overwrittenRow(int16_t y);
  // overwrittenRow for rows y on of a picture modified in place, stored top
  // row first: up to `most` of them, as many as its window takes before its
  // next write-back (their count in `rows`), one after the other from the
  // returned place on; writeAppendedRow stores each in turn.
  Pixel* overwrittenRows(int16_t y, uint16_t most, uint16_t& rows);
  // Row y in the window, when the window holds all of it (readRow(y) would
  // copy it from there), else nullptr; rowChangedInWindow(y) then stores
  // it as writeRow(y) stores the row buffer.
  Pixel* rowInWindow(int16_t y);
  void rowChangedInWindow(int16_t y);
  // Whether rows y to y + count - 1 all lie in the window, which is loaded
  // anew with just them when it does not hold them all (see loadSpan):
  // rowInWindow then finds each of them.
  bool placeRowsInWindow(int16_t y, uint16_t count);
  // Reads rows y to y + count - 1 ahead (see readAhead), for a later
  // placeRowsInWindow of them.
  bool readRowsAhead(int16_t y, uint16_t count);
  bool writeAppendedRow(int16_t y);
  // A new picture written from its last row up: whether it may be
  // (uncompressed rows, into a temporary, with the fast paths built), then
  // its rows in that order. clearUnwrittenRow puts transparent black in
  // the row buffers, as readRow finds a row not written yet; writeRowGoingUp(y)
  // stores them as row y: before the rows written so far in a picture
  // stored top row first, after them in one stored bottom row first.
  bool takesRowsFromBottom() const;
  void clearUnwrittenRow();
  bool writeRowGoingUp(int16_t y);
  // Where row y goes when writeRowGoingUp(y) would store it, for
  // uncompressed 24-bit rows that the caller fills whole (nullptr for other
  // rows); storePlacedRowGoingUp(y) then stores it.
  Pixel* placeRowGoingUp(int16_t y);
  bool storePlacedRowGoingUp(int16_t y);
  // Writes back the rows (or the header) the window holds changed, as the
  // load of another window would (WindowedFile::writeBack).
  bool writeBackWindow() { return file.writeBack(); }
  // A new picture's write-backs of appended rows wait for writePending,
  // which the caller calls while other threads work (see
  // WindowedFile::deferWriteBacks).
  void deferWriteBacks() { file.deferWriteBacks(); }
  bool writePending() { return file.writePending(); }
  // Rows y to y + count - 1 of an uncompressed 24-bit picture stored top
  // row first, read whole straight from the file into `into` (see
  // WindowedFile::readStraight): how many of them were read whole, 0
  // after a failed read (readError) or for another picture.
  uint16_t readRowsStraight(int16_t y, uint16_t count, Pixel* into);

  // The stored bytes of rows a new picture packs or encodes (32-bit, or
  // run-length), for copies that need not go through Pixel rows. Where row
  // y's rowBytes() of uncompressed stored pixels go: in the window when it
  // is the next row a new uncompressed picture appends, in the picture's
  // own row when its rows are encoded; nullptr for any other row. The
  // caller fills them whole, and storeRowPlace(y) stores them.
  uint8_t* storedRowPlace(int16_t y);
  bool storeRowPlace(int16_t y);
  // Row y of a new run-length picture from its uncompressed stored bytes
  // anywhere (rowBytes() of them), encoded on the way.
  bool writeStoredRow(int16_t y, const uint8_t* bytes);
  // The stored bytes of pixels [firstColumn, firstColumn + count) of row y
  // of an uncompressed true-colour picture stored left to right, into
  // `into`: false when the file does not hold them all (or another kind).
  bool readStoredSegment(int16_t y, uint16_t firstColumn, uint16_t count, uint8_t* into);
  // How the file stores its pixels, as its header says.
  const TgaPixelFormat& pixelFormat() const { return format; }
  // Whether this run creates the picture (nothing of it was there before).
  bool isCreated() const { return created; }

  // Partial pictures (bands of a larger frame).
  // Whether the file holds every row its header declares (then it is
  // read as a whole picture, whatever its Y origin says).
  bool holdsEveryRow();
  // The picture row of the top stored row: the header's Y origin, or 0
  // for a whole picture.
  uint16_t topRow() const { return rowOrigin; }
  bool isPartial();
  // Whether isPartial would have to walk run-length packets to the end of
  // the data, which the rows whose packets the window holds suggest holds
  // every row (a guess: see partial_picture.cpp).
  bool looksWholeUnwalked();
  // Whether the rows read so far found that the data ends early.
  bool endMetEarly() const { return valid && format.compressed && decoder.endMetEarly(); }
  // `progress` is told each row as it is scanned (may be null).
  void scanExtent(int16_t& firstColumn, int16_t& firstRow, int16_t& lastColumn,
                  int16_t& lastRow, void (*progress)(int row));

  std::vector<Pixel> rowBuffer;
  std::vector<uint8_t> alphaRow;  // one byte a pixel, when hasAlpha()
  std::string fileName;
  // The file the name was found as (or is created as).
  std::string path;
  // Whether that file existed at open, opened or not (a read-only picture
  // opened for readWrite exists but is not open).
  bool present = false;

 private:
  bool seekRow(int16_t y);
  int64_t rowOffset(int16_t y) const;
  bool readPlainHeader();
  const uint8_t* packedRowBuffers();
  void prepareWrites();
  bool rowsSpan(int16_t y, uint16_t count, int64_t& at, uint32_t& bytes);
  uint16_t storedRow(int16_t y) const;
  bool readDecodedRow(int16_t y);
  bool takeFormat(const TgaHeader& h);

  WindowedFile file;
  TgaHeader header = TgaHeader::newPictureTemplate();
  bool valid = false;
  bool writable = false;
  bool created = false;  // opened by create: rows not yet written hold nothing
  TgaWriteFormat written;
  // Rows packed or encoded for storing, and where the next appended row
  // goes (the next stored row, and its file offset).
  ByteBuffer packed;
  ByteBuffer encoded;
  uint16_t nextAppendedRow = 0;
  int64_t appendAt = 0;
  bool tooWide = false;
  // The picture row stored first: the Y origin of a band, 0 in a whole
  // picture.
  uint16_t rowOrigin = 0;
  TgaPixelFormat format;
  std::string unreadable;
  TgaRowDecoder decoder;
};

#endif  // PAVOLA_IMAGE_TGA_IMAGE_H_
