#include "driver/row_runs.h"

#include <cstring>

#include "color/color_key_table.h"
#include "color/output_stages.h"
#include "driver/copy_segment.h"

namespace {

// The narrowest segment for which sharing its stages among threads pays,
// and the most threads beside the calling one.
constexpr uint16_t SHARED_WIDTH = 256;
constexpr unsigned MOST_WORKERS = 7;  // with runs of ten rows, more gained nothing on 15 cores

// A blend that mixes and the CMYK greys cost far more than the reads and
// writes of their rows; the copy, exact keys, the negation and the RGB
// greys cost less than a hand-off between threads.
bool heavyStages(const RunSettings& s) {
  return (s.keying && colorKeys.mixes()) || s.primaryColor >= PRIMARY_CYAN;
}

// Rows of `width` pixels that a window holds, at most `most`.
uint16_t rowsInAWindow(uint16_t width, uint16_t most) {
  const uint32_t span = width == 0 ? 0 : WindowedFile::windowSize / (width * 3u);
  return static_cast<uint16_t>(span < most ? span : most);
}

}  // namespace

RowRuns::RowRuns(const RunSettings& settings, TgaImage& in, TgaImage& out)
    : s(settings), input(in), output(out) {
  segments.settings = &s;
  if (s.difference) scratch.resize(static_cast<uint16_t>(s.inWidth));
}

// Whether runs of rows are shared among threads (runStages without its
// first stage): the difference stage counts into one total and uses one
// scratch row. Opacities blend each pixel as a fading key does.
bool RowRuns::shares() const {
  return WindowedFile::fastPaths && !s.difference &&
         static_cast<uint16_t>(s.inWidth) >= SHARED_WIDTH &&
         (heavyStages(s) || input.hasAlpha());
}

void RowRuns::start() {
  if (!shares()) return;
  // The tables of /QC /QM /QY /QK are built before the threads read them.
  Pixel none{};
  if (s.primaryColor != 0) keepPrimaryColor(&none, 0, s.primaryColor, s.negate != 0);
  pool.start(MOST_WORKERS);
  if (input.hasAlpha()) {
    // As many rows as the output's window holds.
    const uint32_t most = WindowedFile::windowSize / (output.getHeader().width() * 3u);
    decodedRows = static_cast<uint16_t>(most < MOST_RUN_ROWS ? most : MOST_RUN_ROWS);
    const size_t pixels = static_cast<size_t>(decodedRows) * input.getHeader().width();
    decodedPixels.resize(pixels);
    decodedOpacity.resize(pixels);
  }
}

// Pixels [first, first + count) of the run, counted row after row: the
// stages of each pixel depend on that pixel alone.
void RowRuns::stageSegments(void* context, uint32_t first, uint32_t count) {
  const Segments& run = *static_cast<const Segments*>(context);
  const RunSettings& s = *run.settings;
  const uint16_t width = static_cast<uint16_t>(s.inWidth);
  uint16_t k = static_cast<uint16_t>(first / width);
  uint16_t from = static_cast<uint16_t>(first % width);
  for (uint32_t left = count; left != 0; ++k, from = 0) {
    const uint32_t rest = static_cast<uint32_t>(width - from);
    const uint16_t piece = static_cast<uint16_t>(left < rest ? left : rest);
    Pixel* out = run.out[k] + from;
    if (run.recolorOnly) {
      recolorSegment(s, out, piece);
    } else {
      SegmentAlpha alpha;
      if (run.withOpacity) alpha = {run.opacity[k] + from, run.premultiplied};
      blendAndRecolor(s, run.in[k] + from, out, piece, alpha);
    }
    left -= piece;
  }
}

// The first `rows` of `segments`, `width` pixels each, among the threads.
void RowRuns::runSegments(uint16_t rows, uint16_t width) {
  pool.run(static_cast<uint32_t>(rows) * width, stageSegments, &segments);
}

void RowRuns::stageRow(Pixel* in, Pixel* out, SegmentAlpha alpha, uint32_t& differenceCount) {
  if (!threaded()) return runStages(s, in, out, alpha, differenceCount);
  segments.recolorOnly = false;
  segments.withOpacity = alpha.opacity != nullptr;
  segments.premultiplied = alpha.premultiplied;
  segments.in[0] = in;
  segments.out[0] = out;
  segments.opacity[0] = alpha.opacity;
  runSegments(1, static_cast<uint16_t>(s.inWidth));
}

void RowRuns::recolorRow(Pixel* out, uint16_t width) {
  if (!threaded()) return recolorSegment(s, out, width);
  segments.recolorOnly = true;
  segments.in[0] = segments.out[0] = out;
  runSegments(1, width);
}

// The rows from here that both windows can hold, at most `most`.
uint16_t RowRuns::windowRows(uint16_t most) const {
  const uint16_t inputWidth = input.getHeader().width();
  const uint16_t outputWidth = output.getHeader().width();
  return rowsInAWindow(inputWidth > outputWidth ? inputWidth : outputWidth, most);
}

// A window that does not hold its next target row whole is loaded anew
// with just the rows from there that both windows can hold (at most
// `most`), so that the two windows keep in step, row for row, and no
// row is split between two loads. Only where the windows' bytes go is
// changed: a window that cannot be placed leaves the rows to the reads.
void RowRuns::placeWindows(int16_t y, int16_t inputRow, uint16_t most) {
  const uint16_t span = windowRows(most);
  if (span == 0) return;
  if (output.rowInWindow(y) == nullptr) output.placeRowsInWindow(y, span);
  if (input.rowInWindow(inputRow) == nullptr) input.placeRowsInWindow(inputRow, span);
}

// The rows placeWindows will load next, read ahead while the threads work
// on the run before them.
void RowRuns::readAhead(int16_t y, int16_t inputRow, uint16_t most) {
  const uint16_t span = windowRows(most);
  if (span == 0) return;
  if (output.rowInWindow(y) == nullptr) output.readRowsAhead(y, span);
  if (input.rowInWindow(inputRow) == nullptr) input.readRowsAhead(inputRow, span);
}

// The input rows from here that its window can hold, at most `most`.
uint16_t RowRuns::inputWindowRows(uint16_t most) const {
  return rowsInAWindow(input.getHeader().width(), most);
}

// Input row r's segment in the input's window, which is loaded anew with
// the rows from r on (at most `most`) where it does not hold r whole;
// nullptr where it cannot be.
const Pixel* RowRuns::inputSegmentInWindow(int16_t r, uint16_t most) {
  const Pixel* row = input.rowInWindow(r);
  if (row == nullptr && input.placeRowsInWindow(r, inputWindowRows(most)))
    row = input.rowInWindow(r);
  return row == nullptr ? nullptr : row + s.inX;
}

bool RowRuns::fromInputWindow(int16_t inputRow, uint16_t most, Pixel* into) {
  if (!WindowedFile::fastPaths || shares() || s.inWidth == 0) return false;
  const Pixel* segment = inputSegmentInWindow(inputRow, most);
  if (segment == nullptr) return false;
  copyRecolored(s, segment, into, static_cast<uint16_t>(s.inWidth));
  return true;
}

// No copy in or out (under /D a copy of the input segment, which the stage
// marks); nothing is read or written, so nothing can fail. One row at a
// time where the stages are not shared.
uint16_t RowRuns::inWindows(int16_t y, int16_t inputRow, uint16_t most,
                            uint32_t& differenceCount) {
  if (!WindowedFile::fastPaths || s.inWidth == 0) return 0;
  placeWindows(y, inputRow, most);
  const uint16_t targetRows = most;
  if (!shares()) most = 1;
  if (most > MOST_RUN_ROWS) most = MOST_RUN_ROWS;
  uint16_t n = 0;
  for (; n < most; ++n) {
    Pixel* out = output.rowInWindow(static_cast<int16_t>(y + n));
    Pixel* in = out != nullptr ? input.rowInWindow(static_cast<int16_t>(inputRow + n)) : nullptr;
    if (in == nullptr) break;
    segments.in[n] = in + s.inX;
    segments.out[n] = out + s.outX;
  }
  if (n == 0) return 0;
  const uint16_t width = static_cast<uint16_t>(s.inWidth);
  if (shares()) {
    segments.recolorOnly = false;
    segments.withOpacity = false;
    pool.begin(static_cast<uint32_t>(n) * width, stageSegments, &segments);
    if (n < targetRows)
      readAhead(static_cast<int16_t>(y + n), static_cast<int16_t>(inputRow + n),
                static_cast<uint16_t>(targetRows - n));
    pool.finish();
  } else if (s.difference) {
    std::memcpy(scratch.data(), segments.in[0], width * sizeof(Pixel));
    runStages(s, scratch.data(), segments.out[0], SegmentAlpha{}, differenceCount);
  } else {
    runStages(s, segments.in[0], segments.out[0], SegmentAlpha{}, differenceCount);
  }
  for (uint16_t k = 0; k < n; ++k) output.rowChangedInWindow(static_cast<int16_t>(y + k));
  return n;
}

// Each hand-off to the threads then holds several rows.
uint16_t RowRuns::appended(int16_t y, int16_t inputRow, uint16_t most, Pixel*& first) {
  if (!shares()) return 0;
  const uint16_t width = static_cast<uint16_t>(s.inWidth);
  uint32_t span = WindowedFile::mostAppended / (width * 3u);
  if (span > most) span = most;
  if (span > MOST_RUN_ROWS) span = MOST_RUN_ROWS;
  if (span < 2) return 0;
  first = output.appendedRows(y, static_cast<uint16_t>(span));
  if (first == nullptr) return 0;
  uint16_t n = 0;
  for (; n < span; ++n) {
    Pixel* place = first + static_cast<size_t>(n) * width;
    const int16_t r = static_cast<int16_t>(inputRow + n);
    const Pixel* from = inputSegmentInWindow(r, static_cast<uint16_t>(most - n));
    if (from != nullptr)
      copySegment(from, place, width);
    else if (!input.readRowSegment(r, static_cast<uint16_t>(s.inX), width, place))
      break;
    segments.in[n] = segments.out[n] = place;
  }
  if (n == 0) return 0;
  segments.recolorOnly = true;
  pool.begin(static_cast<uint32_t>(n) * width, stageSegments, &segments);
  // The input rows after the run, read ahead while the threads work on it.
  const int16_t next = static_cast<int16_t>(inputRow + n);
  if (n < most && input.rowInWindow(next) == nullptr)
    input.readRowsAhead(next, inputWindowRows(static_cast<uint16_t>(most - n)));
  pool.finish();
  return n;
}

uint16_t RowRuns::decoded(int16_t y, int16_t inputRow, uint16_t most,
                          BlackBandCheck& blackBands) {
  if (decodedRows < 2) return 0;
  const uint16_t targetRows = most;
  if (most > decodedRows) most = decodedRows;
  if (output.rowInWindow(y) == nullptr) output.placeRowsInWindow(y, most);
  const uint16_t inputWidth = input.getHeader().width();
  uint16_t n = 0;
  for (; n < most; ++n) {
    Pixel* out = output.rowInWindow(static_cast<int16_t>(y + n));
    if (out == nullptr) break;
    // Decoded into the row buffers, which stay in this processor's cache,
    // then copied whole: the run's rows were last in the workers' caches.
    if (!input.readRow(static_cast<int16_t>(inputRow + n))) break;
    Pixel* in = decodedPixels.data() + static_cast<size_t>(n) * inputWidth;
    uint8_t* opacity = decodedOpacity.data() + static_cast<size_t>(n) * inputWidth;
    std::memcpy(in, input.rowBuffer.data(), inputWidth * sizeof(Pixel));
    std::memcpy(opacity, input.alphaRow.data(), inputWidth);
    segments.in[n] = in + s.inX;
    segments.out[n] = out + s.outX;
    segments.opacity[n] = opacity + s.inX;
  }
  if (n == 0) return 0;
  blackBands.beforeMergedAhead(static_cast<uint16_t>(y - s.outY), n, segments.out);
  segments.recolorOnly = false;
  segments.withOpacity = true;
  segments.premultiplied = input.premultipliedAlpha();
  pool.begin(static_cast<uint32_t>(n) * static_cast<uint16_t>(s.inWidth), stageSegments,
             &segments);
  // The output rows after the run, read ahead while the threads work on it.
  const int16_t next = static_cast<int16_t>(y + n);
  const uint16_t after = static_cast<uint16_t>(targetRows - n);
  if (after != 0 && output.rowInWindow(next) == nullptr)
    output.readRowsAhead(next, after < decodedRows ? after : decodedRows);
  pool.finish();
  for (uint16_t k = 0; k < n; ++k) output.rowChangedInWindow(static_cast<int16_t>(y + k));
  return n;
}
