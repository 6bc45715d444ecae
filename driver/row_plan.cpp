#include "driver/row_plan.h"

#include "base/fast_paths.h"
#include "cmdline/run_settings.h"
#include "color/color_key_table.h"
#include "color/output_stages.h"
#include "image/tga_image.h"

namespace {

// The narrowest segment for which sharing its stages among threads pays.
constexpr uint16_t SHARED_WIDTH = 256;

// A blend that mixes and the CMYK greys cost far more than the reads and
// writes of their rows; the copy, exact keys, the negation and the RGB
// greys cost less than a hand-off between threads.
bool heavyStages(const RunSettings& s) {
  return (s.keying && colorKeys.mixes()) || s.primaryColor >= PRIMARY_CYAN;
}

// The difference stage counts into one total and uses one scratch row, so
// it is never shared. Opacities blend each pixel as a fading key does.
bool sharesStages(const RunSettings& s, const TgaImage& input) {
  return PAVOLA_FAST_PATHS && !s.difference && static_cast<uint16_t>(s.inWidth) >= SHARED_WIDTH &&
         (heavyStages(s) || input.hasAlpha());
}

// Whether the input clip's rows are whole plain rows of its file, one
// after another from the top: its stored bytes are the rows as they go out.
bool storedAsRows(const RunSettings& s, const TgaImage& input) {
  const TgaHeader h = input.getHeader();
  return s.inX == 0 && h.width() == static_cast<uint16_t>(s.inWidth) && input.rowsArePixels() &&
         h.upperLeftOrigin();
}

}  // namespace

RowPlan planRows(const RunSettings& s, bool modify, const TgaImage& input,
                 const TgaImage& output) {
  RowPlan plan;
  const uint16_t width = static_cast<uint16_t>(s.inWidth);
  plan.modify = modify;
  const bool targetRowsOnly = s.partialOutput || modify;
  plan.firstRow = targetRowsOnly ? s.outY : 0;
  plan.rows = static_cast<uint16_t>(targetRowsOnly ? s.inHeight : s.outHeight);

  plan.direct = !s.difference && !s.keying && !input.hasAlpha();
  plan.wholeRow = s.outX == 0 && width == output.getHeader().width();
  plan.shared = sharesStages(s, input);
  plan.primaryLevels = primaryColorLevels(s.primaryColor, s.negate != 0);

  const bool fast = PAVOLA_FAST_PATHS && width != 0;
  // A new picture whose rows are packed (32-bit) or encoded (run-length)
  // takes their stored bytes whole: in place past its window's end, or on
  // their way to the encoder.
  const TgaWriteFormat& out = output.writeFormat();
  const bool packedNew = fast && output.isCreated() && !out.rowsArePixels();
  const TgaPixelFormat& in = input.pixelFormat();
  const bool sameStoredPixels = in.kind == TgaPixelKind::trueColor && !in.compressed &&
                                !in.rightToLeft && in.pixelBytes == out.pixelBytes &&
                                in.alpha == out.alpha && !in.premultiplied;
  // Nothing changes a pixel on its way into an empty output: its stored
  // bytes are the output's.
  plan.recolors = s.primaryColor != 0 || s.negate;
  plan.storedCopy = packedNew && sameStoredPixels && !s.difference && !s.keying && !plan.recolors;
  plan.packedAppends = packedNew && plan.direct && input.rowsArePixels();
  plan.storedFromWindow = (plan.storedCopy || plan.packedAppends) && plan.wholeRow &&
                          out.pixelBytes == 3 && input.rowsArePixels() && !plan.recolors;
  const bool inPlace = fast && output.rowsArePixels();
  // A new picture's target rows hold black before they are written: a
  // key blends over it where the output's window would hold it.
  const bool overBlack = !s.difference && s.keying && !input.hasAlpha();
  plan.appendedBatches =
      (plan.direct || overBlack) && plan.wholeRow && inPlace && output.isCreated();
  plan.readsStraight =
      plan.appendedBatches && plan.direct && !plan.shared && storedAsRows(s, input);
  plan.overwrittenRows = plan.direct && plan.wholeRow && inPlace;
  plan.overwrittenStraight = plan.overwrittenRows && !plan.recolors && storedAsRows(s, input);
  plan.fromInputWindow = plan.direct && !plan.shared && fast && input.rowsArePixels();
  plan.windowBatches = !plan.direct && inPlace;
  const uint16_t inputRows = input.rowsInAWindow(UINT16_MAX);
  const uint16_t outputRows = output.rowsInAWindow(UINT16_MAX);
  plan.windowRows = inputRows < outputRows ? inputRows : outputRows;
  if (plan.shared && input.hasAlpha() && inPlace) {
    plan.decodedRows = output.rowsInAWindow(MOST_BATCH_ROWS);
    plan.decodedBatches = !plan.direct && plan.decodedRows >= 2;
  }

  plan.blackBands = modify && !s.keying && !s.difference && !plan.recolors &&
                    s.inHeight != 0 && width != 0;
  return plan;
}

void keepRowPathsOnly(RowPlan& plan) {
  plan.storedCopy = plan.packedAppends = plan.storedFromWindow = false;
  plan.appendedBatches = plan.readsStraight = false;
  plan.overwrittenRows = plan.overwrittenStraight = false;
  plan.fromInputWindow = plan.windowBatches = plan.decodedBatches = false;
  plan.blackBands = false;
}
