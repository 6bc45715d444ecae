// WindowedFile: a random-access binary file seen through one window of 256 KB
// (32760 bytes in the plain build). The window is loaded at the position that
// leaves it, its changed bytes written back when it moves and at close.
// Results are those of a transfer byte by byte through the window.
#ifndef PAVOLA_IMAGE_WINDOWED_FILE_H_
#define PAVOLA_IMAGE_WINDOWED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "base/fast_paths.h"
#include "image/safe_replacement.h"
#include "image/stored_ranges.h"
#include "image/write_back_starter.h"

enum class OpenMode { readOnly = 0, readWrite = 1, create = 2 };

class WindowedFile {
 public:
  // Large transfers cost the page cache far less a byte than small ones.
  static constexpr int32_t windowSize = PAVOLA_WINDOW_SIZE;
  // Whether the fast paths beside the plain window are built (bytes put in
  // place in the window: appends, rows overwritten whole, stages run on the
  // window's rows); the plain build (-DPAVOLA_PLAIN=ON) gives the same bytes.
  static constexpr bool fastPaths = PAVOLA_FAST_PATHS;

  WindowedFile() = default;
  ~WindowedFile();
  WindowedFile(const WindowedFile&) = delete;
  WindowedFile& operator=(const WindowedFile&) = delete;

  // readOnly and readWrite open an existing file; readWrite also takes an
  // exclusive record lock on it, waiting for other runs to let it go.
  // create writes a temporary beside `path` that replaces it at close (or
  // writes `path` itself where no temporary can be made there).
  bool open(const char* path, OpenMode mode);
  // Writes the window back and closes; a created file takes its place here.
  // A file written is on disk first (synced). False when any byte could
  // not be stored, or when the created file may not replace one that
  // appeared at its place meanwhile (targetAppeared).
  bool close();
  // Whether a created file may replace a file found at its place at close
  // (the default); when not, such a file is kept and close fails.
  void setReplaceAtClose(bool replace) { replaceAtClose = replace; }
  bool targetAppeared() const { return replacement.targetAppeared(); }
  // Called when a created file that replaces another waits a second for
  // another program's lock on it at close.
  void setLockWaitNotice(std::function<void()> notice) {
    replacement.setWaitNotice(std::move(notice));
  }
  // The rows of a file modified in place: the first starts at `first`,
  // each holds `length` bytes (the bytes before the first count as one).
  // Its windows then start where a row starts and end where one ends, so
  // that each write-back stores whole rows: a run that stops between two,
  // or fails in one, leaves every row old or new. Ignored for other files.
  void setRowGrid(int64_t first, uint32_t length);
  // Ends without finishing: written bytes of a file modified in place reach
  // it; a temporary is removed, or with `keepTemporary` emptied and kept
  // for the next create of the same file (a run that begins again).
  void abandon(bool keepTemporary = false);
  // A created temporary that will hold `length` bytes gets its blocks at
  // once (its length stays what was written): the kernel then allocates
  // once, not page by page as the writes come. Only on ext4, where that
  // was measured to pay; nothing elsewhere, in a file written in place, in
  // the plain build, or where the file system refuses.
  void reserve(int64_t length);
  // reserve for a file that may end anywhere before `most` bytes (run-length
  // rows, a run that may stop early): a few megabytes at first, doubled
  // each time the writes pass half of what is reserved; what lies past
  // the file's end at close is given back.
  void reserveAsWritten(int64_t most);

  bool read(void* buffer, uint16_t count);
  // Reads `count` bytes as read() does, window for window, and keeps only
  // the `keepCount` of them from `keepFrom` on, stored at `buffer`: the same
  // loads and the same result, with none of the other bytes copied.
  bool readPart(void* buffer, uint16_t count, uint16_t keepFrom, uint16_t keepCount);
  bool write(const void* buffer, uint16_t count);
  // Where `count` bytes appended at the position go in the window, when
  // they continue a new file past all it stored (nothing to read there):
  // the caller puts them there and writeAppended(count) then does what
  // write() of them does, without copying them. nullptr for other writes.
  // Up to mostAppended bytes (a window and the longest row, so that rows
  // appended at once can reach past a write-back), written by several
  // writeAppended calls in turn: the bytes stay where they were put until
  // the last of them.
  uint8_t* appendSpace(uint32_t count);
  static constexpr uint32_t mostAppended = static_cast<uint32_t>(windowSize) + 65536;
  // Where `count` bytes at the position go in the window when the caller
  // overwrites every one of them, so that none is read from the file: an
  // append as above, or the window grows over them where they continue it,
  // or it starts anew at them. writeAppended(count) then stores them.
  // nullptr where the window cannot take them (the plain build, a file
  // opened readOnly, after a failure).
  uint8_t* overwriteSpace(uint16_t count);
  // overwriteSpace for up to `most` rows of `rowBytes` each from the
  // position on, one after another, in a file modified in place: as many
  // as the window takes before its next write-back (at least one), their
  // count in `rows`. writeAppended of each row in turn stores them.
  uint8_t* overwriteRows(uint32_t rowBytes, uint16_t most, uint16_t& rows);
  bool writeAppended(uint16_t count);
  // Where `count` bytes (at most a window) at the position go when they
  // end where the bytes written before them begin: a new file written
  // from its end back into a temporary, whose window fills from its end.
  // The caller puts them there, and writePrepended(count) then does what
  // write() of them does. A window that cannot take them is written back
  // first; nullptr where there is no such window (the plain build, a file
  // not so written, after a failure).
  uint8_t* prependSpace(uint32_t count);
  bool writePrepended(uint32_t count);
  // Whether prependSpace may take bytes: a new file written into a
  // temporary, with the fast paths built.
  bool takesPrepends() const { return isOpen() && writesTemporary() && !failedWrite; }
  // Writes back what the window holds changed and lets the window go, as
  // loading another window would (the next window starts where it is
  // needed): false when that fails, which then fails every later write.
  bool writeBack();
  // From now on, a new file's write-backs of the whole windows its appends
  // fill wait for writePending() (or the next store or load of the file),
  // so that the caller can store them while other threads work on the
  // rows after them. The bytes stay in the window's memory until then,
  // which grows by a window for them. Only for a temporary, which nothing
  // reads or sees before it is done, and before any rows are appended.
  void deferWriteBacks();
  // Stores what a deferred write-back left; false when that fails, which
  // then fails every later write as the write-back itself would have.
  bool writePending();
  // The bytes appended from the position on before the window's next
  // write-back, which stores whole windows at the window's own boundaries;
  // 0 where no window takes appends there.
  uint32_t appendedBeforeWriteBack() const;
  // Up to `count` bytes at `at` of a file opened readOnly, read straight
  // into `buffer` past the window (whose bytes are the file's): the bytes
  // read, fewer where the file ends, 0 after a failed read (readError says
  // why) or for another file.
  uint32_t readStraight(int64_t at, void* buffer, uint32_t count);
  // read() and write() of any number of bytes at `at`, and writeAppended()
  // of any number at the position: the same as those calls in turn, in
  // transfers the 16-bit counts take (65532 bytes, a multiple of every
  // pixel size).
  static constexpr uint32_t longestTransfer = 65532;
  bool readAt(int64_t at, void* buffer, uint32_t count);
  bool writeAt(int64_t at, const void* buffer, uint32_t count);
  bool writeAppendedAll(uint32_t count);
  // The window's bytes [at, at + count) when the loaded window holds them
  // all, so that a read of them touches no file, else nullptr. The caller
  // may change them in place and then calls changedInWindow, which does
  // what write() of them would.
  uint8_t* bytesInWindow(int64_t at, uint32_t count);
  void changedInWindow(int64_t at, uint32_t count) { markDirty(at, at + count); }
  // bytesInWindow(at, count), the window loaded anew with just those bytes
  // (at most a window's size) when it does not hold them all, so that a
  // caller taking a file's rows a window at a time finds them whole.
  // In a file the run creates, a span past all it holds is taken as the
  // zero bytes the run has yet to write. nullptr where they cannot all be
  // had: the file ends before them, the load fails (readError says why), a
  // created file has not stored them (but holds bytes past them), or in
  // the plain build.
  uint8_t* loadSpan(int64_t at, uint32_t count);
  // Reads the span [at, at + count) ahead into a second window, while the
  // loaded one stays as it is; a later loadSpan of bytes it holds takes it
  // in place of the loaded window (whose changes are written back first).
  // Only for a span that lies apart from the loaded window, in a file this
  // run does not create: no change made before it is taken can fall in
  // it. False when nothing was read ahead (readError says whether a read
  // failed), as loadSpan refuses spans.
  bool readAhead(int64_t at, uint32_t count);
  void seek(int64_t offset) { position = offset; }
  int64_t tell() const { return position; }
  // A file read from its end towards its start (a picture stored bottom
  // row first): a window loaded before the last one then ends a row's
  // length past the position, so that it holds the rows read next.
  void setReadsBackward(bool backward) { readsBackward = backward; }
  int64_t length() const { return fileLength; }
  // Where the bytes the window holds from `at` on end: `at` when it does
  // not hold the byte at `at`.
  int64_t heldThrough(int64_t at) const {
    return windowLoaded() && at >= windowStart && at < windowEnd ? windowEnd : at;
  }
  bool isOpen() const { return handle != -1; }
  // The errno of a read that failed since open (not the end of the file,
  // which only makes a read short), or 0. Once set, no read or write of
  // the file is taken: nothing read after the failure reaches the file.
  int readError() const { return readErrorNumber; }
  // Whether a created file is written over its target in place (no
  // temporary could be made beside it): it then takes its new length only
  // at a close after a complete run.
  bool writesInPlace() const { return replacing && replacement.writesInPlace(); }

 protected:
  bool windowLoaded() const { return windowStart != -1 && windowEnd != -1; }
  // Where the window that holds byte p starts, and where one that starts
  // at `start` ends at most (its capacity): windowSize apart, unless the
  // row grid rounds them to rows.
  int64_t windowStartFor(int64_t p) const;
  int64_t capacityEndFrom(int64_t start) const;
  int64_t capacityEnd() const { return capacityEndFrom(windowStart); }
  int64_t backwardWindowStart() const;
  size_t storeWindowBytes(const uint8_t* from, size_t count, int64_t at);
  bool loadWindow();
  bool loadWindowAt(int64_t start, size_t length);
  bool flush();
  bool nothingToRead() const;
  void markDirty(int64_t from, int64_t to);
  uint8_t* roomAtWindowEnd(uint32_t count);
  bool growsDown() const;
  uint8_t* emptySpan(int64_t at, uint32_t count);
  void keepFailingWindow(int64_t failedStart);

  int handle = -1;
  // The window's bytes, somewhere in `memory`: a new file's window moves on
  // through a larger block as appends fill it, so that appended bytes are
  // written back from where they were put.
  std::unique_ptr<uint8_t[]> memory;
  size_t memorySize = 0;
  // A new file written into a temporary beside its place, with the fast
  // paths built.
  bool writesTemporary() const {
    return fastPaths && created && replacing && !overOldBytes && !replacement.writesInPlace();
  }
  // Starts the disk on a temporary's whole windows as they are written,
  // and on the write-backs in place after the first few.
  WriteBackStarter starter;
  uint32_t inPlaceStarts = 0;  // the write-backs in place so far
  // reserveAsWritten: the most it reserves, and how far it has so far.
  int64_t reserveGoal = 0;
  int64_t reservedEnd = 0;
  void reserveAhead(int64_t writtenEnd);
  bool syncFollows = false;    // close's write-back: the sync comes next
  // The file-size limit of a file modified in place (RLIMIT_FSIZE), far
  // past every position where there is none.
  int64_t sizeLimit = 0;
  int64_t wholeRowsEnd(int64_t limit) const;
  void startDiskWrites(int64_t at, size_t count, bool fromStarter);
  // A deferred write-back: the bytes [pendingAt, pendingAt + pendingCount)
  // of the file, held at pendingBytes in the window's memory.
  bool deferring = false;
  const uint8_t* pendingBytes = nullptr;
  size_t pendingCount = 0;
  int64_t pendingAt = 0;
  uint8_t* window = nullptr;
  // The span read ahead (as large as `memory`), while spareEnd > spareStart.
  std::unique_ptr<uint8_t[]> spare;
  int64_t spareStart = 0, spareEnd = 0;
  bool dirty = false;
  int64_t dirtyFrom = 0;  // the changed bytes, while dirty
  int64_t dirtyTo = 0;
  int64_t windowStart = -1;
  int64_t windowEnd = -1;
  int64_t fileLength = 0;
  int64_t position = 0;

 private:
  bool openExistingFile(const char* path, OpenMode mode);
  bool openCreate(const char* path);
  void release();

  SafeReplacement replacement;  // how a created file takes its place
  bool replacing = false;       // opened by create, through `replacement`
  bool overOldBytes = false;    // created over an old file: see StoredRanges
  StoredRanges storedRanges;
  bool failedWrite = false;   // a write-back came up short since open
  int readErrorNumber = 0;    // see readError()
  bool created = false;       // opened by create: no one else writes it
  bool readOnly = false;      // opened readOnly: its bytes stay as found
  bool replaceAtClose = true;
  bool readsBackward = false;
  bool inPlace = false;       // opened readWrite: its rows are modified where they lie
  bool written = false;       // a write-back reached the file since open
  int64_t gridFirst = 0;      // the row grid, while gridRow is not 0
  int64_t gridRow = 0;
  int64_t storedLength = 0;   // bytes on disk, for a created file
};

#endif  // PAVOLA_IMAGE_WINDOWED_FILE_H_
