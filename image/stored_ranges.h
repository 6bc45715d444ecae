// StoredRanges: the byte ranges of a file that this run has stored, for a
// new picture written over an old file in place: every other byte of it
// reads as zero, as in a file truncated at open.
#ifndef PAVOLA_IMAGE_STORED_RANGES_H_
#define PAVOLA_IMAGE_STORED_RANGES_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class StoredRanges {
 public:
  void clear() { ranges.clear(); }
  // Bytes [from, to) are stored; neighbouring ranges are joined, so a
  // picture written row after row keeps two or three ranges.
  void add(int64_t from, int64_t to);
  // Zeroes the `count` bytes at `bytes` (file bytes from `at` on) that no
  // range covers.
  void clearUnstored(uint8_t* bytes, size_t count, int64_t at) const;

 private:
  std::vector<std::pair<int64_t, int64_t>> ranges;  // sorted, disjoint
};

#endif  // PAVOLA_IMAGE_STORED_RANGES_H_
