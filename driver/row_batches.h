// RowBatches: target rows taken through the colour stages a batch at a
// time, in place in the files' windows, the costly stages shared among the
// threads of a StagePool. A batch gives each row the bytes of the row path
// and reads nothing that its rows would not; a row it cannot take whole (a
// window that cannot hold it, an input row that does not read) is left to
// the row path, which reads it again. Which batches are taken, and so every
// read and write of the files, follows from the plan alone, never from how
// many threads there are. The plain build takes no batches.
#ifndef PAVOLA_DRIVER_ROW_BATCHES_H_
#define PAVOLA_DRIVER_ROW_BATCHES_H_

#include <cstdint>
#include <vector>

#include "cmdline/run_settings.h"
#include "driver/black_band_check.h"
#include "driver/row_plan.h"
#include "driver/segment_stages.h"
#include "driver/stage_pool.h"
#include "image/pixel.h"
#include "image/tga_image.h"

class RowBatches {
 public:
  RowBatches(const RunSettings& s, const RowPlan& plan, TgaImage& input, TgaImage& output);
  RowBatches(const RowBatches&) = delete;
  RowBatches& operator=(const RowBatches&) = delete;

  // Where the plan shares the stages: starts the threads (none where they
  // do not pay).
  void start();

  // Each takes a batch of target rows from y on (input rows from inputRow
  // on), at most `most`, and returns how many it took: 0 leaves row y to
  // the row path.
  //
  // Rows whose input and output both lie whole in their windows (loaded
  // anew with the rows from here where they do not hold row y), run
  // through the stages in place there and marked changed.
  uint16_t inWindows(int16_t y, int16_t inputRow, uint16_t most, uint32_t& differenceCount);
  // Rows a new picture appends: their input segments read into their
  // places past the window's end and recoloured, or (under a key) blended
  // there over black; the caller stores each in turn with
  // writeAppendedRow. `first` is where row y lies, the others follow it.
  uint16_t appended(int16_t y, int16_t inputRow, uint16_t most, Pixel*& first);
  // Rows of an input with opacities, decoded, blended in place in the
  // output's window and marked changed; the black band check is told
  // the old segments before they are merged.
  uint16_t decoded(int16_t y, int16_t inputRow, uint16_t most, BlackBandCheck& blackBands);

  // The input segment of inputRow copied recoloured into `into` in one
  // pass, from the input's window where its row lies whole there (loaded
  // anew with the rows from here, at most `most`, where it does not hold
  // it). False where it does not, or where the plan does not take this
  // path: the caller reads the segment, then recolours it.
  bool fromInputWindow(int16_t inputRow, uint16_t most, Pixel* into);
  // Input row r's segment in the input's window, which is loaded anew with
  // the rows from r on (at most `most`) where it does not hold r whole;
  // nullptr where it cannot be.
  const Pixel* inputSegmentInWindow(int16_t r, uint16_t most);
  // runStages and recolorSegment on one row's segments, shared among the
  // threads where the plan says so.
  void stageRow(Pixel* in, Pixel* out, SegmentAlpha alpha, uint32_t& differenceCount);
  void recolorRow(Pixel* out, uint16_t width);

 private:
  // The segments of a batch, for the threads.
  struct Segments {
    const RunSettings* settings;
    const uint8_t* primaryLevels;  // read-only, built before the threads
    bool recolorOnly;  // the output segments hold their input already
    bool withOpacity;  // the input's opacities are in `opacity`
    bool overBlack;    // the output segments are made black first
    bool premultiplied;
    Pixel* in[MOST_BATCH_ROWS];
    Pixel* out[MOST_BATCH_ROWS];
    const uint8_t* opacity[MOST_BATCH_ROWS];
    uint8_t* outputAlpha[MOST_BATCH_ROWS];  // nullptr: an output without alpha
  };
  static void stageSegments(void* context, uint32_t first, uint32_t count);

  // How the next rows of a picture are taken into its window: loaded now,
  // or read ahead into the second window for a later load.
  enum class SpanUse { load, readAhead };
  static bool takeSpan(TgaImage& picture, int16_t row, uint16_t rows, SpanUse use);
  void takeBothSpans(int16_t y, int16_t inputRow, uint16_t most, SpanUse use);

  uint16_t appendedInputRows(int16_t inputRow, uint16_t span, uint16_t most, Pixel* first);
  uint16_t appendedOverBlack(int16_t inputRow, uint16_t span, uint16_t most, Pixel* first);
  bool threaded() const { return plan.shared && pool.threads() > 1; }
  uint16_t windowRows(uint16_t most) const;
  void shareSegments(uint16_t rows, uint16_t width);

  const RunSettings& s;
  const RowPlan& plan;
  TgaImage& input;
  TgaImage& output;
  StagePool pool;
  Segments segments{};
  std::vector<Pixel> scratch;  // the input segment under /D
  // Decoded rows with opacities, one after the other.
  std::vector<Pixel> decodedPixels;
  std::vector<uint8_t> decodedOpacity;
};

#endif  // PAVOLA_DRIVER_ROW_BATCHES_H_
