#include "driver/run_driver.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>
#include <strings.h>

#include "cmdline/help_screens.h"
#include "cmdline/run_settings.h"
#include "color/color_key_table.h"
#include "color/color_probe_report.h"
#include "color/output_stages.h"
#include "driver/black_band_check.h"
#include "driver/clip_check.h"
#include "driver/console.h"
#include "driver/copy_segment.h"
#include "driver/fatal_error.h"
#include "driver/note.h"
#include "driver/output_target.h"
#include "driver/stage_pool.h"
#include "image/tga_image.h"

namespace {

TgaImage input;
TgaImage output;

// A failed run leaves the output as far as it got when it is modified in
// place, and removes a new picture's temporary.
void abandonOutput() { output.abandon(); }

void outOfMemory() { fatalError("Not enough memory"); }

// --help and --version, as whole arguments in any case.
void answerLongOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcasecmp(argv[i], "--help") == 0) {
      settings.setDefaults();
      printHelpText(settings);
      exitAfterReport(0);
    }
    if (strcasecmp(argv[i], "--version") == 0) {
      printTitleLine();
      exitAfterReport(0);
    }
  }
}

void openInput(const RunSettings& s) {
  bool opened = input.open(s.inputPath, OpenMode::readOnly);
  failOnReadError(input);
  failWhenTooWide(input);
  if (!opened)
    fatalError("Can not open TGA file <%s>", input.fileName.c_str());
  if (!input.isValid()) {
    printNote("%s: %s", input.fileName.c_str(), input.unreadableReason().c_str());
    fatalError("TGA format file <%s> is unknown", input.fileName.c_str());
  }
}

void settleInputClip(RunSettings& s) {
  const TgaHeader h = input.getHeader();
  std::printf("Read input file [%ux%u] %s\n", h.width(), h.height(), input.fileName.c_str());
  bool missing = s.inX == -1 || s.inY == -1 || s.inWidth == -1 || s.inHeight == -1;
  bool partial = missing && input.isPartial();
  if (partial) {
    int16_t firstColumn, firstRow, lastColumn, lastRow;
    input.scanExtent(firstColumn, firstRow, lastColumn, lastRow, printScanProgress);
    failOnReadError(input);
    if (s.inX == -1) s.inX = firstColumn;
    if (s.inY == -1) s.inY = firstRow;
    if (s.inWidth == -1) s.inWidth = static_cast<int16_t>(lastColumn - firstColumn + 1);
    if (s.inHeight == -1) s.inHeight = static_cast<int16_t>(lastRow - firstRow + 1);
    std::printf("Partial Pov file detected [%ux%u] at X:%d, Y:%d\n",
                static_cast<uint16_t>(s.inWidth), static_cast<uint16_t>(s.inHeight),
                s.inX + s.positionBase, s.inY + s.positionBase);
  }
  if (s.inX == -1) s.inX = 0;
  if (s.inY == -1) s.inY = 0;
  if (s.inWidth == -1) s.inWidth = static_cast<int16_t>(h.width() - s.inX);
  if (s.inHeight == -1) s.inHeight = static_cast<int16_t>(h.height() - s.inY);
  // A size below zero (a clip starting past the edge) fails here as well.
  if (clipExceeds(s.inX, s.inWidth, h.width())) fatalError("Input clip region Width overflow");
  if (clipExceeds(s.inY, s.inHeight, h.height())) fatalError("Input clip region Height overflow");
  // A band whose render died, or a clip just past the last column: a run
  // that copied nothing must not pass for one that did.
  if (s.inWidth == 0 || s.inHeight == 0) {
    if (partial) fatalError("Partial picture %s holds no pixels", input.fileName.c_str());
    fatalError("Input clip region holds no pixels");
  }
}

// The stages that change the output segment in place, after the copy.
void recolorSegment(const RunSettings& s, Pixel* out, uint16_t width) {
  if (s.primaryColor != 0)
    keepPrimaryColor(out, width, s.primaryColor, s.negate != 0);
  else if (s.negate)
    negateSegment(out, width);
}

void runStages(const RunSettings& s, Pixel* in, Pixel* out, uint32_t& differenceCount) {
  const uint16_t width = static_cast<uint16_t>(s.inWidth);
  if (s.difference) markEqualPixels(in, out, width, s.differenceColor, differenceCount);
  if (input.hasAlpha())
    blendAlphaSegment(in, out, input.alphaRow.data() + s.inX, width, input.premultipliedAlpha());
  else if (s.keying)
    blendSegment(in, out, width);
  else
    copySegment(in, out, width);
  recolorSegment(s, out, width);
}

// Rows taken through the stages at once, and the narrowest segment for
// which sharing them among threads pays.
constexpr uint16_t MOST_STAGED_ROWS = 64;
constexpr uint16_t SHARED_WIDTH = 256;
constexpr unsigned MOST_WORKERS = 7;  // with runs of ten rows, more gained nothing on 15 cores

// The segments of a run of rows in the windows, for the pool's threads.
struct StagedRows {
  const RunSettings* settings;
  bool recolorOnly;  // the output segments hold their input already
  bool withAlpha;    // the input's opacities are in `alpha`
  bool premultiplied;
  Pixel* in[MOST_STAGED_ROWS];
  Pixel* out[MOST_STAGED_ROWS];
  const uint8_t* alpha[MOST_STAGED_ROWS];
};

// Pixels [first, first + count) of the run, counted row after row: the
// stages of each pixel depend on that pixel alone.
void stageRows(void* context, uint32_t first, uint32_t count) {
  StagedRows& rows = *static_cast<StagedRows*>(context);
  const RunSettings& s = *rows.settings;
  const uint16_t width = static_cast<uint16_t>(s.inWidth);
  uint16_t k = static_cast<uint16_t>(first / width);
  uint16_t from = static_cast<uint16_t>(first % width);
  for (uint32_t left = count; left != 0; ++k, from = 0) {
    const uint32_t rest = static_cast<uint32_t>(width - from);
    const uint16_t piece = static_cast<uint16_t>(left < rest ? left : rest);
    Pixel* in = rows.in[k] + from;
    Pixel* out = rows.out[k] + from;
    if (rows.recolorOnly)
      ;
    else if (rows.withAlpha)
      blendAlphaSegment(in, out, rows.alpha[k] + from, piece, rows.premultiplied);
    else if (s.keying)
      blendSegment(in, out, piece);
    else
      copySegment(in, out, piece);
    recolorSegment(s, out, piece);
    left -= piece;
  }
}

// A blend that mixes and the CMYK greys cost far more than the reads and
// writes of their rows; the copy, exact keys, the negation and the RGB
// greys cost less than a hand-off between threads.
bool heavyStages(const RunSettings& s) {
  return (s.keying && colorKeys.mixes()) || s.primaryColor >= PRIMARY_CYAN;
}

// Whether runs of rows are shared among threads (runStages without its
// first stage): the difference stage counts into one total and uses one
// scratch row. Opacities blend each pixel as a fading key does.
bool sharesRows(const RunSettings& s) {
  return WindowedFile::fastPaths && !s.difference &&
         static_cast<uint16_t>(s.inWidth) >= SHARED_WIDTH && (heavyStages(s) || input.hasAlpha());
}

StagedRows stagedRows;

// runStages on the row buffers' segments, shared among the pool's threads
// where it may be.
void runStagesShared(const RunSettings& s, Pixel* in, Pixel* out, uint32_t& differenceCount,
                     StagePool& pool) {
  if (!sharesRows(s) || pool.threads() == 1) return runStages(s, in, out, differenceCount);
  stagedRows.settings = &s;
  stagedRows.recolorOnly = false;
  stagedRows.withAlpha = input.hasAlpha();
  stagedRows.premultiplied = input.premultipliedAlpha();
  stagedRows.in[0] = in;
  stagedRows.out[0] = out;
  stagedRows.alpha[0] = input.alphaRow.data() + s.inX;
  pool.run(static_cast<uint16_t>(s.inWidth), stageRows, &stagedRows);
}

// recolorSegment, shared among the pool's threads where it may be.
void recolorShared(const RunSettings& s, Pixel* out, uint16_t width, StagePool& pool) {
  if (!sharesRows(s) || pool.threads() == 1) return recolorSegment(s, out, width);
  stagedRows.settings = &s;
  stagedRows.recolorOnly = true;
  stagedRows.withAlpha = false;
  stagedRows.in[0] = stagedRows.out[0] = out;
  pool.run(width, stageRows, &stagedRows);
}

// A window that does not hold its next target row whole is loaded anew
// with just the rows from there that both windows can hold (at most
// `most`), so that the two windows keep in step, row for row, and no
// row is split between two loads. Only where the windows' bytes go is
// changed: a window that cannot be placed leaves the rows to the reads.
void placeWindowsAt(int16_t y, int16_t inputRow, uint16_t most) {
  const uint32_t inputBytes = input.getHeader().width() * 3u;
  const uint32_t outputBytes = output.getHeader().width() * 3u;
  const uint32_t longest = inputBytes > outputBytes ? inputBytes : outputBytes;
  uint32_t span = longest == 0 ? 0 : WindowedFile::windowSize / longest;
  if (span > most) span = most;
  if (span == 0) return;
  if (output.rowInWindow(y) == nullptr) output.placeRowsInWindow(y, static_cast<uint16_t>(span));
  if (input.rowInWindow(inputRow) == nullptr)
    input.placeRowsInWindow(inputRow, static_cast<uint16_t>(span));
}

// Target rows from y on whose input and output rows both lie whole in their
// windows run through the stages in place there, with no copy in or out
// (under /D a copy of the input segment, which the stage marks), at most
// `most` of them, shared among the pool's threads. Nothing is read or
// written, so nothing can fail. Returns the rows done, 0 when row y is
// not there.
uint16_t stageRowsInWindows(const RunSettings& s, int16_t y, int16_t inputRow, uint16_t most,
                            Pixel* scratch, uint32_t& differenceCount, StagePool& pool) {
  if (!WindowedFile::fastPaths || s.inWidth == 0) return 0;
  placeWindowsAt(y, inputRow, most);
  StagedRows& rows = stagedRows;
  rows.settings = &s;
  rows.recolorOnly = false;
  rows.withAlpha = false;
  if (!sharesRows(s) || pool.threads() == 1) most = 1;
  if (most > MOST_STAGED_ROWS) most = MOST_STAGED_ROWS;
  uint16_t n = 0;
  for (; n < most; ++n) {
    Pixel* out = output.rowInWindow(static_cast<int16_t>(y + n));
    Pixel* in = out != nullptr ? input.rowInWindow(static_cast<int16_t>(inputRow + n)) : nullptr;
    if (in == nullptr) break;
    rows.in[n] = in + s.inX;
    rows.out[n] = out + s.outX;
  }
  if (n == 0) return 0;
  if (most != 1) {
    pool.run(static_cast<uint32_t>(n) * static_cast<uint16_t>(s.inWidth), stageRows, &rows);
  } else if (s.difference) {
    std::memcpy(scratch, rows.in[0], static_cast<uint16_t>(s.inWidth) * sizeof(Pixel));
    runStages(s, scratch, rows.out[0], differenceCount);
  } else {
    runStages(s, rows.in[0], rows.out[0], differenceCount);
  }
  for (uint16_t k = 0; k < n; ++k) output.rowChangedInWindow(static_cast<int16_t>(y + k));
  return n;
}

// Rows of a decoded input with opacities (which never lie in a window) for
// a run of rows, one after the other, and their opacities.
struct DecodedRows {
  std::vector<Pixel> pixels;
  std::vector<uint8_t> alpha;
  uint16_t rows = 0;
  uint16_t width = 0;
};

// Target rows from y on of an input with opacities, decoded ahead into
// `decoded`, blended in place in the output's window (loaded anew with
// them where it does not hold row y) among the pool's threads, at most
// `most` of them. A row whose input does not decode whole ends the run:
// the row path reads it again. Returns the rows done, 0 when none.
uint16_t stageDecodedRows(const RunSettings& s, int16_t y, int16_t inputRow, uint16_t most,
                          DecodedRows& decoded, BlackBandCheck& blackBands, StagePool& pool) {
  if (decoded.rows < 2) return 0;
  if (most > decoded.rows) most = decoded.rows;
  if (output.rowInWindow(y) == nullptr) output.placeRowsInWindow(y, most);
  StagedRows& rows = stagedRows;
  uint16_t n = 0;
  for (; n < most; ++n) {
    Pixel* out = output.rowInWindow(static_cast<int16_t>(y + n));
    if (out == nullptr) break;
    Pixel* in = decoded.pixels.data() + static_cast<size_t>(n) * decoded.width;
    uint8_t* alpha = decoded.alpha.data() + static_cast<size_t>(n) * decoded.width;
    // Decoded into the row buffers, which stay in this processor's cache,
    // then copied whole: the run's rows were last in the workers' caches.
    if (!input.readRow(static_cast<int16_t>(inputRow + n))) break;
    std::memcpy(in, input.rowBuffer.data(), decoded.width * sizeof(Pixel));
    std::memcpy(alpha, input.alphaRow.data(), decoded.width);
    rows.in[n] = in + s.inX;
    rows.out[n] = out + s.outX;
    rows.alpha[n] = alpha + s.inX;
  }
  if (n == 0) return 0;
  rows.settings = &s;
  rows.recolorOnly = false;
  rows.withAlpha = true;
  blackBands.beforeMergedAhead(static_cast<uint16_t>(y - s.outY), n, rows.out);
  rows.premultiplied = input.premultipliedAlpha();
  pool.run(static_cast<uint32_t>(n) * static_cast<uint16_t>(s.inWidth), stageRows, &rows);
  for (uint16_t k = 0; k < n; ++k) output.rowChangedInWindow(static_cast<int16_t>(y + k));
  return n;
}

// Row y's output segment as a run merged it in the window, for the black
// band check (`out` where the check is not made).
const Pixel* mergedSegment(const RunSettings& s, int16_t y, Pixel* out,
                           const BlackBandCheck& blackBands) {
  if (!blackBands.isActive()) return out;
  if (const Pixel* row = output.rowInWindow(y)) return row + s.outX;
  output.readRowSegment(y, static_cast<uint16_t>(s.outX), static_cast<uint16_t>(s.inWidth), out);
  return out;
}

// A row outside the target region, or one whose input row could not be
// read: the output row as read.
bool writeRowAsRead(int16_t y) {
  output.readRow(y);
  failOnReadError(output);
  return output.writeRow(y);
}

// An input row that comes up short (the file ends) leaves its output row as
// read; one that fails to read ends the run.
bool readInputSegment(const RunSettings& s, int16_t inputRow, Pixel* into) {
  if (input.readRowSegment(inputRow, static_cast<uint16_t>(s.inX),
                           static_cast<uint16_t>(s.inWidth), into))
    return true;
  failOnReadError(input);
  return false;
}

// Without /D and keying an input row only replaces its output segment
// (then changed in place), so it is read straight into the output row; a
// whole row goes straight into its place in the output's window, without
// reading what it replaces. When the read fails the output row stays as
// read: it is read again, as nothing was written since. False when the row
// could not be written; `written` is where the output segment was stored
// from (until the next access to the output).
bool copyRowDirectly(const RunSettings& s, int16_t y, int16_t inputRow, Pixel* out,
                     bool wholeRow, const Pixel*& written, StagePool& pool) {
  const uint16_t width = static_cast<uint16_t>(s.inWidth);
  written = out;
  // A whole row is overwritten, so nothing of it is read first.
  Pixel* place = wholeRow ? output.overwrittenRow(y) : nullptr;
  if (place != nullptr) {
    if (!readInputSegment(s, inputRow, place)) return writeRowAsRead(y);
    recolorShared(s, place, width, pool);
    written = place;
    return output.writeAppendedRow(y);
  }
  if (wholeRow)
    output.passRow(y);
  else
    output.readRow(y);
  failOnReadError(output);
  if (!readInputSegment(s, inputRow, out)) return writeRowAsRead(y);
  recolorShared(s, out, width, pool);
  return output.writeRow(y);
}

// Target rows from y on that a new picture appends (under the stages that
// are shared among threads): their input segments are read straight into
// their places past the window's end and recoloured together, so that
// each hand-off to the threads holds several rows. Each row is then
// stored in turn by writeAppendedRow, as copyRowDirectly stores it. A
// row whose input does not read ends the run of rows: the row path reads
// it again. Returns the rows made ready, 0 when none; `first` is where
// row y lies.
uint16_t prepareAppendedRows(const RunSettings& s, int16_t y, int16_t inputRow, uint16_t most,
                             StagePool& pool, Pixel*& first) {
  if (!sharesRows(s) || pool.threads() == 1) return 0;
  const uint16_t width = static_cast<uint16_t>(s.inWidth);
  uint32_t span = WindowedFile::mostAppended / (width * 3u);
  if (span > most) span = most;
  if (span > MOST_STAGED_ROWS) span = MOST_STAGED_ROWS;
  if (span < 2) return 0;
  first = output.appendedRows(y, static_cast<uint16_t>(span));
  if (first == nullptr) return 0;
  StagedRows& rows = stagedRows;
  uint16_t n = 0;
  for (; n < span; ++n) {
    Pixel* place = first + static_cast<size_t>(n) * width;
    if (!input.readRowSegment(static_cast<int16_t>(inputRow + n), static_cast<uint16_t>(s.inX),
                              width, place))
      break;
    rows.in[n] = rows.out[n] = place;
  }
  if (n == 0) return 0;
  rows.settings = &s;
  rows.recolorOnly = true;
  rows.withAlpha = false;
  pool.run(static_cast<uint32_t>(n) * width, stageRows, &rows);
  return n;
}

// The target rows from y on that the loop has left to walk.
uint16_t targetRowsFrom(const RunSettings& s, int16_t y, uint16_t rowsLeft) {
  const uint16_t left = static_cast<uint16_t>(static_cast<uint16_t>(s.inHeight) -
                                              static_cast<uint16_t>(y - s.outY));
  return left < rowsLeft ? left : rowsLeft;
}

// Walks the output rows top to bottom; the rows of the target region
// receive the input clip rows through the stages.
uint32_t writeRows(const RunSettings& s, bool modify) {
  uint32_t differenceCount = 0;
  std::vector<Pixel> scratch(s.difference ? static_cast<uint16_t>(s.inWidth) : 0);
  Pixel* in = input.rowBuffer.data() + s.inX;
  Pixel* out = output.rowBuffer.data() + s.outX;
  // An input with alpha blends onto what lies beneath, as keying does.
  const bool direct = !s.difference && !s.keying && !input.hasAlpha();
  const bool wholeRow = s.outX == 0 && static_cast<uint16_t>(s.inWidth) == output.rowBuffer.size();
  int16_t inputRow = s.inY;
  bool targetRowsOnly = s.partialOutput || modify;
  int16_t y = targetRowsOnly ? s.outY : 0;
  uint16_t rowsLeft = static_cast<uint16_t>(targetRowsOnly ? s.inHeight : s.outHeight);
  BlackBandCheck blackBands(s, modify, input, output);
  StagePool pool;
  DecodedRows decoded;
  if (sharesRows(s)) {
    // The tables of /QC /QM /QY /QK are built before the threads read them.
    if (s.primaryColor != 0) keepPrimaryColor(out, 0, s.primaryColor, s.negate != 0);
    pool.start(MOST_WORKERS);
    if (input.hasAlpha() && pool.threads() > 1) {
      // As many rows as the output's window holds.
      const uint32_t most = WindowedFile::windowSize / (output.getHeader().width() * 3u);
      decoded.rows = static_cast<uint16_t>(most < MOST_STAGED_ROWS ? most : MOST_STAGED_ROWS);
      decoded.width = static_cast<uint16_t>(input.getHeader().width());
      decoded.pixels.resize(static_cast<size_t>(decoded.rows) * decoded.width);
      decoded.alpha.resize(static_cast<size_t>(decoded.rows) * decoded.width);
    }
  }
  uint16_t stagedAhead = 0;  // rows after y that went through the stages already
  Pixel* prepared = nullptr;  // the next of them, when they wait to be appended
  for (; rowsLeft != 0; --rowsLeft, y = static_cast<int16_t>(y + 1)) {
    bool stored;
    // Counted from outY in 16 bits, so that tall pictures need no signed
    // comparison that could wrap.
    if (static_cast<uint16_t>(y - s.outY) >= static_cast<uint16_t>(s.inHeight)) {
      stored = writeRowAsRead(y);
    } else {
      const Pixel* written = out;
      if (direct && stagedAhead != 0) {
        --stagedAhead;
        written = prepared;
        prepared += static_cast<uint16_t>(s.inWidth);
        stored = output.writeAppendedRow(y);
      } else if (const uint16_t ready =
                     direct && wholeRow
                         ? prepareAppendedRows(s, y, inputRow, targetRowsFrom(s, y, rowsLeft),
                                               pool, prepared)
                         : 0) {
        stagedAhead = static_cast<uint16_t>(ready - 1);
        written = prepared;
        prepared += static_cast<uint16_t>(s.inWidth);
        stored = output.writeAppendedRow(y);
      } else if (direct) {
        stored = copyRowDirectly(s, y, inputRow, out, wholeRow, written, pool);
      } else if (stagedAhead != 0) {
        --stagedAhead;
        stored = true;
        written = mergedSegment(s, y, out, blackBands);
      } else if (const uint16_t staged = stageRowsInWindows(
                     s, y, inputRow, targetRowsFrom(s, y, rowsLeft), scratch.data(),
                     differenceCount, pool)) {
        stagedAhead = static_cast<uint16_t>(staged - 1);
        stored = true;
        written = mergedSegment(s, y, out, blackBands);
      } else if (const uint16_t staged = stageDecodedRows(
                     s, y, inputRow, targetRowsFrom(s, y, rowsLeft), decoded, blackBands,
                     pool)) {
        stagedAhead = static_cast<uint16_t>(staged - 1);
        stored = true;
        written = mergedSegment(s, y, out, blackBands);
      } else {
        output.readRow(y);
        failOnReadError(output);
        if (input.readRow(inputRow))
          runStagesShared(s, in, out, differenceCount, pool);
        else
          failOnReadError(input);
        stored = output.writeRow(y);
      }
      blackBands.afterRow(written);
      inputRow = static_cast<int16_t>(inputRow + 1);
    }
    if (!stored) {
      // A write reads the bytes around the row it stores.
      failOnReadError(output);
      fatalError("Output Write error !");
    }
    printProgress("Write [%d]\r", y + s.positionBase);
  }
  blackBands.report();
  return differenceCount;
}

// The picture is complete on disk, or the run fails. False when a merge
// found that another run has made the picture in the meantime.
bool finishOutput(const RunSettings& s) {
  if (output.isOpen() && output.close()) return true;
  if (!output.targetAppeared()) fatalError("Output Write error !");
  if (!s.merge)
    fatalError("File %s exist, use /%c to replace or /%c to merge", output.fileName.c_str(), 'R',
               'M');
  return false;
}

}  // namespace

void runPavola(int argc, char** argv) {
  keepStandardDescriptors();
  initConsole();
  // A file-size limit makes writes past it fail like a full disk ("Output
  // Write error !") instead of killing the run; a closed pipe on standard
  // output fails its writes, and the picture is still finished.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  std::set_new_handler(outOfMemory);
  answerLongOptions(argc, argv);
  RunSettings& s = settings;
  s.parseArguments(argc, argv);
  if (argc == 1) showHelp(s);
  if (s.inputName[0] == '\0') fatalError("No input file defined.");
  if (s.merge && s.partialOutput) fatalError("Can not use both /%c and /%c", 'M', 'P');
  // A partial picture is stored top row first, as band renders are.
  if (s.partialOutput && s.lowerLeftOrigin) fatalError("Can not use both /%c and /%c", 'P', 'L');
  openInput(s);
  if (s.colorSpace != 0 && !s.printColor)
    fatalError("/%c switch can't be used without /%c", 'S', 'C');
  settleInputClip(s);
  printNegationNotice(s);
  if (s.printColor) listColorValues(s, input);

  setFatalCleanup(abandonOutput);
  bool modify = prepareOutput(s, input, output);
  printPrimaryColorNotice(s);
  uint32_t differenceCount = writeRows(s, modify);
  if (!finishOutput(s)) {
    // Another run made the picture while this one drew it whole: merge into
    // the picture it made instead of losing one of the two.
    prepareOutput(s, input, output);
    differenceCount = writeRows(s, true);
    if (!finishOutput(s)) fatalError("Output Write error !");
  }
  if (s.difference) {
    const TgaHeader h = output.getHeader();
    printDifferenceStatus(differenceCount, h.width(), h.height());
  }
  input.close();
  std::printf("Done !         \n\n");
  exitAfterPicture();
}
