// RowWalk: the output rows from top to bottom, as the plan says. A target
// row receives its input row through the stages by the first path the plan
// allows that takes it; every other row is stored as read. The walk is the
// only caller of the output's row writes, in row order, from one thread.
#ifndef PAVOLA_DRIVER_ROW_WALK_H_
#define PAVOLA_DRIVER_ROW_WALK_H_

#include <cstdint>
#include <vector>

#include "cmdline/run_settings.h"
#include "driver/black_band_check.h"
#include "driver/row_batches.h"
#include "driver/row_plan.h"
#include "image/pixel.h"
#include "image/tga_image.h"

class RowWalk {
 public:
  RowWalk(const RunSettings& s, const RowPlan& plan, TgaImage& input, TgaImage& output);

  // Walks every row of the plan, ending the run on a failed read or
  // write; returns the count of equal pixels that /D marked.
  uint32_t walk();
  // Makes walk stop after the first row that finds the input's data
  // ending early (a run that took the input for a whole picture).
  void stopAtEarlyEnd() { stopsAtEarlyEnd = true; }
  // Makes walk visit the rows from the bottom up, into a new picture that
  // takes them so (TgaImage::takesRowsFromBottom), through the row paths
  // alone: an input stored bottom row first is then read in the order of
  // its file. Their progress comes after the last row, in the order a
  // walk from the top prints it. The walk stops at an early end too.
  void walkFromBottom() { fromBottom = true; }

 private:
  uint32_t walkUp();
  bool writeDirectRowGoingUp(int16_t y);
  bool writeStagedRowGoingUp(int16_t y, bool target);
  bool writeTargetRow(int16_t y, uint16_t rowsLeft, const Pixel*& written);
  bool writeBatchedRow(int16_t y, const Pixel*& written);
  uint16_t overwrittenStraight(int16_t y, uint16_t batchRows);
  bool writeDirectRow(int16_t y, uint16_t batchRows, const Pixel*& written);
  bool writeStoredRow(int16_t y, uint16_t batchRows, uint8_t* place);
  bool writeStagedRow(int16_t y);
  void stageInputRow();
  bool writeRowAsRead(int16_t y);
  bool readInputSegment(Pixel* into);
  bool readRecolored(uint16_t batchRows, Pixel* into);
  const Pixel* mergedSegment(int16_t y, Pixel* out);
  SegmentAlpha segmentAlpha();

  const RunSettings& s;
  const RowPlan& plan;
  TgaImage& input;
  TgaImage& output;
  BlackBandCheck blackBands;
  RowBatches batches;
  int16_t inputRow;
  // The target rows from here that a batch took, whether they are
  // appended, and where the next of them waits to be (when they are).
  uint16_t doneAhead = 0;
  bool appending = false;
  Pixel* appendedNext = nullptr;
  uint32_t differenceCount = 0;
  bool stopsAtEarlyEnd = false;
  bool fromBottom = false;
  std::vector<Pixel> recolored;  // an input segment on its way to being packed
};

#endif  // PAVOLA_DRIVER_ROW_WALK_H_
