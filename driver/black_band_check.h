// Notices a plain merge into an existing picture whose input clip begins or
// ends with black rows that replace rows that were not black: the usual sign
// of a full-size band (black outside its rows) merged without /YI and /HI.
#ifndef PAVOLA_DRIVER_BLACK_BAND_CHECK_H_
#define PAVOLA_DRIVER_BLACK_BAND_CHECK_H_

#include <cstdint>
#include <vector>

#include "cmdline/run_settings.h"
#include "driver/row_plan.h"
#include "image/pixel.h"
#include "image/tga_image.h"

class BlackBandCheck {
 public:
  // Active where the plan says: a merge into an existing picture whose
  // output segment receives the input segment unchanged (no keying, /D,
  // /Q or /N).
  BlackBandCheck(const RunSettings& s, const RowPlan& plan, TgaImage& input, TgaImage& output);

  bool isActive() const { return active; }
  // Before target rows k to k + count - 1 (counted from the clip's top)
  // are merged in a batch ahead of their afterRow: their output segments as they
  // were, which the check then need not read after the merge.
  void beforeMergedAhead(uint16_t k, uint16_t count, Pixel* const* segments);
  // After each target row, with its output segment as it will be written
  // (and its alpha, where the output keeps it).
  void afterRow(const Pixel* segment, const uint8_t* alpha) {
    if (active) inspect(segment, alpha);
  }
  // How many of the `count` rows at `rows` (one after another, the clip's
  // width each), merged from the next target row on and written back only
  // after them all, the check can see before it would read the output:
  // through the first black row that it would follow with a look at the
  // next row as it was.
  uint16_t rowsSeenWithoutReading(const Pixel* rows, uint16_t count) const;
  // After the last row: one warning on standard error when black rows at
  // the top or the bottom of the clip replaced rows that were not black.
  void report() const;

 private:
  void inspect(const Pixel* segment, const uint8_t* alpha);
  bool firstRowHasContent(const RunSettings& s, TgaImage& in, const TgaImage& out);
  void readEarlierRow(uint16_t k);

  bool active = false;
  TgaImage* output = nullptr;
  const TgaImage* input = nullptr;
  int16_t inY = 0, outX = 0, outY = 0, base = 0;
  uint16_t width = 0, height = 0;
  uint16_t row = 0;            // the next target row, counted from the clip's top
  std::vector<Pixel> earlier;  // that row's output segment before the merge
  std::vector<uint8_t> earlierAlpha;  // and its alpha, where the output keeps it
  // Whether the segments of rows aheadFrom to aheadFrom + aheadCount - 1
  // were black before they were merged ahead.
  bool aheadBlack[MOST_BATCH_ROWS] = {};
  uint16_t aheadFrom = 0, aheadCount = 0;
  bool earlierKnown = false;
  bool earlierBlack = false;
  bool allBlackSoFar = true;  // every row up to here was black
  // The black rows at the clip's top, and those that end the rows so far.
  uint16_t topBand = 0, band = 0;
  bool topReplaces = false, bandReplaces = false;
};

// Whether all `count` pixels are black (0, 0, 0).
bool isBlackSegment(const Pixel* segment, uint16_t count);
// Whether all `count` pixels are empty: black, or transparent (alpha 0)
// where `alpha` is given.
bool isEmptySegment(const Pixel* segment, const uint8_t* alpha, uint16_t count);

#endif  // PAVOLA_DRIVER_BLACK_BAND_CHECK_H_
