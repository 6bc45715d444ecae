#include "driver/row_walk.h"

#include <cstring>

#include "base/console.h"
#include "base/fatal_error.h"
#include "driver/segment_stages.h"

RowWalk::RowWalk(const RunSettings& settings, const RowPlan& rowPlan, TgaImage& in,
                 TgaImage& out)
    : s(settings), plan(rowPlan), input(in), output(out), blackBands(s, plan, input, output),
      batches(s, plan, input, output), inputRow(s.inY) {}

uint32_t RowWalk::walk() {
  if (fromBottom) return walkUp();
  batches.start();
  // A run that may stop early reserves the room as its rows are written.
  output.reserveRows(plan.firstRow, plan.rows, stopsAtEarlyEnd);
  int16_t y = plan.firstRow;
  for (uint16_t rowsLeft = plan.rows; rowsLeft != 0; --rowsLeft, y = static_cast<int16_t>(y + 1)) {
    bool stored;
    // Counted from outY in 16 bits, so that tall pictures need no signed
    // comparison that could wrap.
    if (static_cast<uint16_t>(y - s.outY) >= static_cast<uint16_t>(s.inHeight)) {
      stored = writeRowAsRead(y);
    } else {
      const Pixel* written;
      stored = writeTargetRow(y, rowsLeft, written);
      // Rows that keep alpha take the row paths, in the row buffers.
      blackBands.afterRow(written,
                          output.hasAlpha() ? output.alphaRow.data() + s.outX : nullptr);
      inputRow = static_cast<int16_t>(inputRow + 1);
    }
    if (!stored) {
      // A write reads the bytes around the row it stores.
      failOnReadError(output);
      fatalError("Output Write error !");
    }
    printProgress("Write [%d]\r", s.shown(y));
    if (stopsAtEarlyEnd && input.endMetEarly()) return differenceCount;
  }
  blackBands.report();
  return differenceCount;
}

// Each row as the walk from the top makes it: a direct whole row straight
// into its place (black where the input row comes up short), any other as
// writeStagedRow or writeRowAsRead makes it, over the transparent black a
// new picture's unwritten rows read as.
uint32_t RowWalk::walkUp() {
  batches.start();
  output.reserveRows(plan.firstRow, plan.rows);
  for (uint16_t k = plan.rows; k != 0; --k) {
    const int16_t y = static_cast<int16_t>(plan.firstRow + k - 1);
    const uint16_t fromTop = static_cast<uint16_t>(y - s.outY);
    const bool target = fromTop < static_cast<uint16_t>(s.inHeight);
    if (target) inputRow = static_cast<int16_t>(s.inY + fromTop);
    const bool direct = target && plan.direct && plan.wholeRow;
    if (!(direct ? writeDirectRowGoingUp(y) : writeStagedRowGoingUp(y, target))) {
      failOnReadError(output);
      fatalError("Output Write error !");
    }
    if (input.endMetEarly()) return differenceCount;
  }
  // Written back now, while a failure can still begin the run again: the
  // walk from the top would have met it among its rows.
  if (!output.writeBackWindow()) {
    failOnReadError(output);
    fatalError("Output Write error !");
  }
  for (uint16_t k = 0; k < plan.rows; ++k)
    printProgress("Write [%d]\r", s.shown(static_cast<int16_t>(plan.firstRow + k)));
  return differenceCount;
}

bool RowWalk::writeDirectRowGoingUp(int16_t y) {
  Pixel* place = output.placeRowGoingUp(y);
  if (place == nullptr) return writeStagedRowGoingUp(y, true);
  if (!readRecolored(1, place))
    std::memset(place, 0, static_cast<uint16_t>(s.inWidth) * sizeof(Pixel));
  return output.storePlacedRowGoingUp(y);
}

bool RowWalk::writeStagedRowGoingUp(int16_t y, bool target) {
  output.clearUnwrittenRow();
  if (target) stageInputRow();
  return output.writeRowGoingUp(y);
}

// Target row y, by the first path the plan allows that takes it: a row a
// batch took ahead, a new batch, then the row on its own. False when it
// could not be stored; `written` is its output segment as stored, for the
// black band check (until the next access to the output).
bool RowWalk::writeTargetRow(int16_t y, uint16_t rowsLeft, const Pixel*& written) {
  written = output.rowBuffer.data() + s.outX;
  if (doneAhead != 0) return writeBatchedRow(y, written);
  // The target rows from y on that the walk has left.
  const uint16_t left = static_cast<uint16_t>(static_cast<uint16_t>(s.inHeight) -
                                              static_cast<uint16_t>(y - s.outY));
  const uint16_t batchRows = left < rowsLeft ? left : rowsLeft;
  if (plan.storedCopy || plan.packedAppends) {
    if (uint8_t* place = output.storedRowPlace(y)) return writeStoredRow(y, batchRows, place);
  }
  doneAhead = batches.appended(y, inputRow, batchRows, appendedNext);
  if (doneAhead == 0) doneAhead = overwrittenStraight(y, batchRows);
  appending = doneAhead != 0;
  if (appending) return writeBatchedRow(y, written);
  if (plan.direct) return writeDirectRow(y, batchRows, written);
  doneAhead = batches.inWindows(y, inputRow, batchRows, differenceCount);
  if (doneAhead == 0) doneAhead = batches.decoded(y, inputRow, batchRows, blackBands);
  if (doneAhead == 0) return writeStagedRow(y);
  return writeBatchedRow(y, written);
}

// A row of the batch in hand: appended in turn, or already merged in the
// output's window.
bool RowWalk::writeBatchedRow(int16_t y, const Pixel*& written) {
  --doneAhead;
  if (!appending) {
    written = mergedSegment(y, output.rowBuffer.data() + s.outX);
    return true;
  }
  written = appendedNext;
  appendedNext += static_cast<uint16_t>(s.inWidth);
  return output.writeAppendedRow(y);
}

// Whole input rows as stored, read straight from its file into their
// places in the output's window, as many as the window takes before its
// next write-back; a row the file holds only in part takes the row path.
// The batch ends with a black row after which the black band check reads
// the output row that follows as it was: that row must not be one the
// batch holds in the window unwritten.
uint16_t RowWalk::overwrittenStraight(int16_t y, uint16_t batchRows) {
  if (!plan.overwrittenStraight) return 0;
  uint16_t rows;
  Pixel* first = output.overwrittenRows(y, batchRows, rows);
  if (first == nullptr) return 0;
  const uint16_t n = input.readRowsStraight(inputRow, rows, first);
  if (n == 0) failOnReadError(input);
  appendedNext = first;
  return blackBands.rowsSeenWithoutReading(first, n);
}

// The input row only replaces its output segment (then changed in place),
// so it is read straight into the output row; a whole row goes straight
// into its place in the output's window, without reading what it
// replaces. When the read fails the output row stays as read: it is read
// again, as nothing was written since.
bool RowWalk::writeDirectRow(int16_t y, uint16_t batchRows, const Pixel*& written) {
  Pixel* place = plan.overwrittenRows ? output.overwrittenRow(y) : nullptr;
  if (place != nullptr) {
    if (!readRecolored(batchRows, place)) return writeRowAsRead(y);
    written = place;
    return output.writeAppendedRow(y);
  }
  // A whole row is overwritten, so nothing of it is kept.
  if (plan.wholeRow)
    output.passRow(y);
  else
    output.readRow(y);
  failOnReadError(output);
  Pixel* out = output.rowBuffer.data() + s.outX;
  if (!readRecolored(batchRows, out)) return writeRowAsRead(y);
  // The input is opaque here: where the output keeps alpha, it covers.
  if (output.hasAlpha())
    std::memset(output.alphaRow.data() + s.outX, 255, static_cast<uint16_t>(s.inWidth));
  return output.writeRow(y);
}

// A new picture's stored bytes, put in place (or encoded) without going
// through its Pixel rows: the input's own stored bytes where nothing
// changes them, else its opaque segment, recoloured, packed; transparent
// black around them. An input row that comes up short leaves the segment
// transparent black too, as in the row path.
bool RowWalk::writeStoredRow(int16_t y, uint16_t batchRows, uint8_t* place) {
  const uint16_t width = static_cast<uint16_t>(s.inWidth);
  const TgaWriteFormat& format = output.writeFormat();
  const uint32_t before = static_cast<uint16_t>(s.outX) * format.pixelBytes;
  const uint32_t segment = format.rowBytes(width);
  uint8_t* at = place + before;
  // A 24-bit run-length row that is its input's window row as it stands is
  // encoded from there.
  if (plan.storedFromWindow) {
    if (const Pixel* from = batches.inputSegmentInWindow(inputRow, batchRows))
      return output.writeStoredRow(y, reinterpret_cast<const uint8_t*>(from));
  }
  std::memset(place, 0, before);
  std::memset(at + segment, 0, output.rowBytes() - before - segment);
  if (plan.storedCopy) {
    if (!input.readStoredSegment(inputRow, static_cast<uint16_t>(s.inX), width, at)) {
      failOnReadError(input);
      std::memset(at, 0, segment);
    }
    return output.storeRowPlace(y);
  }
  // Without a recolour stage the input's window holds the segment as it
  // goes out; else it is recoloured on the way.
  const Pixel* from = nullptr;
  if (!plan.recolors) from = batches.inputSegmentInWindow(inputRow, batchRows);
  if (from == nullptr) {
    recolored.resize(width);
    if (readRecolored(batchRows, recolored.data())) from = recolored.data();
  }
  if (from == nullptr)
    std::memset(at, 0, segment);
  else if (format.pixelBytes == 4)
    packOpaque(from, width, at);
  else
    std::memcpy(at, from, segment);
  return output.storeRowPlace(y);
}

// The row path of a target row through the stages, in the row buffers.
bool RowWalk::writeStagedRow(int16_t y) {
  output.readRow(y);
  failOnReadError(output);
  stageInputRow();
  return output.writeRow(y);
}

// The input row through the stages into the output's row buffer: one that
// comes up short (the file ends) leaves it as it is, one that fails to
// read ends the run.
void RowWalk::stageInputRow() {
  if (input.readRow(inputRow))
    batches.stageRow(input.rowBuffer.data() + s.inX, output.rowBuffer.data() + s.outX,
                     segmentAlpha(), differenceCount);
  else
    failOnReadError(input);
}

// A row outside the target region, or one whose input row could not be
// read: the output row as read.
bool RowWalk::writeRowAsRead(int16_t y) {
  output.readRow(y);
  failOnReadError(output);
  return output.writeRow(y);
}

// An input row that comes up short (the file ends) leaves its output row as
// read; one that fails to read ends the run.
bool RowWalk::readInputSegment(Pixel* into) {
  if (input.readRowSegment(inputRow, static_cast<uint16_t>(s.inX),
                           static_cast<uint16_t>(s.inWidth), into))
    return true;
  failOnReadError(input);
  return false;
}

// The input segment through the recolour stages into `into`, straight
// from the input's window where the plan allows (`batchRows` target rows
// lie ahead). False when it comes up short (the file ends).
bool RowWalk::readRecolored(uint16_t batchRows, Pixel* into) {
  if (batches.fromInputWindow(inputRow, batchRows, into)) return true;
  if (!readInputSegment(into)) return false;
  batches.recolorRow(into, static_cast<uint16_t>(s.inWidth));
  return true;
}

// Row y's output segment as a batch merged it in the window, for the black
// band check (`out` where the check is not made).
const Pixel* RowWalk::mergedSegment(int16_t y, Pixel* out) {
  if (!blackBands.isActive()) return out;
  if (const Pixel* row = output.rowInWindow(y)) return row + s.outX;
  output.readRowSegment(y, static_cast<uint16_t>(s.outX), static_cast<uint16_t>(s.inWidth), out);
  return out;
}

// The input segment's opacities, when the input has them, and the output
// segment's alpha, when the output keeps it.
SegmentAlpha RowWalk::segmentAlpha() {
  SegmentAlpha alpha;
  if (input.hasAlpha()) alpha = {input.alphaRow.data() + s.inX, input.premultipliedAlpha()};
  if (output.hasAlpha()) alpha.outputAlpha = output.alphaRow.data() + s.outX;
  return alpha;
}
