#include "driver/run_driver.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <strings.h>

#include "cmdline/help_screens.h"
#include "cmdline/run_settings.h"
#include "color/color_probe_report.h"
#include "color/output_stages.h"
#include "driver/black_band_check.h"
#include "driver/clip_check.h"
#include "base/console.h"
#include "base/fatal_error.h"
#include "base/note.h"
#include "driver/output_target.h"
#include "driver/row_runs.h"
#include "driver/segment_stages.h"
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

// The input segment of inputRow into `into` through the recolour stages,
// straight from the input's window where that may be (`runRows` target
// rows lie ahead). False when it comes up short (the file ends).
bool readRecolored(const RunSettings& s, int16_t inputRow, uint16_t runRows, Pixel* into,
                   RowRuns& runs) {
  if (runs.fromInputWindow(inputRow, runRows, into)) return true;
  if (!readInputSegment(s, inputRow, into)) return false;
  runs.recolorRow(into, static_cast<uint16_t>(s.inWidth));
  return true;
}

// Without /D and keying an input row only replaces its output segment
// (then changed in place), so it is read straight into the output row; a
// whole row goes straight into its place in the output's window, without
// reading what it replaces. When the read fails the output row stays as
// read: it is read again, as nothing was written since. False when the row
// could not be written; `written` is where the output segment was stored
// from (until the next access to the output).
bool copyRowDirectly(const RunSettings& s, int16_t y, int16_t inputRow, uint16_t runRows,
                     Pixel* out, bool wholeRow, const Pixel*& written, RowRuns& runs) {
  written = out;
  // A whole row is overwritten, so nothing of it is read first.
  Pixel* place = wholeRow ? output.overwrittenRow(y) : nullptr;
  if (place != nullptr) {
    if (!readRecolored(s, inputRow, runRows, place, runs)) return writeRowAsRead(y);
    written = place;
    return output.writeAppendedRow(y);
  }
  if (wholeRow)
    output.passRow(y);
  else
    output.readRow(y);
  failOnReadError(output);
  if (!readRecolored(s, inputRow, runRows, out, runs)) return writeRowAsRead(y);
  return output.writeRow(y);
}

// The target rows from y on that the loop has left to walk.
uint16_t targetRowsFrom(const RunSettings& s, int16_t y, uint16_t rowsLeft) {
  const uint16_t left = static_cast<uint16_t>(static_cast<uint16_t>(s.inHeight) -
                                              static_cast<uint16_t>(y - s.outY));
  return left < rowsLeft ? left : rowsLeft;
}

// The input segment's opacities, when the input has them.
SegmentAlpha inputAlpha(const RunSettings& s) {
  if (!input.hasAlpha()) return SegmentAlpha{};
  return SegmentAlpha{input.alphaRow.data() + s.inX, input.premultipliedAlpha()};
}

// The walk over the target rows, and how far runs took them ahead.
struct RowWalk {
  // Without /D, keying and alpha an input row only replaces its output
  // segment; the whole row, when the segment spans it.
  bool direct = false;
  bool wholeRow = false;
  uint16_t doneAhead = 0;         // target rows from y on that a run took
  Pixel* appendedNext = nullptr;  // the next of them, when they wait to be appended
  uint32_t differenceCount = 0;
};

// The row path of a target row through the stages, in the row buffers.
bool writeStagedRow(const RunSettings& s, int16_t y, int16_t inputRow, RowWalk& walk,
                    RowRuns& runs) {
  output.readRow(y);
  failOnReadError(output);
  if (input.readRow(inputRow))
    runs.stageRow(input.rowBuffer.data() + s.inX, output.rowBuffer.data() + s.outX,
                  inputAlpha(s), walk.differenceCount);
  else
    failOnReadError(input);
  return output.writeRow(y);
}

// Target row y through the stages: in a run where one takes it (at most
// `runRows` rows), else on its own. False when it could not be stored;
// `written` is its output segment as stored, for the black band check.
bool writeTargetRow(const RunSettings& s, int16_t y, int16_t inputRow, uint16_t runRows,
                    RowWalk& walk, RowRuns& runs, BlackBandCheck& blackBands,
                    const Pixel*& written) {
  Pixel* out = output.rowBuffer.data() + s.outX;
  written = out;
  if (walk.direct) {
    if (walk.doneAhead == 0) {
      walk.doneAhead = walk.wholeRow ? runs.appended(y, inputRow, runRows, walk.appendedNext) : 0;
      if (walk.doneAhead == 0)
        return copyRowDirectly(s, y, inputRow, runRows, out, walk.wholeRow, written, runs);
    }
    --walk.doneAhead;
    written = walk.appendedNext;
    walk.appendedNext += static_cast<uint16_t>(s.inWidth);
    return output.writeAppendedRow(y);
  }
  if (walk.doneAhead == 0) {
    walk.doneAhead = runs.inWindows(y, inputRow, runRows, walk.differenceCount);
    if (walk.doneAhead == 0) walk.doneAhead = runs.decoded(y, inputRow, runRows, blackBands);
    if (walk.doneAhead == 0) return writeStagedRow(s, y, inputRow, walk, runs);
  }
  --walk.doneAhead;
  written = mergedSegment(s, y, out, blackBands);
  return true;
}

// Walks the output rows top to bottom; the rows of the target region
// receive the input clip rows through the stages.
uint32_t writeRows(const RunSettings& s, bool modify) {
  RowWalk walk;
  walk.direct = !s.difference && !s.keying && !input.hasAlpha();
  walk.wholeRow =
      s.outX == 0 && static_cast<uint16_t>(s.inWidth) == output.rowBuffer.size();
  int16_t inputRow = s.inY;
  bool targetRowsOnly = s.partialOutput || modify;
  int16_t y = targetRowsOnly ? s.outY : 0;
  uint16_t rowsLeft = static_cast<uint16_t>(targetRowsOnly ? s.inHeight : s.outHeight);
  BlackBandCheck blackBands(s, modify, input, output);
  RowRuns runs(s, input, output);
  runs.start();
  for (; rowsLeft != 0; --rowsLeft, y = static_cast<int16_t>(y + 1)) {
    bool stored;
    // Counted from outY in 16 bits, so that tall pictures need no signed
    // comparison that could wrap.
    if (static_cast<uint16_t>(y - s.outY) >= static_cast<uint16_t>(s.inHeight)) {
      stored = writeRowAsRead(y);
    } else {
      const Pixel* written;
      stored = writeTargetRow(s, y, inputRow, targetRowsFrom(s, y, rowsLeft), walk, runs,
                              blackBands, written);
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
  return walk.differenceCount;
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
