// The /? report works on any TGA file: the header is described before it is
// judged, and only a partial picture of a kind that is read is measured.
#include "cmdline/tga_info_report.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cmdline/run_settings.h"
#include "base/console.h"
#include "base/fatal_error.h"
#include "base/note.h"
#include "image/tga_image.h"

namespace {

const char* imageTypeName(uint8_t imageType) {
  switch (imageType) {
    case 0: return "No image data included";
    case 1: return "Uncompressed color-mapped";
    case 2: return "Uncompressed RGB";
    case 3: return "Uncompressed black & white";
    case 9: return "Runlength encoded color-mapped";
    case 10: return "Runlength encoded RGB";
    case 11: return "Compressed black & white";
    case 32: return "Compressed color-mapped";
    case 33: return "Compressed color-mapped - 4pass quadtree-type";
    default: return "unknown type";
  }
}

const char* const INTERLEAVE_NAMES[4] = {
    "non-interleaved", "two-way (even/odd) interleaving", "four way interleaving",
    "unknown"};

// "no <field>" when absent, "<field> detected" when present.
void printPresence(const char* field, bool present) {
  std::printf("%s%s%s\n", present ? "" : "no ", field, present ? " detected" : "");
}

void describeHeader(const char* fileName, const TgaHeader& h, int base) {
  std::printf("\n%s [%dx%dx%d]\n\n", fileName, h.width(), h.height(), h.bitsPerPixel());
  std::printf("Tga type %d (%s)\n", h.imageType(), imageTypeName(h.imageType()));
  // Unsigned fields plus the base, printed without 16-bit wrap.
  std::printf("XY Org: %d,%d\n", h.xOrigin() + base, h.yOrigin() + base);
  printPresence("Identification Field", h.idLength() != 0);
  printPresence("Color Map", h.colorMapType() != 0);
  std::printf("%d Attribute bits\n", h.attributeBits());
  std::printf("Origine at %s left-hand corner\n", h.upperLeftOrigin() ? "upper" : "lower");
  std::printf("Data storage %s\n", INTERLEAVE_NAMES[h.interleave()]);
}

void reportExtent(TgaImage& img, int base) {
  std::printf("\n");
  int16_t firstColumn, firstRow, lastColumn, lastRow;
  img.scanExtent(firstColumn, firstRow, lastColumn, lastRow, printScanProgress);
  failOnReadError(img);
  // Rows and columns are 16-bit unsigned numbers (a band of a frame taller
  // than 32767 rows lies past the signed range), and so are their counts.
  const uint16_t columns = static_cast<uint16_t>(lastColumn - firstColumn + 1);
  const uint16_t rows = static_cast<uint16_t>(lastRow - firstRow + 1);
  std::printf("\rPartial file size: [%ux%u] at coord XY: %d,%d\n", columns, rows,
              static_cast<uint16_t>(firstColumn) + base, static_cast<uint16_t>(firstRow) + base);
}

}  // namespace

void showTgaInfo(const RunSettings& run) {
  TgaImage img;
  bool opened = img.open(run.inputPath, OpenMode::readOnly);
  failOnReadError(img);
  failWhenTooWide(img);
  if (!opened)
    fatalError("Can not open TGA file <%s>", img.fileName.c_str());
  const TgaHeader header = img.getHeader();
  describeHeader(img.fileName.c_str(), header, run.positionBase);
  if (!img.isValid()) {
    printNote("%s: %s", img.fileName.c_str(), img.unreadableReason().c_str());
    fatalError("This TGA header is not handled !");
  }
  if (img.isPartial()) reportExtent(img, run.positionBase);
  img.close();
  exitAfterReport(0);
}
