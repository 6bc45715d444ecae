#include "driver/row_batches.h"

#include <cstring>

#include "color/output_stages.h"
#include "driver/copy_segment.h"

namespace {

// The most threads beside the calling one.
constexpr unsigned MOST_WORKERS = 7;  // with batches of ten rows, more gained nothing on 15 cores

uint16_t atMost(uint16_t value, uint16_t most) { return value < most ? value : most; }

}  // namespace

RowBatches::RowBatches(const RunSettings& settings, const RowPlan& rowPlan, TgaImage& in,
                       TgaImage& out)
    : s(settings), plan(rowPlan), input(in), output(out) {
  segments.settings = &s;
  segments.primaryLevels = plan.primaryLevels;
  if (s.difference) scratch.resize(static_cast<uint16_t>(s.inWidth));
}

void RowBatches::start() {
  if (!plan.shared) return;
  pool.start(MOST_WORKERS);
  // A new picture's filled windows are stored while the threads work on
  // the next batch, not while they wait.
  if (plan.appendedBatches && pool.threads() > 1) output.deferWriteBacks();
  if (plan.decodedBatches) {
    const size_t pixels = static_cast<size_t>(plan.decodedRows) * input.getHeader().width();
    decodedPixels.resize(pixels);
    decodedOpacity.resize(pixels);
  }
}

// Pixels [first, first + count) of the batch, counted row after row: the
// stages of each pixel depend on that pixel alone.
void RowBatches::stageSegments(void* context, uint32_t first, uint32_t count) {
  const Segments& batch = *static_cast<const Segments*>(context);
  const RunSettings& s = *batch.settings;
  const uint16_t width = static_cast<uint16_t>(s.inWidth);
  uint16_t k = static_cast<uint16_t>(first / width);
  uint16_t from = static_cast<uint16_t>(first % width);
  for (uint32_t left = count; left != 0; ++k, from = 0) {
    const uint32_t rest = static_cast<uint32_t>(width - from);
    const uint16_t piece = static_cast<uint16_t>(left < rest ? left : rest);
    Pixel* out = batch.out[k] + from;
    if (batch.recolorOnly) {
      recolorSegment(s, out, piece, batch.primaryLevels);
    } else {
      SegmentAlpha alpha;
      if (batch.withOpacity) alpha = {batch.opacity[k] + from, batch.premultiplied};
      if (batch.outputAlpha[k] != nullptr) alpha.outputAlpha = batch.outputAlpha[k] + from;
      if (batch.overBlack) std::memset(out, 0, piece * sizeof(Pixel));
      blendAndRecolor(s, batch.in[k] + from, out, piece, alpha, batch.primaryLevels);
    }
    left -= piece;
  }
}

// The first `rows` of `segments`, `width` pixels each, among the threads.
void RowBatches::shareSegments(uint16_t rows, uint16_t width) {
  pool.share(static_cast<uint32_t>(rows) * width, stageSegments, &segments);
}

void RowBatches::stageRow(Pixel* in, Pixel* out, SegmentAlpha alpha,
                          uint32_t& differenceCount) {
  if (!threaded()) return runStages(s, in, out, alpha, differenceCount, plan.primaryLevels);
  segments.recolorOnly = false;
  segments.withOpacity = alpha.opacity != nullptr;
  segments.overBlack = false;
  segments.premultiplied = alpha.premultiplied;
  segments.in[0] = in;
  segments.out[0] = out;
  segments.opacity[0] = alpha.opacity;
  segments.outputAlpha[0] = alpha.outputAlpha;
  shareSegments(1, static_cast<uint16_t>(s.inWidth));
}

void RowBatches::recolorRow(Pixel* out, uint16_t width) {
  if (!threaded()) return recolorSegment(s, out, width, plan.primaryLevels);
  segments.recolorOnly = true;
  segments.in[0] = segments.out[0] = out;
  shareSegments(1, width);
}

// The one way the walk takes the next rows of a picture into its window:
// true when row `row` lies there already, else `rows` rows from it on are
// loaded (or read ahead), and true when that could be done.
bool RowBatches::takeSpan(TgaImage& picture, int16_t row, uint16_t rows, SpanUse use) {
  if (picture.rowInWindow(row) != nullptr) return true;
  if (rows == 0) return false;
  return use == SpanUse::load ? picture.placeRowsInWindow(row, rows)
                              : picture.readRowsAhead(row, rows);
}

// The rows from here that both windows can hold, at most `most`.
uint16_t RowBatches::windowRows(uint16_t most) const { return atMost(plan.windowRows, most); }

// A window that does not hold its next target row whole is loaded anew
// with just the rows from there that both windows can hold (at most
// `most`), so that the two windows keep in step, row for row, and no row
// is split between two loads; the rows after a batch are read ahead the
// same way. Only where the windows' bytes go is changed: a window that
// cannot be placed leaves the rows to the reads.
void RowBatches::takeBothSpans(int16_t y, int16_t inputRow, uint16_t most, SpanUse use) {
  const uint16_t span = windowRows(most);
  if (span == 0) return;
  takeSpan(output, y, span, use);
  takeSpan(input, inputRow, span, use);
}

const Pixel* RowBatches::inputSegmentInWindow(int16_t r, uint16_t most) {
  if (!takeSpan(input, r, input.rowsInAWindow(most), SpanUse::load)) return nullptr;
  const Pixel* row = input.rowInWindow(r);
  return row == nullptr ? nullptr : row + s.inX;
}

bool RowBatches::fromInputWindow(int16_t inputRow, uint16_t most, Pixel* into) {
  if (!plan.fromInputWindow) return false;
  const Pixel* segment = inputSegmentInWindow(inputRow, most);
  if (segment == nullptr) return false;
  copyRecolored(s, segment, into, static_cast<uint16_t>(s.inWidth), plan.primaryLevels);
  return true;
}

// No copy in or out (under /D a copy of the input segment, which the stage
// marks); nothing is read or written, so nothing can fail. One row at a
// time where the stages are not shared.
uint16_t RowBatches::inWindows(int16_t y, int16_t inputRow, uint16_t most,
                               uint32_t& differenceCount) {
  if (!plan.windowBatches) return 0;
  takeBothSpans(y, inputRow, most, SpanUse::load);
  const uint16_t targetRows = most;
  most = plan.shared ? atMost(most, MOST_BATCH_ROWS) : 1;
  uint16_t n = 0;
  for (; n < most; ++n) {
    Pixel* out = output.rowInWindow(static_cast<int16_t>(y + n));
    Pixel* in = out != nullptr ? input.rowInWindow(static_cast<int16_t>(inputRow + n)) : nullptr;
    if (in == nullptr) break;
    segments.in[n] = in + s.inX;
    segments.out[n] = out + s.outX;
    segments.outputAlpha[n] = nullptr;  // batches take only rows that are pixels
  }
  if (n == 0) return 0;
  const uint16_t width = static_cast<uint16_t>(s.inWidth);
  if (plan.shared) {
    segments.recolorOnly = false;
    segments.withOpacity = false;
    segments.overBlack = false;
    pool.begin(static_cast<uint32_t>(n) * width, stageSegments, &segments);
    if (n < targetRows)
      takeBothSpans(static_cast<int16_t>(y + n), static_cast<int16_t>(inputRow + n),
                    static_cast<uint16_t>(targetRows - n), SpanUse::readAhead);
    pool.finish();
  } else if (s.difference) {
    std::memcpy(scratch.data(), segments.in[0], width * sizeof(Pixel));
    runStages(s, scratch.data(), segments.out[0], SegmentAlpha{}, differenceCount,
              plan.primaryLevels);
  } else {
    runStages(s, segments.in[0], segments.out[0], SegmentAlpha{}, differenceCount,
              plan.primaryLevels);
  }
  for (uint16_t k = 0; k < n; ++k) output.rowChangedInWindow(static_cast<int16_t>(y + k));
  return n;
}

// Each batch ends with the first row past the output window's next
// write-back, so that the write-backs store whole windows at the window's
// boundaries and little is left to move on; where the threads share the
// stages, each hand-off holds several rows.
uint16_t RowBatches::appended(int16_t y, int16_t inputRow, uint16_t most, Pixel*& first) {
  if (!plan.appendedBatches) return 0;
  const uint16_t width = static_cast<uint16_t>(s.inWidth);
  const uint16_t span =
      output.rowsAppendedAtOnce(y, plan.shared ? atMost(most, MOST_BATCH_ROWS) : most);
  if (span == 0) return 0;
  first = output.appendedRows(y, span);
  if (first == nullptr) return 0;
  const uint16_t n = plan.direct ? appendedInputRows(inputRow, span, most, first)
                                 : appendedOverBlack(inputRow, span, most, first);
  if (n == 0 || !plan.shared) return n;
  segments.recolorOnly = plan.direct;
  segments.withOpacity = false;
  segments.overBlack = !plan.direct;
  pool.begin(static_cast<uint32_t>(n) * width, stageSegments, &segments);
  // The windows the batch before filled are stored now (a failure shows
  // when this batch's rows are written), and the input rows after the
  // batch read ahead.
  output.writePending();
  if (n < most) {
    const uint16_t left = static_cast<uint16_t>(most - n);
    takeSpan(input, static_cast<int16_t>(inputRow + n), input.rowsInAWindow(left),
             SpanUse::readAhead);
  }
  pool.finish();
  return n;
}

// The input segments of a direct batch in their places: the input's rows
// straight from its file where they are the output's bytes, else from its
// window or read; recoloured here unless the threads share that. The rows
// taken whole, up to the first that is not.
uint16_t RowBatches::appendedInputRows(int16_t inputRow, uint16_t span, uint16_t most,
                                       Pixel* first) {
  const uint16_t width = static_cast<uint16_t>(s.inWidth);
  // Recoloured here, or by the threads once the batch is read.
  const bool recolorsHere = !plan.shared && plan.recolors;
  uint16_t n = plan.readsStraight ? input.readRowsStraight(inputRow, span, first) : 0;
  if (recolorsHere)
    for (uint16_t k = 0; k < n; ++k) recolorRow(first + static_cast<size_t>(k) * width, width);
  for (; n < span; ++n) {
    Pixel* place = first + static_cast<size_t>(n) * width;
    const int16_t r = static_cast<int16_t>(inputRow + n);
    const Pixel* from = inputSegmentInWindow(r, static_cast<uint16_t>(most - n));
    if (from != nullptr && plan.shared) {
      copySegment(from, place, width);
    } else if (from != nullptr) {
      copyRecolored(s, from, place, width, plan.primaryLevels);
    } else {
      if (!input.readRowSegment(r, static_cast<uint16_t>(s.inX), width, place)) break;
      if (recolorsHere) recolorRow(place, width);
    }
    if (plan.shared) segments.in[n] = segments.out[n] = place;
  }
  return n;
}

// The input segments of a keyed batch blended over black in their places,
// here or (where shared) by the threads, which also make them black: the input rows from the ones its
// window holds, loaded with the rows from inputRow on where it does not
// hold that one, so that they all stay there until the threads are done.
uint16_t RowBatches::appendedOverBlack(int16_t inputRow, uint16_t span, uint16_t most,
                                       Pixel* first) {
  const uint16_t width = static_cast<uint16_t>(s.inWidth);
  takeSpan(input, inputRow, input.rowsInAWindow(most), SpanUse::load);
  uint16_t n = 0;
  for (; n < span; ++n) {
    Pixel* in = input.rowInWindow(static_cast<int16_t>(inputRow + n));
    if (in == nullptr) break;
    Pixel* place = first + static_cast<size_t>(n) * width;
    if (!plan.shared) {
      std::memset(place, 0, width * sizeof(Pixel));
      blendAndRecolor(s, in + s.inX, place, width, SegmentAlpha{}, plan.primaryLevels);
      continue;
    }
    segments.in[n] = in + s.inX;
    segments.out[n] = place;
    segments.outputAlpha[n] = nullptr;  // batches take only rows that are pixels
  }
  return n;
}

uint16_t RowBatches::decoded(int16_t y, int16_t inputRow, uint16_t most,
                             BlackBandCheck& blackBands) {
  if (!plan.decodedBatches) return 0;
  const uint16_t targetRows = most;
  most = atMost(most, plan.decodedRows);
  takeSpan(output, y, most, SpanUse::load);
  const uint16_t inputWidth = input.getHeader().width();
  uint16_t n = 0;
  for (; n < most; ++n) {
    Pixel* out = output.rowInWindow(static_cast<int16_t>(y + n));
    if (out == nullptr) break;
    // Decoded into the row buffers, which stay in this processor's cache,
    // then copied whole: the batch's rows were last in the workers' caches.
    if (!input.readRow(static_cast<int16_t>(inputRow + n))) break;
    Pixel* in = decodedPixels.data() + static_cast<size_t>(n) * inputWidth;
    uint8_t* opacity = decodedOpacity.data() + static_cast<size_t>(n) * inputWidth;
    std::memcpy(in, input.rowBuffer.data(), inputWidth * sizeof(Pixel));
    std::memcpy(opacity, input.alphaRow.data(), inputWidth);
    segments.in[n] = in + s.inX;
    segments.out[n] = out + s.outX;
    segments.opacity[n] = opacity + s.inX;
    segments.outputAlpha[n] = nullptr;
  }
  if (n == 0) return 0;
  blackBands.beforeMergedAhead(static_cast<uint16_t>(y - s.outY), n, segments.out);
  segments.recolorOnly = false;
  segments.withOpacity = true;
  segments.overBlack = false;
  segments.premultiplied = input.premultipliedAlpha();
  pool.begin(static_cast<uint32_t>(n) * static_cast<uint16_t>(s.inWidth), stageSegments,
             &segments);
  // The output rows after the batch, read ahead while the threads work on it.
  const uint16_t after = static_cast<uint16_t>(targetRows - n);
  if (after != 0)
    takeSpan(output, static_cast<int16_t>(y + n), atMost(after, plan.decodedRows),
             SpanUse::readAhead);
  pool.finish();
  for (uint16_t k = 0; k < n; ++k) output.rowChangedInWindow(static_cast<int16_t>(y + k));
  return n;
}
