#include "driver/run_driver.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <pthread.h>
#include <strings.h>

#include "cmdline/help_screens.h"
#include "cmdline/run_settings.h"
#include "color/color_probe_report.h"
#include "color/output_stages.h"
#include "base/console.h"
#include "base/fatal_error.h"
#include "base/note.h"
#include "driver/clip_check.h"
#include "driver/output_target.h"
#include "driver/row_plan.h"
#include "driver/row_walk.h"
#include "image/safe_replacement.h"
#include "image/tga_image.h"

namespace {

TgaImage input;
TgaImage output;

// A failed run leaves the output as far as it got when it is modified in
// place, and removes a new picture's temporary (or a first merge's claim,
// or the temporary kept for a run begun again, that it has not opened).
void abandonOutput() {
  output.abandon();
  dropFirstMergeClaim();
  dropKeptTemporary();
}

void outOfMemory() { fatalError("Not enough memory"); }

// A band whose render died is a run-length file whose packets end before
// its last pixel, and only their end tells. Rather than walk them once for
// that and again for the rows, a run that makes a new picture may take the
// input as whole and learn the truth from the rows it decodes, holding its
// messages meanwhile: if the data ends early, the run drops the picture
// and its messages and begins again from the input's clip, with the rows'
// starts already known. The messages come out as they would have. A
// terminal shows them as they come, so there the packets are walked first.
// A file stored bottom row first is read in its own order, the new
// picture written from its last row up (RowWalk::walkFromBottom).
struct BeginAgain {};
pthread_t guessingThread;

// Whether the input clip was left in part to the input's extent.
bool clipMissing(const RunSettings& s) {
  return s.inX == -1 || s.inY == -1 || s.inWidth == -1 || s.inHeight == -1;
}

// A new picture whose rows may be written from the last up, as a file
// stored bottom row first is read (TgaImage::takesRowsFromBottom then
// says whether its file takes them).
bool mayWalkFromBottom(const RunSettings& s) {
  return WindowedFile::fastPaths && !s.compressOutput;
}

// A clip given whole needs no walk at all: nothing to guess.
bool mayTakeAsWhole(const RunSettings& s) {
  return clipMissing(s) && !stdoutIsTerminal() && !s.merge && !s.printColor &&
         (input.getHeader().upperLeftOrigin() || mayWalkFromBottom(s)) &&
         input.looksWholeUnwalked();
}

// The guess's hooks come off once it is settled, either way.
void dropGuessHooks() {
  setFatalGuard(nullptr);
  setBeforeWritingInPlace(nullptr);
}

// Ends the guess: the run goes on as it is when the input is whole, and
// begins again when it is not.
void settleGuess() {
  dropGuessHooks();
  if (input.isPartial()) throw BeginAgain{};
  releaseConsole();
}

// At a fatal error: the run ends as it would have, its messages printed,
// unless the input was not whole, when the run begins again. Another
// thread (out of memory) cannot take the run back: what was held is
// printed as it stands.
void settleGuessAtFatalError() {
  if (pthread_equal(pthread_self(), guessingThread)) return settleGuess();
  releaseConsole();
}

// A walk from the bottom up that fails begins the run again from the top,
// which meets the failure in its own order and says so as it comes.
void beginAgainAtFatalError() {
  if (!pthread_equal(pthread_self(), guessingThread)) return releaseConsole();
  dropGuessHooks();
  throw BeginAgain{};
}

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

// `takenAsWhole`: the run takes the input for a whole picture (see
// settleGuess).
void settleInputClip(RunSettings& s, bool takenAsWhole) {
  const TgaHeader h = input.getHeader();
  std::printf("Read input file [%ux%u] %s\n", h.width(), h.height(), input.fileName.c_str());
  bool partial = clipMissing(s) && !takenAsWhole && input.isPartial();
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
                s.shown(s.inX), s.shown(s.inY));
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

// Walks the output rows as planned from the settings and the pictures; a
// run that takes the input as whole stops where its data ends.
uint32_t writeRows(const RunSettings& s, bool modify, bool takenAsWhole = false) {
  RowPlan plan = planRows(s, modify, input, output);
  const bool fromBottom = takenAsWhole && !input.getHeader().upperLeftOrigin() &&
                          output.takesRowsFromBottom();
  if (fromBottom) keepRowPathsOnly(plan);
  RowWalk walk(s, plan, input, output);
  if (takenAsWhole) walk.stopAtEarlyEnd();
  if (!fromBottom) return walk.walk();
  walk.walkFromBottom();
  setFatalGuard(beginAgainAtFatalError);
  const uint32_t differenceCount = walk.walk();
  setFatalGuard(settleGuessAtFatalError);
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

// Everything after the input's open, to the exit code.
[[noreturn]] void makePicture(RunSettings& s, bool takenAsWhole) {
  settleInputClip(s, takenAsWhole);
  printNegationNotice(s);
  if (s.printColor) listColorValues(s, input);

  setFatalCleanup(abandonOutput);
  bool modify = prepareOutput(s, input, output);
  printPrimaryColorNotice(s);
  uint32_t differenceCount = writeRows(s, modify, takenAsWhole);
  if (takenAsWhole) settleGuess();
  if (!finishOutput(s)) {
    // A run that does not wait for merges (a new picture, /R, or any run
    // where no first merge's claim can be taken) made the picture while
    // this one drew it whole: merge into it instead of losing one of the two.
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
  // Run-length rows are appended top row first, each once: a merge cannot
  // rewrite them, and a picture stored bottom row first would need them all
  // before its first.
  if (s.compressOutput && s.merge)
    fatalError("Can not merge into a run-length picture: merge into an uncompressed frame, "
               "then copy it with /%cC at the end",
               'F');
  if (s.compressOutput && s.lowerLeftOrigin) fatalError("Can not use both /%c and /%cC", 'L', 'F');
  openInput(s);
  if (s.colorSpace != 0 && !s.printColor)
    fatalError("/%c switch can't be used without /%c", 'S', 'C');
  if (mayTakeAsWhole(s) && holdConsole()) {
    const RunSettings given = s;
    guessingThread = pthread_self();
    setFatalGuard(settleGuessAtFatalError);
    setBeforeWritingInPlace(settleGuess);
    try {
      makePicture(s, true);
    } catch (const BeginAgain&) {
      // The new picture's temporary is emptied for the run that follows.
      output.abandon(true);
      dropHeldConsole();
      s = given;
    }
  }
  makePicture(s, false);
}
