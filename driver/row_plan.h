// RowPlan: every choice of the row walk, made once before the first row
// from the settings and the two pictures: which rows are walked, which
// paths a target row may take, which stages run and whether the threads
// share them. The walk and its batches ask the plan and work none of these
// facts out again; docs/ARCHITECTURE.md has the paths as a table.
#ifndef PAVOLA_DRIVER_ROW_PLAN_H_
#define PAVOLA_DRIVER_ROW_PLAN_H_

#include <cstdint>

struct RunSettings;
class TgaImage;

// The most rows a batch takes.
constexpr uint16_t MOST_BATCH_ROWS = 64;

struct RowPlan {
  // The rows walked: only the target rows when merging in place or writing
  // a partial picture, else every output row.
  bool modify = false;
  int16_t firstRow = 0;
  uint16_t rows = 0;

  // Without /D, keying and the input's opacities an input segment only
  // replaces its output segment; a whole row when it spans the output.
  bool direct = false;
  bool wholeRow = false;
  // Whether the stages of batches (and of single rows) are shared among
  // the threads.
  bool shared = false;
  // The CMYK greys' table of /QC /QM /QY /QK, built by planRows before any
  // thread starts; the stages only read it (nullptr for other choices).
  const uint8_t* primaryLevels = nullptr;

  // The paths a target row may take besides the plain ones (row as read,
  // direct row, staged row), in the order they are tried.
  // A new picture whose rows are packed or encoded: the input's stored
  // bytes as they are, or (direct) its segment packed, without Pixel rows.
  bool storedCopy = false;
  bool packedAppends = false;
  // Of those, whole 24-bit rows encoded from the input's window as they
  // stand; and whether a recolour stage (/Q or /N) runs at all.
  bool storedFromWindow = false;
  bool recolors = false;
  // Whole rows a new picture appends in batches that end past the window's
  // write-backs: direct, or under a colour key (staged, over black); of
  // those, direct rows that are the input's whole rows as stored, read
  // straight from its file into their places.
  bool appendedBatches = false;
  bool readsStraight = false;
  bool overwrittenRows = false;  // direct: whole rows put in place, nothing read
  // Of those, the input's whole rows as stored, read straight from its
  // file into their places.
  bool overwrittenStraight = false;
  bool fromInputWindow = false;  // direct: the segment copied from the input's window
  bool windowBatches = false;    // staged: rows that lie in both windows
  bool decodedBatches = false;   // staged: rows of an input with opacities

  // Rows of the wider picture that one window holds; the input rows with
  // opacities a decoded batch takes (as many as the output's window holds).
  uint16_t windowRows = 0;
  uint16_t decodedRows = 0;

  // The black band check of a plain merge in place.
  bool blackBands = false;
};

// `modify` says whether the output is an existing picture merged in place.
RowPlan planRows(const RunSettings& s, bool modify, const TgaImage& input,
                 const TgaImage& output);
// Leaves the plan the row paths alone (and the threads' share of the
// stages), for a walk in another order than the batches take.
void keepRowPathsOnly(RowPlan& plan);

#endif  // PAVOLA_DRIVER_ROW_PLAN_H_
