// TgaRowDecoder: the stored rows of every TGA kind other than the plain
// 24-bit one, read through the file's seek() and read(). Run-length rows
// are found through an index of where each stored row begins (packets may
// run on across a row's end), filled as the packets are first read.
#ifndef PAVOLA_IMAGE_TGA_ROW_DECODER_H_
#define PAVOLA_IMAGE_TGA_ROW_DECODER_H_

#include <cstdint>
#include <vector>

#include "base/byte_buffer.h"
#include "image/pixel.h"
#include "image/tga_header.h"
#include "image/tga_pixel_format.h"
#include "image/windowed_file.h"

class TgaRowDecoder {
 public:
  // Loads the colour map (entries the file lacks stay black) and forgets
  // every row read before. The file must stay open while rows are read.
  void begin(WindowedFile& file, const TgaHeader& header, const TgaPixelFormat& format);
  void end();

  // Whether the rows carry opacity: the format's alpha, unless the colour
  // map's entries all say 0.
  bool carriesAlpha() const { return file != nullptr && format.alpha; }

  // Stored row r (0 is the first in the file), converted and stored right
  // side first when the file holds it right to left, into the header's
  // width of pixels at `out` and, when not null, their opacity at `alpha`.
  // False when the data ends before the row's last pixel: what it lacks
  // reads as black (and opaque).
  bool readStoredRow(uint16_t r, Pixel* out, uint8_t* alpha);
  // Whether the data ends before the picture's last pixel.
  bool endsEarly();
  // Whether the rows read so far have met the end of the data before the
  // picture's last pixel (endsEarly without walking further).
  bool endMetEarly() const { return file != nullptr && wholeRows < header.height(); }
  // Walks the rows whose packets the file's window holds already, so that
  // no byte is read twice for it (all of them when the whole file is or
  // will be in memory). Unless endKnown() then, `rows` whole rows take
  // the first `bytes` of the data.
  void walkHeldRows(uint32_t& rows, int64_t& bytes);
  // Whether endsEarly is known without reading: the end was met, or every
  // row's start is.
  bool endKnown() const {
    return file == nullptr || endMetEarly() || starts.size() > header.height();
  }

  // The longest run-length file begin() holds whole (2 MB); the fuzzer
  // sets 0 to take small files through the buffer too.
  static int64_t heldWholeMost;

  // Whether the TGA 2.0 extension area (found through the footer at the
  // file's end) says the colours are pre-multiplied by their alpha.
  static bool extensionSaysPremultiplied(WindowedFile& file);

 private:
  // Where a stored row's data begins: a run-length row may start inside a
  // packet that an earlier row began.
  struct RowStart {
    int64_t offset;  // the next packet, or the next byte of the current one
    uint8_t left;    // pixels left in the current packet; 0 at a packet's start
    bool repeats;    // the current packet repeats the pixel at `offset`
  };

  // The whole pixels of stored row r that the file holds, into `raw`
  // as stored; the count of them is returned.
  uint32_t readPlainRow(uint16_t r, uint8_t* raw);
  uint32_t readPackedRow(uint16_t r, uint8_t* raw);
  // Whether the start of row r is known (walking the rows before it).
  bool reachRow(uint16_t r);
  // Decodes one row's packets from `at` on into `raw` (nullptr: only
  // walks them). False when the data ends first; `at` is then where it
  // stopped and `done` how many pixels were found.
  bool walkRow(RowStart& at, uint8_t* raw, uint32_t& done);
  // The bytes at `offset` through the decoder's buffer: at least `count`
  // of them when the file holds them (the count available is returned).
  size_t bytesAt(int64_t offset, size_t count, const uint8_t** bytes);
  size_t wholeFileBytesAt(int64_t offset, size_t count, const uint8_t** bytes);
  void loadColorMap();

  WindowedFile* file = nullptr;
  TgaHeader header{};
  TgaPixelFormat format;
  TgaColorMap map;
  ByteBuffer raw;               // one stored row
  std::vector<uint8_t> buffer;  // file bytes from bufferStart on
  int64_t bufferStart = 0;
  size_t bufferCount = 0;
  // A small run-length file whole, read from its start as far as its bytes
  // were first asked for (to wholeFileEnd): its packets are walked to the end
  // before its rows are read, and a band's are scanned too, so this way
  // the file is read once. Empty for a larger file, which takes `buffer`.
  ByteBuffer wholeFile;
  int64_t wholeFileEnd = 0;
  // starts[r] for every row reached; rows from `wholeRows` on are cut off
  // by the end of the data (height while no end was met).
  std::vector<RowStart> starts;
  uint32_t wholeRows = 0;
};

#endif  // PAVOLA_IMAGE_TGA_ROW_DECODER_H_
