/*
 * Keeps sorted, disjoint byte ranges: add merges a new one in, and clearUnstored walks them once
 * to zero the gaps.
 */
#include "image/stored_ranges.h"

#include <algorithm>
#include <cstring>

void StoredRanges::add(int64_t from, int64_t to) {
  if (from >= to) return;
  auto at = ranges.begin();
  while (at != ranges.end() && at->second < from) ++at;
  // Join every range that overlaps or touches [from, to).
  auto last = at;
  while (last != ranges.end() && last->first <= to) {
    from = std::min(from, last->first);
    to = std::max(to, last->second);
    ++last;
  }
  // With [0, 10) and [20, 30) held, adding [10, 20) erases both and inserts [0, 30).
  at = ranges.erase(at, last);
  ranges.insert(at, {from, to});
}

void StoredRanges::clearUnstored(uint8_t* bytes, size_t count, int64_t at) const {
  const int64_t end = at + static_cast<int64_t>(count);
  int64_t cursor = at;
  // For file bytes 100 to 149 and a range [120, 130), buffer bytes 0-19 and 30-49 are zeroed.
  for (const auto& range : ranges) {
    if (range.second <= cursor) continue;
    if (range.first >= end) break;
    if (range.first > cursor) std::memset(bytes + (cursor - at), 0, range.first - cursor);
    cursor = std::max(cursor, range.second);
  }
  if (cursor < end) std::memset(bytes + (cursor - at), 0, end - cursor);
}
