#include "image/windowed_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/ending_signals.h"
#include "image/file_transfer.h"

namespace {

// Positions are signed 64-bit; this bound keeps every sum of a position and
// a transfer's length far from overflow.
constexpr int64_t POSITION_LIMIT = int64_t{1} << 62;

// statfs's f_type of ext4 (and of ext2 and ext3, which share it).
constexpr long EXT4_FILE_SYSTEM = 0xEF53;

// The write-backs in place whose disk writes the writer starts itself,
// before the starter's thread takes the rest.
constexpr uint32_t INLINE_STARTS = 3;
// Write-backs shorter than a page (a picture's header) are left to the sync.
constexpr size_t HEADER_ALONE = 4096;

// The longest transfer of a row, 65535 bytes, rounded up.
constexpr int64_t LONGEST_ROW = 65536;

// A new file's window memory: room for the window, the bytes appended past
// its capacity and the next window, so that appended rows are written back
// from where they were put (and a window more where a write-back waits).
constexpr size_t APPEND_MEMORY =
    2 * static_cast<size_t>(WindowedFile::windowSize) + WindowedFile::mostAppended;

}  // namespace

WindowedFile::~WindowedFile() { close(); }

void WindowedFile::reserve(int64_t length) {
  if (!isOpen() || !writesTemporary() || length <= 0 || length >= POSITION_LIMIT) return;
  // Measured on ext4 only, where it saves the most of a new file's cost;
  // on tmpfs the reserved pages are cleared first, which costs more.
  struct statfs where;
  if (fstatfs(handle, &where) != 0 || where.f_type != EXT4_FILE_SYSTEM) return;
  // A refusal (no room, no support) costs nothing: the writes then meet it.
  fallocate(handle, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
  reservedEnd = std::max(reservedEnd, length);
}

void WindowedFile::reserveAsWritten(int64_t most) {
  reserveGoal = most;
  reserveAhead(0);
  if (reservedEnd == 0) reserveGoal = 0;  // nothing could be reserved
}

void WindowedFile::reserveAhead(int64_t writtenEnd) {
  constexpr int64_t FIRST_RESERVED = 4 << 20;
  if (reserveGoal == 0 || reservedEnd >= reserveGoal || writtenEnd < reservedEnd / 2) return;
  reserve(std::min(reserveGoal, std::max(FIRST_RESERVED, reservedEnd * 2)));
}

bool WindowedFile::open(const char* path, OpenMode mode) {
  if (isOpen()) close();
  failedWrite = false;
  readErrorNumber = 0;
  replaceAtClose = true;
  created = replacing = mode == OpenMode::create;
  readOnly = mode == OpenMode::readOnly;
  inPlace = mode == OpenMode::readWrite;
  written = false;
  inPlaceStarts = 0;
  reserveGoal = reservedEnd = 0;
  syncFollows = false;
  gridFirst = gridRow = 0;
  readsBackward = false;
  // A signal that comes while rows are written back in place waits for
  // the write in hand (see storeWindowBytes).
  if (inPlace) watchEndingSignals();
  struct rlimit fileSize;
  sizeLimit = inPlace && getrlimit(RLIMIT_FSIZE, &fileSize) == 0 && fileSize.rlim_cur != RLIM_INFINITY &&
                      fileSize.rlim_cur < static_cast<rlim_t>(POSITION_LIMIT)
                  ? static_cast<int64_t>(fileSize.rlim_cur)
                  : POSITION_LIMIT;
  if (created) {
    if (!openCreate(path)) return false;
  } else if (!openExistingFile(path, mode)) {
    return false;
  }
  memorySize = !readOnly && fastPaths ? APPEND_MEMORY : windowSize;
  memory.reset(new (std::nothrow) uint8_t[memorySize]);
  window = memory.get();
  if (!window) {
    abandon();
    return false;
  }
  off_t size = lseek(handle, 0, SEEK_END);
  fileLength = size < 0 ? 0 : size;
  storedLength = size < 0 ? 0 : size;
  // A new picture written over an old file reads as a file truncated at open.
  overOldBytes = replacing && replacement.overwritesOldBytes();
  storedRanges.clear();
  if (overOldBytes) fileLength = storedLength = 0;
  position = 0;
  windowStart = windowEnd = -1;
  spareStart = spareEnd = 0;
  dirty = false;
  return true;
}

// readWrite holds the record lock on the file that the path names once the
// lock is ours: a picture replaced while we waited for it is opened anew.
bool WindowedFile::openExistingFile(const char* path, OpenMode mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    handle = openExisting(path, mode == OpenMode::readOnly ? O_RDONLY : O_RDWR);
    if (handle < 0) {
      handle = -1;
      return false;
    }
    struct stat info, now;
    // Only a file read at positions will do: not a directory, nor a pipe.
    bool usable = fstat(handle, &info) == 0 && !S_ISDIR(info.st_mode) &&
                  !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode);
    if (usable && mode == OpenMode::readWrite) usable = lockExclusively(handle);
    bool replaced = usable && mode == OpenMode::readWrite && stat(path, &now) == 0 &&
                    (now.st_ino != info.st_ino || now.st_dev != info.st_dev);
    if (usable && !replaced) return true;
    ::close(handle);
    handle = -1;
    if (!usable) return false;
  }
  return false;
}

bool WindowedFile::openCreate(const char* path) {
  handle = replacement.open(path);
  if (handle < 0) {
    handle = -1;
    return false;
  }
  return true;
}

bool WindowedFile::loadWindow() {
  if (!isOpen()) return false;
  if (windowLoaded() && windowStart <= position && position < windowEnd)
    return true;
  // A file read backward finds the rows before this one in the window too.
  const bool movingBack =
      fastPaths && readsBackward && !replacing && windowLoaded() && position < windowStart;
  const int64_t start = movingBack ? backwardWindowStart() : windowStartFor(position);
  if (movingBack && !flush()) return false;
  return loadWindowAt(start, static_cast<size_t>(capacityEndFrom(start) - start));
}

// Without a row grid a window starts at the byte that needs it; with one,
// at the start of that byte's row (bytes before the first row: at the byte).
int64_t WindowedFile::windowStartFor(int64_t p) const {
  if (gridRow == 0 || p < gridFirst) return p;
  return gridFirst + (p - gridFirst) / gridRow * gridRow;
}

// The last row end within windowSize of `start`, or the end of start's
// row when that one row is longer.
int64_t WindowedFile::capacityEndFrom(int64_t start) const {
  const int64_t limit = start + windowSize;
  if (gridRow == 0 || limit <= gridFirst) return limit;
  const int64_t end = gridFirst + (limit - gridFirst) / gridRow * gridRow;
  return end > start ? end : windowStartFor(start) + gridRow;
}

// A window loaded for a file read backward ends a row past the position,
// so that it holds the rows before it; with a grid, at that row's end.
int64_t WindowedFile::backwardWindowStart() const {
  if (gridRow == 0 || position < gridFirst)
    return std::max<int64_t>(0, position + LONGEST_ROW - windowSize);
  const int64_t row = windowStartFor(position);
  const int64_t from = row + gridRow - windowSize;
  if (from <= gridFirst) return std::max<int64_t>(0, from);
  const int64_t start = gridFirst + (from - gridFirst + gridRow - 1) / gridRow * gridRow;
  return std::min(start, row);
}

// The end of the last whole row at or before `limit` (the bytes before the
// first row count as one); `limit` itself without a grid.
int64_t WindowedFile::wholeRowsEnd(int64_t limit) const {
  if (gridRow == 0 || limit >= POSITION_LIMIT) return limit;
  if (limit < gridFirst) return 0;
  return gridFirst + (limit - gridFirst) / gridRow * gridRow;
}

void WindowedFile::setRowGrid(int64_t first, uint32_t length) {
  if (!inPlace || length == 0 || first < 0 || !flush()) return;
  gridFirst = first;
  gridRow = length;
  spareStart = spareEnd = 0;
  // One row longer than the window still fits it whole.
  if (memorySize < length) {
    memory.reset(new (std::nothrow) uint8_t[length]);
    spare.reset();
    memorySize = memory ? length : 0;
    window = memory.get();
    windowStart = windowEnd = -1;
    if (!memory) failedWrite = true;
    return;
  }
  // The window loaded so far (the header's) keeps only what the grid allows.
  if (windowLoaded() && windowStartFor(windowStart) == windowStart)
    windowEnd = std::min(windowEnd, capacityEnd());
  else
    windowStart = windowEnd = -1;
}

// A write-back of a file modified in place is not cut by an ending signal:
// the signal waits for it, then ends the run.
size_t WindowedFile::storeWindowBytes(const uint8_t* from, size_t count, int64_t at) {
  if (!inPlace) {
    const size_t stored = writeStored(handle, from, count, at);
    // The disk starts on a temporary's whole windows while the run goes
    // on (from the starter's thread, or here where there is none), so
    // that the sync at close has little left to wait for.
    if (stored == count && count >= static_cast<size_t>(windowSize) && writesTemporary() &&
        !syncFollows)
      startDiskWrites(at, count, true);
    reserveAhead(at + static_cast<int64_t>(stored));
    return stored;
  }
  // Past the file-size limit the kernel would store the write-back up to
  // the limit and refuse the rest, leaving the row across it half new:
  // only the whole rows below the limit are stored, and the write fails.
  const int64_t room = std::max<int64_t>(0, wholeRowsEnd(sizeLimit) - at);
  const size_t allowed = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), room));
  holdEndingSignals();
  const size_t stored = allowed == 0 ? 0 : writeStored(handle, from, allowed, at);
  written = true;
  releaseEndingSignals();
  // The disk starts on the rows now, so that the sync at close waits less
  // (a full-width band's merge: 20 ms to 15 ms on 8000 x 2000); past the
  // first write-backs from the starter's thread, so that a long merge does
  // not wait for the kernel to queue them (a small band makes no thread;
  // the plain build makes none). Not worth a call: the header alone, and
  // the write-back at close, which the sync follows.
  if (stored == count && count >= HEADER_ALONE && !syncFollows)
    startDiskWrites(at, count, fastPaths && inPlaceStarts++ >= INLINE_STARTS);
  return stored;
}

// The disk starts on bytes just written: from the starter's thread where
// asked and it has one, else here.
void WindowedFile::startDiskWrites(int64_t at, size_t count, bool fromStarter) {
  if (!fromStarter || !starter.post(handle, at, static_cast<int64_t>(count)))
    sync_file_range(handle, at, static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE);
}

// Loads up to `length` bytes from `start` on, a window that holds the
// position (start <= position), after the changed bytes are written back.
bool WindowedFile::loadWindowAt(int64_t start, size_t length) {
  if (!flush()) return false;
  if (position < 0 || position >= POSITION_LIMIT) {
    windowStart = windowEnd = -1;
    return false;
  }
  windowStart = start;
  window = memory.get();
  // The bytes past what the read fills are never looked at before a write
  // covers them or zeroes them as a gap (see write), so the window is not
  // cleared here.
  int64_t room = POSITION_LIMIT - windowStart;
  size_t want = room < static_cast<int64_t>(length) ? static_cast<size_t>(room) : length;
  // Nothing lies past the end of a file only this run writes: a new
  // picture's rows are read there before they are first written.
  bool pastOwnEnd = created && position >= storedLength;
  // The old file's bytes past what this run stored are not its own.
  if (overOldBytes && !pastOwnEnd && storedLength - position < static_cast<int64_t>(want))
    want = static_cast<size_t>(storedLength - position);
  ssize_t got = pastOwnEnd ? 0 : readFully(handle, window, want, windowStart);
  if (got < 0) {
    readErrorNumber = errno;
    windowStart = windowEnd = -1;
    return false;
  }
  if (overOldBytes) storedRanges.clearUnstored(window, static_cast<size_t>(got), position);
  windowEnd = static_cast<int64_t>(windowStart + got);
  // A window placed back that ends before the position holds nothing of
  // it: the file ends there, as an empty window at the position says.
  if (windowEnd <= position) windowStart = windowEnd = position;
  return true;
}

uint8_t* WindowedFile::loadSpan(int64_t at, uint32_t count) {
  if (uint8_t* held = bytesInWindow(at, count)) return held;
  if (!fastPaths || !isOpen() || failedWrite || readErrorNumber != 0 || at < 0 ||
      count > static_cast<uint32_t>(windowSize))
    return nullptr;
  if (created && !overOldBytes && at >= fileLength) return emptySpan(at, count);
  if (at + count > fileLength) return nullptr;
  // A file only this run writes holds nothing past what it stored.
  if (created && at + count > storedLength) return nullptr;
  position = at;
  const bool ahead = spareStart <= at && at + count <= spareEnd;
  if (ahead && !flush()) return nullptr;
  // The span read ahead becomes the window, unless the write-back fell in it.
  if (ahead && spareStart <= at && at + count <= spareEnd) {
    std::swap(memory, spare);
    window = memory.get();
    windowStart = spareStart;
    windowEnd = spareEnd;
    spareStart = spareEnd = 0;
  } else if (!loadWindowAt(at, count)) {
    return nullptr;
  }
  return bytesInWindow(at, count);
}

// Past all that a file only this run writes holds, a span is bytes the
// run has yet to write: zero, read from nowhere, the window's once the
// window before them is written back.
uint8_t* WindowedFile::emptySpan(int64_t at, uint32_t count) {
  if (at + count + windowSize >= POSITION_LIMIT || !flush()) return nullptr;
  window = memory.get();
  std::memset(window, 0, count);
  windowStart = position = at;
  windowEnd = at + count;
  fileLength = windowEnd;
  return window;
}

bool WindowedFile::readAhead(int64_t at, uint32_t count) {
  if (!fastPaths || !isOpen() || replacing || failedWrite || readErrorNumber != 0 || at < 0 ||
      count == 0 || count > static_cast<uint32_t>(windowSize) || at + count > fileLength)
    return false;
  if (windowLoaded() && at < windowEnd && windowStart < at + count) return false;
  if (dirty && at < dirtyTo && dirtyFrom < at + count) return false;
  if (!spare) spare.reset(new (std::nothrow) uint8_t[memorySize]);
  if (!spare) return false;
  spareStart = spareEnd = 0;
  const ssize_t got = readFully(handle, spare.get(), count, at);
  if (got < 0) {
    readErrorNumber = errno;
    return false;
  }
  if (got < static_cast<ssize_t>(count)) return false;  // the file was cut short meanwhile
  spareStart = at;
  spareEnd = at + count;
  return true;
}

// A read just past the window's end in a file only this run writes, where
// nothing is stored yet: moving the window there would find nothing, so
// the window stays, and the next rows fill it up before it is written.
bool WindowedFile::nothingToRead() const {
  return created && windowLoaded() && windowEnd <= position &&
         position < static_cast<int64_t>(windowStart) + windowSize && position >= storedLength;
}

// Only the bytes changed since the load are written back: the rest of the
// window holds what the file holds.
bool WindowedFile::flush() {
  if (!writePending()) return false;
  if (!dirty) return true;
  dirty = false;
  const size_t count = static_cast<size_t>(dirtyTo - dirtyFrom);
  const bool stored =
      storeWindowBytes(window + (dirtyFrom - windowStart), count, dirtyFrom) == count;
  if (!stored) failedWrite = true;
  // A short write may still have stored some bytes: only then is the end unknown.
  if (!stored) created = false;
  if (stored && dirtyTo > storedLength) storedLength = dirtyTo;
  if (stored && overOldBytes) storedRanges.add(dirtyFrom, dirtyTo);
  // A span read ahead that the bytes written back fall in holds old bytes.
  if (dirtyFrom < spareEnd && spareStart < dirtyTo) spareStart = spareEnd = 0;
  return stored;
}

uint8_t* WindowedFile::bytesInWindow(int64_t at, uint32_t count) {
  // After a failure the bytes must go through read() and write(), which fail.
  if (!isOpen() || !windowLoaded() || failedWrite || readErrorNumber != 0) return nullptr;
  if (at < windowStart || at + count > windowEnd) return nullptr;
  return window + (at - windowStart);
}

void WindowedFile::markDirty(int64_t from, int64_t to) {
  if (!dirty || from < dirtyFrom) dirtyFrom = from;
  if (!dirty || to > dirtyTo) dirtyTo = to;
  dirty = true;
}

bool WindowedFile::read(void* buffer, uint16_t count) {
  return readPart(buffer, count, 0, count);
}

bool WindowedFile::readPart(void* buffer, uint16_t count, uint16_t keepFrom,
                            uint16_t keepCount) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const size_t keepEnd = static_cast<size_t>(keepFrom) + keepCount;
  if (readErrorNumber != 0) return false;
  size_t done = 0;
  while (done < count) {
    if (nothingToRead()) return false;
    if (!loadWindow() || windowEnd == windowStart) return false;
    size_t piece = static_cast<size_t>(windowEnd - position);
    if (piece > count - done) piece = count - done;
    const size_t from = done > keepFrom ? done : keepFrom;
    const size_t to = done + piece < keepEnd ? done + piece : keepEnd;
    if (from < to)
      std::memcpy(out + (from - keepFrom), window + (position - windowStart) + (from - done),
                  to - from);
    done += piece;
    position = static_cast<int64_t>(position + static_cast<int64_t>(piece));
  }
  return true;
}

// The window from `failedStart` on, whose bytes are in place, stays
// loaded and clean after its write-back failed, the position at its end.
void WindowedFile::keepFailingWindow(int64_t failedStart) {
  if (failedStart > storedLength) storedLength = failedStart;
  if (overOldBytes) storedRanges.add(windowStart, failedStart);
  windowStart = failedStart;
  windowEnd = position = failedStart + windowSize;
  if (fileLength < windowEnd) fileLength = windowEnd;
  dirty = false;
  failedWrite = true;
  created = false;
}

bool WindowedFile::write(const void* buffer, uint16_t count) {
  // Once a write-back was lost the file takes no more writes: a row read
  // since may hold zeros where a load failed with it, and those must not
  // be stored over the file's own bytes.
  if (failedWrite || readErrorNumber != 0) return false;
  if (count == 0) return true;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  // An append to a new file goes where writeAppended writes back the windows
  // it fills in one call.
  if (uint8_t* place = appendSpace(count)) {
    std::memcpy(place, in, count);
    return writeAppended(count);
  }
  size_t left = count;
  while (left > 0) {
    bool loaded = windowLoaded();
    int64_t capacityEnd = this->capacityEnd();
    if (loaded && capacityEnd > POSITION_LIMIT) capacityEnd = POSITION_LIMIT;
    // A position inside the window's capacity grows the window over it,
    // the bytes skipped written as zeros, when nothing of the file lies
    // there (a window started for bytes overwritten whole may end inside
    // the file); any other position loads a window that starts there.
    const bool grows = position <= windowEnd || windowEnd >= fileLength;
    if (!(loaded && windowStart <= position && position < capacityEnd && grows)) {
      if (!loadWindow()) return false;
      capacityEnd = this->capacityEnd();
      if (capacityEnd > POSITION_LIMIT) capacityEnd = POSITION_LIMIT;
    }
    size_t piece = static_cast<size_t>(capacityEnd - position);
    if (piece > left) piece = left;
    // Bytes skipped past the window's end are written as zeros.
    const int64_t changedFrom = position > windowEnd ? windowEnd : position;
    if (position > windowEnd)
      std::memset(window + (windowEnd - windowStart), 0,
                  static_cast<size_t>(position - windowEnd));
    std::memcpy(window + (position - windowStart), in, piece);
    int64_t pieceEnd = static_cast<int64_t>(position + static_cast<int64_t>(piece));
    if (windowEnd < pieceEnd) windowEnd = pieceEnd;
    if (fileLength < windowEnd) fileLength = windowEnd;
    markDirty(changedFrom, pieceEnd);
    in += piece;
    left -= piece;
    position = pieceEnd;
  }
  return true;
}

uint8_t* WindowedFile::appendSpace(uint32_t count) {
  const int64_t end = static_cast<int64_t>(position) + count;
  if (!fastPaths || count > mostAppended || readErrorNumber != 0 || !nothingToRead() ||
      position != windowEnd ||
      end + windowSize >= POSITION_LIMIT)
    return nullptr;
  return roomAtWindowEnd(count);
}

uint8_t* WindowedFile::overwriteSpace(uint16_t count) {
  if (uint8_t* place = appendSpace(count)) return place;
  if (!fastPaths || readOnly || !isOpen() || failedWrite || readErrorNumber != 0 ||
      position < 0 || position + count + windowSize >= POSITION_LIMIT)
    return nullptr;
  // Rows on a grid go whole into one window: one that would run past the
  // capacity is written back first.
  const bool continues = windowLoaded() && position == windowEnd &&
                         (gridRow == 0 ? position < capacityEnd()
                                       : position + count <= capacityEnd());
  if (!continues) {
    if (!flush()) return nullptr;
    window = memory.get();
    windowStart = windowEnd = position;
  }
  return roomAtWindowEnd(count);
}

uint8_t* WindowedFile::overwriteRows(uint32_t rowBytes, uint16_t most, uint16_t& rows) {
  rows = 0;
  if (!inPlace || most == 0 || rowBytes == 0 || rowBytes > UINT16_MAX ||
      overwriteSpace(static_cast<uint16_t>(rowBytes)) == nullptr)
    return nullptr;
  const int64_t fit = std::max<int64_t>(1, (capacityEnd() - position) / rowBytes);
  rows = static_cast<uint16_t>(std::min<int64_t>(fit, most));
  return roomAtWindowEnd(static_cast<uint32_t>(rows) * rowBytes);
}

bool WindowedFile::writeBack() {
  if (!isOpen() || !flush()) return false;
  windowStart = windowEnd = -1;
  return true;
}

// A window that takes bytes before it lies at the end of the first
// mostAppended bytes of memory, so that it grows down towards their start.
bool WindowedFile::growsDown() const {
  return windowLoaded() && window + (windowEnd - windowStart) == memory.get() + mostAppended;
}

// The window takes bytes until it holds a window's size of them, so that
// each write-back but the last is a whole window's, which the disk starts
// on as the run goes on (see storeWindowBytes).
uint8_t* WindowedFile::prependSpace(uint32_t count) {
  if (!takesPrepends() || readErrorNumber != 0 || count == 0 ||
      count > static_cast<uint32_t>(windowSize) || position < 0 ||
      position + count + windowSize >= POSITION_LIMIT)
    return nullptr;
  const int64_t end = position + count;
  const bool continues = growsDown() && end == windowStart &&
                         windowEnd - windowStart < windowSize &&
                         windowEnd - position <= static_cast<int64_t>(mostAppended);
  if (!continues) {
    if (!flush()) return nullptr;
    windowStart = windowEnd = end;
    window = memory.get() + mostAppended;
  }
  return window - count;
}

bool WindowedFile::writePrepended(uint32_t count) {
  if (failedWrite) return false;
  if (!growsDown() || position + count != windowStart ||
      static_cast<size_t>(window - memory.get()) < count)
    return false;
  window -= count;
  windowStart = position;
  markDirty(windowStart, windowStart + count);
  if (fileLength < windowEnd) fileLength = windowEnd;
  position += count;
  return true;
}

// The window's end, with room for `count` bytes and a whole window after
// them: the window moves back to the start of its memory when there is not.
uint8_t* WindowedFile::roomAtWindowEnd(uint32_t count) {
  const int64_t end = position + count;
  const size_t used = static_cast<size_t>(window - memory.get());
  const size_t need = static_cast<size_t>(end - windowStart) + windowSize;
  if (used + need > memorySize) {
    // The move must not run over bytes whose write-back waits.
    if (pendingCount != 0 && pendingBytes < memory.get() + need) writePending();
    std::memmove(memory.get(), window, static_cast<size_t>(windowEnd - windowStart));
    window = memory.get();
  }
  return window + (position - windowStart);
}

// An append that runs past the window's capacity writes back the window
// and every window it fills, in one call (the same bytes and offsets as
// window by window), and the window goes on from the first byte not
// written back. A failure leaves the window that failed loaded and clean,
// the position at its end, as its own write-back would.
bool WindowedFile::writeAppended(uint16_t count) {
  if (failedWrite) return false;
  if (count == 0) return true;
  const int64_t end = static_cast<int64_t>(position) + count;
  // A new file's window filled to its capacity is written back now, so
  // that the appends after it find an empty window at its end.
  const bool fills = created && end == capacityEnd();
  if (end < capacityEnd() || (end == capacityEnd() && !fills)) {
    markDirty(position, end);
    windowEnd = position = static_cast<int64_t>(end);
    if (fileLength < windowEnd) fileLength = windowEnd;
    return true;
  }
  const int64_t filled = (end - (fills ? 0 : 1) - windowStart) / windowSize;
  const int64_t through = windowStart + filled * windowSize;
  const size_t length = static_cast<size_t>(through - windowStart);
  size_t stored = 0;
  if (!deferring) {
    stored = storeWindowBytes(window, length, windowStart);
  } else if (writePending()) {  // what waited is stored; these bytes wait now
    pendingBytes = window;
    pendingCount = length;
    pendingAt = windowStart;
    stored = length;
  }
  if (stored < length) {
    const int64_t failing = static_cast<int64_t>(stored) / windowSize;
    window += failing * windowSize;
    keepFailingWindow(static_cast<int64_t>(windowStart + failing * windowSize));
    return false;
  }
  if (through > storedLength) storedLength = through;
  if (overOldBytes) storedRanges.add(windowStart, through);
  if (fileLength < end) fileLength = static_cast<int64_t>(end);
  position = static_cast<int64_t>(end);
  if (through == end) {
    // Nothing is left over: an empty window at the end, so that the next
    // appends go on from there and its write-backs stay where they were.
    window += length;
    windowStart = windowEnd = end;
    dirty = false;
    return true;
  }
  window += length;
  windowStart = static_cast<int64_t>(through);
  windowEnd = position;
  dirty = false;
  markDirty(windowStart, windowEnd);
  return true;
}

void WindowedFile::deferWriteBacks() {
  if (deferring || !writesTemporary() || memorySize != APPEND_MEMORY) return;
  std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[APPEND_MEMORY + windowSize]);
  if (!larger) return;  // the write-backs then go at once
  if (windowLoaded()) std::memcpy(larger.get(), window, static_cast<size_t>(windowEnd - windowStart));
  memory = std::move(larger);
  memorySize = APPEND_MEMORY + windowSize;
  window = memory.get();
  deferring = true;
}

bool WindowedFile::writePending() {
  if (pendingCount == 0) return true;
  const size_t count = pendingCount;
  pendingCount = 0;
  if (storeWindowBytes(pendingBytes, count, pendingAt) == count) return true;
  // As a failed write-back: no more writes, and the end is not known.
  failedWrite = true;
  created = false;
  return false;
}

uint32_t WindowedFile::appendedBeforeWriteBack() const {
  if (!windowLoaded() || position < windowStart || position >= capacityEnd()) return 0;
  return static_cast<uint32_t>(capacityEnd() - position);
}

uint32_t WindowedFile::readStraight(int64_t at, void* buffer, uint32_t count) {
  if (!readOnly || !isOpen() || readErrorNumber != 0 || at < 0 || at >= POSITION_LIMIT) return 0;
  const ssize_t got = readFully(handle, static_cast<uint8_t*>(buffer), count, at);
  if (got < 0) {
    readErrorNumber = errno;
    return 0;
  }
  return static_cast<uint32_t>(got);
}

void WindowedFile::release() {
  starter.stop();
  pendingCount = 0;
  deferring = false;
  memory.reset();
  spare.reset();
  spareStart = spareEnd = 0;
  window = nullptr;
  windowStart = windowEnd = -1;
  handle = -1;
}

bool WindowedFile::close() {
  if (!isOpen()) return true;
  syncFollows = true;
  flush();
  starter.stop();
  bool stored = !failedWrite;
  if (replacing) {
    // Room reserved as the writes went may reach past the file's end.
    stored = replacement.finish(handle, stored, replaceAtClose, fileLength, reserveGoal != 0);
  } else {
    // Rows changed in place are on disk before the run says it is done.
    if (stored && written && !syncFile(handle)) stored = false;
    if (::close(handle) != 0) stored = false;
  }
  release();
  return stored;
}

void WindowedFile::abandon(bool keepTemporary) {
  if (!isOpen()) return;
  if (!replacing || !replacement.isTemporary()) flush();
  starter.stop();
  if (replacing)
    replacement.discard(handle, keepTemporary);
  else
    ::close(handle);
  release();
}

bool WindowedFile::readAt(int64_t at, void* buffer, uint32_t count) {
  uint8_t* into = static_cast<uint8_t*>(buffer);
  for (uint32_t done = 0; done < count;) {
    const uint32_t piece = count - done < longestTransfer ? count - done : longestTransfer;
    seek(at + done);
    if (!read(into + done, static_cast<uint16_t>(piece))) return false;
    done += piece;
  }
  return true;
}

bool WindowedFile::writeAt(int64_t at, const void* buffer, uint32_t count) {
  const uint8_t* from = static_cast<const uint8_t*>(buffer);
  for (uint32_t done = 0; done < count;) {
    const uint32_t piece = count - done < longestTransfer ? count - done : longestTransfer;
    seek(at + done);
    if (!write(from + done, static_cast<uint16_t>(piece))) return false;
    done += piece;
  }
  return true;
}

// The bytes stay where they were put until the last of them is stored.
bool WindowedFile::writeAppendedAll(uint32_t count) {
  for (uint32_t left = count; left != 0;) {
    const uint32_t piece = left < longestTransfer ? left : longestTransfer;
    if (!writeAppended(static_cast<uint16_t>(piece))) return false;
    left -= piece;
  }
  return true;
}
