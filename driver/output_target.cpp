#include "driver/output_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <strings.h>

#include "cmdline/run_settings.h"
#include "driver/clip_check.h"
#include "base/fatal_error.h"
#include "base/note.h"
#include "image/file_name.h"
#include "image/safe_replacement.h"
#include "image/tga_image.h"

namespace {

unsigned size16(int16_t size) { return static_cast<uint16_t>(size); }

bool isDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A completed name as typed: the messages show a control character as
// '?', but names that differ in one are two names.
std::string completedAsTyped(const char* typed) {
  return hasExtension(typed) ? std::string(typed) : std::string(typed) + ".TGA";
}

// One file under two names (a directory written out, a link) is caught too.
bool sameFile(const RunSettings& s, const TgaImage& input, const TgaImage& output) {
  if (strcasecmp(completedAsTyped(s.inputPath).c_str(), completedAsTyped(s.outputPath).c_str()) ==
      0)
    return true;
  struct stat a, b;
  return stat(input.path.c_str(), &a) == 0 && stat(output.path.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Only the rows of an uncompressed 24-bit picture, or of a 32-bit one with
// alpha, can be rewritten where they lie; /A merges only where there is
// alpha to keep.
void checkWritableInPlace(const RunSettings& s, const TgaImage& output) {
  if (!output.isValid()) {
    printNote("%s: %s", output.fileName.c_str(), output.unreadableReason().c_str());
    fatalError("TGA format file <%s> is unknown", output.fileName.c_str());
  }
  if (!output.isWritable()) {
    printNote("%s: only uncompressed 24-bit pictures, and 32-bit ones with alpha, stored left "
              "to right, are merged in place",
              output.fileName.c_str());
    fatalError("Can not merge into TGA file <%s>: only uncompressed 24-bit pictures are merged "
               "in place, use /%c to replace it",
               output.fileName.c_str(), 'R');
  }
  if (s.keepAlpha && !output.writeFormat().alpha)
    fatalError("Can not merge into TGA file <%s>: it has no alpha to keep, use /%c to replace it",
               output.fileName.c_str(), 'R');
}

TgaHeader modifyExisting(RunSettings& s, TgaImage& output) {
  checkWritableInPlace(s, output);
  TgaHeader header = output.getHeader();
  if ((s.outWidth != -1 && size16(s.outWidth) != header.width()) ||
      (s.outHeight != -1 && size16(s.outHeight) != header.height()))
    fatalError("Can not change size of an existing Output TGA file");
  // Its other rows would be left in the old order.
  if (s.lowerLeftOrigin && header.upperLeftOrigin())
    fatalError("Can not change origin of an existing Output TGA file");
  s.outWidth = static_cast<int16_t>(header.width());
  s.outHeight = static_cast<int16_t>(header.height());
  std::printf("Modify an existing Output file [%ux%u] %s\n", size16(s.outWidth),
              size16(s.outHeight), output.fileName.c_str());
  return header;
}

// The new picture is opened only once every check has passed, so that a
// run that fails them leaves a picture it was to replace untouched.
TgaHeader planNew(const RunSettings& s, TgaImage& output, bool outputExists) {
  if (outputExists && !s.replace)
    fatalError("File %s exist, use /%c to replace or /%c to merge", output.fileName.c_str(), 'R',
               'M');
  output.close();
  std::printf("Creating a new Output file %s\n", output.fileName.c_str());
  return newPictureHeader(s.keepAlpha != 0, s.compressOutput != 0);
}

void createNew(const RunSettings& s, TgaImage& output) {
  output.open(s.outputPath, OpenMode::create);
  // A picture another run makes meanwhile is not silently replaced.
  output.setReplaceAtClose(s.replace != 0);
  // A replacement waits at close for a merge that holds the picture: a
  // farm's log then shows why the run does not end.
  output.setLockWaitNotice([&output] {
    printNote("waiting for %s, locked by another program", output.fileName.c_str());
  });
  struct stat info;
  if (output.writesInPlace() && stat(output.path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
    printNote("%s is written in place, as its directory is not writable: "
              "a run that fails leaves it part old, part new",
              output.fileName.c_str());
}

// A picture modified in place has its size already: a height of 65535 is
// -1 in 16 bits, and must not be taken for one not given.
void settleGeometry(RunSettings& s, const TgaImage& input, TgaHeader& header, bool modify) {
  const TgaHeader in = input.getHeader();
  if (s.partialOutput || s.merge) {
    if (s.outX == -1) s.outX = s.inX;
    if (s.outY == -1) s.outY = s.inY;
    if (!modify && s.outWidth == -1) s.outWidth = static_cast<int16_t>(in.width());
    if (!modify && s.outHeight == -1) s.outHeight = static_cast<int16_t>(in.height());
    if (s.partialOutput) {
      header.setXOrigin(static_cast<uint16_t>(s.outX));
      header.setYOrigin(static_cast<uint16_t>(s.outY));
      std::printf("Saving Partial picture [%ux%u] at X:%d, Y:%d", size16(s.outWidth),
                  size16(s.outHeight), s.shown(s.outX), s.shown(s.outY));
    } else {
      header.setXOrigin(0);
      header.setYOrigin(0);
      std::printf("Merging picture [%ux%u] at X:%d, Y:%d in [%ux%u]", size16(s.inWidth),
                  size16(s.inHeight), s.shown(s.outX), s.shown(s.outY), size16(s.outWidth),
                  size16(s.outHeight));
    }
  } else {
    if (s.outX == -1) s.outX = 0;
    if (s.outY == -1) s.outY = 0;
    if (s.outWidth == -1) s.outWidth = s.inWidth;
    if (s.outHeight == -1) s.outHeight = s.inHeight;
    header.setXOrigin(0);
    header.setYOrigin(0);
    std::printf("Saving full picture [%ux%u]", size16(s.outWidth), size16(s.outHeight));
  }
  header.setWidth(static_cast<uint16_t>(s.outWidth));
  header.setHeight(static_cast<uint16_t>(s.outHeight));
  if (clipExceeds(s.outX, s.inWidth, static_cast<uint16_t>(s.outWidth)))
    fatalError("Output clip region Width overflow");
  if (clipExceeds(s.outY, s.inHeight, static_cast<uint16_t>(s.outHeight)))
    fatalError("Output clip region Height overflow");
}

// Only a merge in place takes the picture's lock (and waits for another
// run's); any other run looks at it read-only. True when it exists.
bool openOutput(RunSettings& s, const TgaImage& input, TgaImage& output) {
  bool opened = output.open(s.outputPath, s.merge ? OpenMode::readWrite : OpenMode::readOnly);
  if (output.present && isDirectory(output.path))
    fatalError("Can not open TGA file <%s>", output.fileName.c_str());
  failOnReadError(output);
  failWhenTooWide(output);
  // A file too short for a header, or one we may not write, still exists.
  bool writable = s.merge ? output.isOpen() : access(output.path.c_str(), W_OK) == 0;
  bool outputExists = opened || output.isOpen() || output.present;
  if (sameFile(s, input, output)) fatalError("Input and Output names can not be identical !");
  if (outputExists && !writable && (s.merge || s.replace)) fatalError("Output Write error !");
  if (outputExists && s.merge && output.isPartial())
    fatalError("Can not merge on a partial output file");
  return outputExists;
}

// Merges that find no picture (a farm's first bands, started together)
// make it once between them: the run that claims it makes it, the others
// wait for it and are then merges into an existing picture. True for those.
bool waitedForMaker(TgaImage& output) {
  const std::string path = findNewPath(output.path);
  FirstMerge found = claimFirstMerge(path.c_str(), [&output] {
    printNote("waiting for %s, which another run is making", output.fileName.c_str());
  });
  return found == FirstMerge::merge;
}

}  // namespace

bool prepareOutput(RunSettings& s, const TgaImage& input, TgaImage& output) {
  bool outputExists = openOutput(s, input, output);
  if (s.merge && !s.replace && !outputExists && waitedForMaker(output))
    outputExists = openOutput(s, input, output);
  bool modify = s.merge && outputExists && !s.replace;
  TgaHeader header = modify ? modifyExisting(s, output) : planNew(s, output, outputExists);
  settleGeometry(s, input, header, modify);
  if (!modify) createNew(s, output);
  std::printf("\n");
  if (s.lowerLeftOrigin) {
    std::printf("Output origin at lower left-hand corner\n");
    header.setDescriptor(static_cast<uint8_t>(header.descriptor() & ~UPPER_LEFT_ORIGIN_BIT));
  }
  output.writeHeader(header);
  return modify;
}
