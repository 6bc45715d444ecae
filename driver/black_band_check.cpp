#include "driver/black_band_check.h"

#include <cstdio>
#include <cstring>

#include "base/fatal_error.h"
#include "base/note.h"

// Sixty-four bytes at a time, eight at once: a black band's rows are read
// whole, and a row with content ends the look at its first block of it.
bool isBlackSegment(const Pixel* segment, uint16_t count) {
  const uint8_t* byte = &segment->blue;
  const uint32_t end = count * 3u;
  uint32_t i = 0;
  for (; i + 64 <= end; i += 64) {
    uint64_t words[8];
    std::memcpy(words, byte + i, sizeof words);
    uint64_t any = 0;
    for (uint64_t word : words) any |= word;
    if (any != 0) return false;
  }
  uint64_t any = 0;
  for (uint64_t word; i + 8 <= end; i += 8) {
    std::memcpy(&word, byte + i, 8);
    any |= word;
  }
  for (; i < end; ++i) any |= byte[i];
  return any == 0;
}

bool isEmptySegment(const Pixel* segment, const uint8_t* alpha, uint16_t count) {
  if (alpha == nullptr) return isBlackSegment(segment, count);
  for (uint16_t i = 0; i < count; ++i) {
    const Pixel& p = segment[i];
    if (alpha[i] != 0 && (p.blue | p.green | p.red) != 0) return false;
  }
  return true;
}

BlackBandCheck::BlackBandCheck(const RunSettings& s, const RowPlan& plan, TgaImage& in,
                               TgaImage& out)
    : output(&out), input(&in), inY(s.inY), outX(s.outX), outY(s.outY),
      base(s.positionBase), width(static_cast<uint16_t>(s.inWidth)),
      height(static_cast<uint16_t>(s.inHeight)) {
  active = plan.blackBands;
  if (!active) return;
  earlier.resize(width);
  if (out.hasAlpha()) earlierAlpha.resize(width);
  // The first row's earlier segment matters only when the row merged over
  // it is black: one with content needs no read. The header written so far
  // is written back all the same, as the read would have done, so that a
  // write that fails fails before the first row, as it did.
  if (firstRowHasContent(s, in, out))
    out.writeBackWindow();
  else
    readEarlierRow(0);
}

// Where input and output hold plain pixels the first target row is its
// input segment as it stands: in the input's window, or read straight
// from its file (a row, where the window would take many).
bool BlackBandCheck::firstRowHasContent(const RunSettings& s, TgaImage& in, const TgaImage& out) {
  if (!in.rowsArePixels() || out.hasAlpha()) return false;
  const Pixel* row = in.rowInWindow(s.inY);
  if (row == nullptr && in.readRowsStraight(s.inY, 1, in.rowBuffer.data()) == 1)
    row = in.rowBuffer.data();
  failOnReadError(in);
  return row != nullptr && !isBlackSegment(row + s.inX, width);
}

// The output segment of clip row k before the merge writes it. Read only
// while the rows seen end in a black band, so a merge of rows with content
// reads nothing more.
void BlackBandCheck::readEarlierRow(uint16_t k) {
  if (static_cast<uint16_t>(k - aheadFrom) < aheadCount) {
    earlierKnown = true;
    earlierBlack = aheadBlack[k - aheadFrom];
    return;
  }
  const int16_t y = static_cast<int16_t>(outY + k);
  uint8_t* alpha = earlierAlpha.empty() ? nullptr : earlierAlpha.data();
  earlierKnown =
      output->readRowSegment(y, static_cast<uint16_t>(outX), width, earlier.data(), alpha);
  earlierBlack = earlierKnown && isEmptySegment(earlier.data(), alpha, width);
}

void BlackBandCheck::beforeMergedAhead(uint16_t k, uint16_t count, Pixel* const* segments) {
  if (!active) return;
  aheadFrom = k;
  aheadCount = count < sizeof aheadBlack ? count : sizeof aheadBlack;
  for (uint16_t i = 0; i < aheadCount; ++i) aheadBlack[i] = isBlackSegment(segments[i], width);
}

void BlackBandCheck::inspect(const Pixel* segment, const uint8_t* alpha) {
  ++row;
  if (!isEmptySegment(segment, alpha, width)) {
    allBlackSoFar = false;
    band = 0;
    bandReplaces = false;
    earlierKnown = false;
    return;
  }
  // The first row of a later black band was written before it was seen to
  // be black: the band is judged by the rows after it.
  const bool replaces = earlierKnown && !earlierBlack;
  ++band;
  bandReplaces = bandReplaces || replaces;
  if (allBlackSoFar) {
    topBand = band;
    topReplaces = bandReplaces;
  }
  earlierKnown = false;
  // Once a band is known to replace rows with content, what the rest of
  // it replaces changes nothing.
  if (row < height && !bandReplaces) readEarlierRow(row);
}

// As inspect goes through the rows, without reading.
uint16_t BlackBandCheck::rowsSeenWithoutReading(const Pixel* rows, uint16_t count) const {
  if (!active) return count;
  bool replaces = bandReplaces;
  bool known = earlierKnown;
  for (uint16_t k = 0; k < count; ++k) {
    if (!isBlackSegment(rows + static_cast<size_t>(k) * width, width)) {
      replaces = known = false;
      continue;
    }
    replaces = replaces || (known && !earlierBlack);
    known = false;
    if (row + k + 1 < height && !replaces) return static_cast<uint16_t>(k + 1);
  }
  return count;
}

void BlackBandCheck::report() const {
  if (!active || !(topReplaces || bandReplaces)) return;
  const char* in = input->fileName.c_str();
  const char* out = output->fileName.c_str();
  const int first = static_cast<uint16_t>(inY) + base;
  const int last = first + height - 1;
  if (allBlackSoFar) {
    printNote("input rows %d to %d are all black in %s but not in %s, which they replace", first,
              last, in, out);
    return;
  }
  char rows[64];
  if (topReplaces && bandReplaces)
    std::snprintf(rows, sizeof rows, "%d to %d and %d to %d", first, first + topBand - 1,
                  last - band + 1, last);
  else if (topReplaces)
    std::snprintf(rows, sizeof rows, "%d to %d", first, first + topBand - 1);
  else
    std::snprintf(rows, sizeof rows, "%d to %d", last - band + 1, last);
  printNote("input rows %s are black in %s but not in %s, which they replace: "
            "a full-size band? select its rows with /YI%d /HI%d",
            rows, in, out, first + topBand, height - topBand - band);
}
