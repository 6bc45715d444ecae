#include "image/windowed_file.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Every pwrite of the descriptor `watchedFd`, as (offset, count): the
// write-backs of a file modified in place, which no run shows from outside
// until it stops between two of them.
namespace {
int watchedFd = -1;
std::vector<std::pair<int64_t, size_t>> watchedWrites;
}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
  static const Pwrite next = reinterpret_cast<Pwrite>(dlsym(RTLD_NEXT, "pwrite"));
  if (fd == watchedFd) watchedWrites.emplace_back(offset, count);
  return next(fd, buffer, count, offset);
}

namespace {

// The window as the format describes it, one byte at a time, over a file
// held in memory: the reference the block transfers must agree with.
class ByteModel {
 public:
  explicit ByteModel(std::vector<uint8_t> contents)
      : disk(std::move(contents)), window(WindowedFile::windowSize, 0),
        fileLength(static_cast<int32_t>(disk.size())) {}

  bool read(uint8_t* buffer, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i, ++position)
      if (!readByte(buffer[i])) return false;
    return true;
  }
  bool write(const uint8_t* buffer, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i, ++position)
      if (!writeByte(buffer[i])) return false;
    return true;
  }
  void close() { flush(); }

  std::vector<uint8_t> disk;
  std::vector<uint8_t> window;
  int32_t windowStart = -1, windowEnd = -1, fileLength, position = 0;
  bool dirty = false;

 private:
  bool loaded() const { return windowStart != -1 && windowEnd != -1; }
  bool flush() {
    if (!dirty) return true;
    if (disk.size() < static_cast<size_t>(windowEnd)) disk.resize(windowEnd, 0);
    std::copy(window.begin(), window.begin() + (windowEnd - windowStart),
              disk.begin() + windowStart);
    dirty = false;
    return true;
  }
  bool loadWindow() {
    if (loaded() && windowStart <= position && position < windowEnd) return true;
    if (!flush()) return false;
    if (position < 0) {
      windowStart = windowEnd = -1;
      return false;
    }
    windowStart = position;
    std::fill(window.begin(), window.end(), 0);
    int32_t got = 0;
    while (got < WindowedFile::windowSize && static_cast<size_t>(position + got) < disk.size()) {
      window[got] = disk[position + got];
      ++got;
    }
    windowEnd = windowStart + got;
    return true;
  }
  bool readByte(uint8_t& out) {
    if (!loadWindow() || windowEnd == windowStart) return false;
    out = window[position - windowStart];
    return true;
  }
  bool writeByte(uint8_t value) {
    if (loaded() && windowEnd <= position && position < windowStart + WindowedFile::windowSize)
      windowEnd = position + 1;
    if (!loadWindow()) return false;
    if (windowEnd < position + 1) windowEnd = position + 1;
    if (fileLength < windowEnd) fileLength = windowEnd;
    window[position - windowStart] = value;
    dirty = true;
    return true;
  }
};

class Probe : public WindowedFile {
 public:
  int64_t currentPosition() const { return position; }
  int descriptor() const { return handle; }
};

std::string scratchFile(const std::vector<uint8_t>& contents) {
  char pattern[] = "/tmp/pavola-window-XXXXXX";
  int fd = mkstemp(pattern);
  if (!contents.empty()) {
    EXPECT_EQ(static_cast<ssize_t>(contents.size()), ::write(fd, contents.data(), contents.size()));
  }
  ::close(fd);
  return pattern;
}

std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs `body` in a child process that may not write past byte `limit` of a
// file (a stand-in for a full disk); the number of failures `body` counted,
// or -1 when the child did not end normally.
int failuresUnderSizeLimit(rlim_t limit, const std::function<int()>& body) {
  pid_t child = fork();
  if (child == -1) return -1;
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit size = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &size);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

// Random seeks, reads and writes of every size, near and past the end and
// across window borders, give the same bytes, results and lengths as the
// byte-by-byte model.
TEST(WindowedFile, AgreesWithTheByteByByteWindow) {
  std::mt19937 random(20261223);
  int appendsInPlace = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // Every third round writes a new file, as a new picture is made.
    const bool create = round % 3 == 2;
    // Files of up to about two windows, so that reads and writes cross borders.
    const uint32_t span = 100000 + 2 * WindowedFile::windowSize;
    std::vector<uint8_t> contents(create ? 0 : random() % span);
    for (uint8_t& b : contents) b = static_cast<uint8_t>(random());
    std::string path = scratchFile(contents);
    ByteModel model(contents);
    Probe file;
    ASSERT_TRUE(file.open(path.c_str(), create ? OpenMode::create : OpenMode::readWrite));
    for (int step = 0; step < 200; ++step) {
      int32_t limit = static_cast<int32_t>(model.fileLength) + 70000 +
                      (round % 2 == 0 ? WindowedFile::windowSize : 0);
      int32_t at = static_cast<int32_t>(random() % limit) - (step % 17 == 0 ? 100 : 0);
      if (step % 3 == 0) at = model.position;  // carry on where the last ended
      uint16_t count = static_cast<uint16_t>(random() % (step % 5 == 0 ? 65536 : 40000));
      model.position = at;
      file.seek(at);
      std::vector<uint8_t> a(count, 0xEE), b(count, 0xEE);
      if (random() % 2 != 0) {
        ASSERT_EQ(model.read(a.data(), count), file.read(b.data(), count));
        ASSERT_EQ(a, b);
      } else {
        for (uint8_t& byte : a) byte = static_cast<uint8_t>(random());
        // Bytes put in place in the window (appended, or overwritten whole)
        // store what write() does.
        const int how = random() % 3;
        uint8_t* place = how == 1 ? file.appendSpace(count)
                         : how == 2 ? file.overwriteSpace(count) : nullptr;
        if (place != nullptr) {
          ++appendsInPlace;
          std::copy(a.begin(), a.end(), place);
          ASSERT_EQ(model.write(a.data(), count), file.writeAppended(count));
        } else {
          ASSERT_EQ(model.write(a.data(), count), file.write(a.data(), count));
        }
      }
      ASSERT_EQ(model.position, file.currentPosition());
      ASSERT_EQ(model.fileLength, file.length());
    }
    model.close();
    ASSERT_TRUE(file.close());
    EXPECT_EQ(model.disk, slurp(path));
    std::remove(path.c_str());
  }
  if (WindowedFile::fastPaths) {
    EXPECT_GT(appendsInPlace, 30);
  }
}

// A new picture's rows, appended one after the other in place in the window
// or written from a buffer, store what the byte-by-byte window stores,
// through many write-backs, with now and then a read back that moves the
// window away; also with the write-backs deferred, stored at random times
// or by the next store or load.
TEST(WindowedFile, RowsAppendedInPlaceAgreeWithTheByteByByteWindow) {
  std::mt19937 random(20261225);
  const uint16_t rowLengths[] = {3, 300, 16383, 24000, 32760, 32761, 65535};
  for (int round = 0; round < 42; ++round) {
    SCOPED_TRACE(round);
    const uint16_t rowLength = rowLengths[round % 7];
    const bool deferred = round >= 21;
    std::string path = scratchFile({});
    ByteModel model({});
    Probe file;
    ASSERT_TRUE(file.open(path.c_str(), OpenMode::create));
    if (deferred) file.deferWriteBacks();
    std::vector<uint8_t> header(18, 1), back(100);
    ASSERT_TRUE(model.write(header.data(), 18));
    ASSERT_TRUE(file.write(header.data(), 18));
    int32_t rowStart = 18;
    int inPlace = 0;
    for (int row = 0; row < 40 && rowStart < 1500000; ++row) {
      std::vector<uint8_t> bytes(rowLength);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
      if (random() % 10 == 0) {
        const int32_t at = static_cast<int32_t>(random() % rowStart);
        model.position = at;
        file.seek(at);
        ASSERT_EQ(model.read(back.data(), 100), file.read(back.data(), 100));
      }
      model.position = rowStart;
      file.seek(rowStart);
      uint8_t* place = random() % 4 != 0 ? file.appendSpace(rowLength) : nullptr;
      if (place != nullptr) {
        ++inPlace;
        std::copy(bytes.begin(), bytes.end(), place);
        ASSERT_EQ(model.write(bytes.data(), rowLength), file.writeAppended(rowLength));
      } else {
        ASSERT_EQ(model.write(bytes.data(), rowLength), file.write(bytes.data(), rowLength));
      }
      ASSERT_EQ(model.position, file.currentPosition());
      ASSERT_EQ(model.fileLength, file.length());
      if (deferred && random() % 3 == 0) {
        ASSERT_TRUE(file.writePending());
      }
      rowStart += rowLength;
    }
    if (WindowedFile::fastPaths) {
      EXPECT_GT(inPlace, 1);
    }
    model.close();
    ASSERT_TRUE(file.close());
    EXPECT_EQ(model.disk, slurp(path));
    std::remove(path.c_str());
  }
}

// Appends that run to the window's next write-back and past it, by any
// amount (ending on it exactly, a row past it, a byte short of it), are
// written back as whole windows at the window's boundaries, and store
// what was appended; only the last write (at close) is shorter.
TEST(WindowedFile, AppendsToTheWriteBackStoreWholeWindows) {
  if (!WindowedFile::fastPaths) GTEST_SKIP() << "the plain build appends nothing in place";
  for (const bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "write-backs deferred" : "write-backs at once");
    std::mt19937 random(20261226);
    const std::string path = scratchFile({});
    Probe file;
    ASSERT_TRUE(file.open(path.c_str(), OpenMode::create));
    if (deferred) file.deferWriteBacks();
    watchedFd = file.descriptor();
    watchedWrites.clear();
    std::vector<uint8_t> contents(18, 7);
    ASSERT_TRUE(file.write(contents.data(), 18));
    const int32_t overs[] = {0, 24000, -1, 65535, 0, 0, 1, 3};
    for (int step = 0; step < 24; ++step) {
      SCOPED_TRACE(step);
      const uint32_t before = file.appendedBeforeWriteBack();
      ASSERT_NE(before, 0u);
      const uint32_t count = static_cast<uint32_t>(static_cast<int32_t>(before) + overs[step % 8]);
      ASSERT_LE(count, WindowedFile::mostAppended);
      file.seek(static_cast<int64_t>(contents.size()));
      uint8_t* place = file.appendSpace(count);
      ASSERT_NE(place, nullptr);
      for (uint32_t i = 0; i < count; ++i) place[i] = static_cast<uint8_t>(random());
      contents.insert(contents.end(), place, place + count);
      ASSERT_TRUE(file.writeAppendedAll(count));
    }
    ASSERT_TRUE(file.close());
    watchedFd = -1;
    EXPECT_EQ(contents, slurp(path));
    ASSERT_GT(watchedWrites.size(), 20u);
    int64_t next = 0;
    for (size_t k = 0; k < watchedWrites.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(watchedWrites[k].first, next);
      if (k + 1 < watchedWrites.size()) {
        EXPECT_EQ(watchedWrites[k].second, static_cast<size_t>(WindowedFile::windowSize));
      }
      next = watchedWrites[k].first + static_cast<int64_t>(watchedWrites[k].second);
    }
    EXPECT_EQ(next, static_cast<int64_t>(contents.size()));
    std::remove(path.c_str());
  }
}

// readPart gives read()'s result and position, and the kept bytes of what
// read() delivers, also for long reads of a file opened read-only (which
// may skip the window) and reads that run past the end.
TEST(WindowedFile, PartReadsAgreeWithWholeReads) {
  std::mt19937 random(20261224);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const OpenMode mode = round % 2 == 0 ? OpenMode::readOnly : OpenMode::readWrite;
    std::vector<uint8_t> contents(random() % 200000);
    for (uint8_t& b : contents) b = static_cast<uint8_t>(random());
    std::string path = scratchFile(contents);
    ByteModel model(contents);
    Probe file;
    ASSERT_TRUE(file.open(path.c_str(), mode));
    for (int step = 0; step < 300; ++step) {
      int32_t at = static_cast<int32_t>(random() % (contents.size() + 40000));
      if (step % 3 == 0) at = model.position;
      const uint16_t count = static_cast<uint16_t>(random() % 65536);
      const uint16_t keepFrom = static_cast<uint16_t>(count == 0 ? 0 : random() % count);
      const uint16_t keepCount = static_cast<uint16_t>(random() % (count - keepFrom + 1));
      std::vector<uint8_t> whole(count), kept(keepCount, 0xEE);
      model.position = at;
      file.seek(at);
      const bool read = model.read(whole.data(), count);
      ASSERT_EQ(read, file.readPart(kept.data(), count, keepFrom, keepCount));
      ASSERT_EQ(model.position, file.currentPosition());
      if (read) {
        ASSERT_EQ(std::vector<uint8_t>(whole.begin() + keepFrom,
                                       whole.begin() + keepFrom + keepCount),
                  kept);
      }
    }
    file.close();
    std::remove(path.c_str());
  }
}

// A file that shrinks after it was opened reads as it is now, not as the
// length it had at open promised.
TEST(WindowedFile, LongReadOfAShrunkFileStopsAtItsEnd) {
  std::vector<uint8_t> contents(100000, 7);
  std::string path = scratchFile(contents);
  Probe file;
  ASSERT_TRUE(file.open(path.c_str(), OpenMode::readOnly));
  ASSERT_EQ(0, truncate(path.c_str(), 50000));
  std::vector<uint8_t> buffer(20000);
  file.seek(40000);
  EXPECT_FALSE(file.readPart(buffer.data(), 20000, 0, 20000));
  EXPECT_EQ(50000, file.currentPosition());
  file.seek(20000);
  EXPECT_TRUE(file.readPart(buffer.data(), 20000, 0, 20000));
  EXPECT_EQ(std::vector<uint8_t>(20000, 7), buffer);
  file.close();
  std::remove(path.c_str());
}

// The driver's pattern for a new picture: each row read (nothing there yet)
// and then written, from the last stored row back to the first.
TEST(WindowedFile, RowsWrittenFromLastToFirstLandInPlace) {
  std::string path = scratchFile({});
  const uint16_t ROW = 24000;
  const int ROWS = 9;
  WindowedFile file;
  ASSERT_TRUE(file.open(path.c_str(), OpenMode::readWrite));
  std::vector<uint8_t> row(ROW), expected(ROW * ROWS);
  for (int r = ROWS - 1; r >= 0; --r) {
    std::fill(row.begin(), row.end(), 0);
    file.seek(r * ROW);
    file.read(row.data(), ROW);  // past the end, or a hole the later rows left
    EXPECT_EQ(std::vector<uint8_t>(ROW, 0), row);
    std::fill(row.begin(), row.end(), static_cast<uint8_t>(r + 1));
    std::fill(expected.begin() + r * ROW, expected.begin() + (r + 1) * ROW, r + 1);
    file.seek(r * ROW);
    ASSERT_TRUE(file.write(row.data(), ROW));
  }
  EXPECT_EQ(ROW * ROWS, file.length());
  ASSERT_TRUE(file.close());
  EXPECT_EQ(expected, slurp(path));
  std::remove(path.c_str());
}

// A new file written from its end back (a picture stored top row first,
// written bottom row first): rows of any length up to a window land where
// they belong, each write-back but the last holds a window's size or more
// (so the disk starts on it as the run goes on), and they go from the end
// back. A row that does not end where the last began starts a new window.
TEST(WindowedFile, RowsPrependedFromTheEndLandInPlace) {
  if (!WindowedFile::fastPaths) GTEST_SKIP() << "the plain build takes no prepends";
  const std::string path = scratchFile({});
  Probe file;
  ASSERT_TRUE(file.open(path.c_str(), OpenMode::create));
  ASSERT_TRUE(file.takesPrepends());
  std::vector<uint8_t> contents(18, 9);
  ASSERT_TRUE(file.write(contents.data(), 18));
  const uint32_t lengths[] = {24000, 1, 65535, 3, 24000, 65535, 17, 24000};
  int64_t end = 18;
  for (int k = 0; k < 40; ++k) end += lengths[k % 8];
  contents.resize(static_cast<size_t>(end), 0);
  watchedFd = file.descriptor();
  watchedWrites.clear();
  std::mt19937 random(20261225);
  for (int k = 39; k >= 0; --k) {
    SCOPED_TRACE(k);
    const uint32_t count = lengths[k % 8];
    end -= count;
    file.seek(end);
    uint8_t* place = file.prependSpace(count);
    ASSERT_NE(place, nullptr);
    for (uint32_t i = 0; i < count; ++i) place[i] = static_cast<uint8_t>(random());
    std::copy(place, place + count, contents.begin() + end);
    ASSERT_TRUE(file.writePrepended(count));
  }
  ASSERT_EQ(end, 18);
  // A row written apart from the others: a window of its own.
  const uint8_t apart[5] = {1, 2, 3, 4, 5};
  contents.resize(contents.size() + 1000, 0);
  contents.insert(contents.end(), apart, apart + 5);
  file.seek(static_cast<int64_t>(contents.size()) - 5);
  uint8_t* place = file.prependSpace(5);
  ASSERT_NE(place, nullptr);
  std::copy(apart, apart + 5, place);
  ASSERT_TRUE(file.writePrepended(5));
  ASSERT_TRUE(file.close());
  watchedFd = -1;
  EXPECT_EQ(contents, slurp(path));
  ASSERT_GT(watchedWrites.size(), 4u);
  // The header's write-back first (at the first prepend), then the rows
  // window by window from the end back, then the row apart.
  EXPECT_EQ(watchedWrites[0], std::make_pair(int64_t{0}, size_t{18}));
  int64_t next = static_cast<int64_t>(contents.size()) - 1005;
  for (size_t k = 1; k + 1 < watchedWrites.size(); ++k) {
    SCOPED_TRACE(k);
    const auto [at, count] = watchedWrites[k];
    EXPECT_EQ(at + static_cast<int64_t>(count), next);
    if (k + 2 < watchedWrites.size()) {
      EXPECT_GE(count, static_cast<size_t>(WindowedFile::windowSize));
    }
    next = at;
  }
  EXPECT_EQ(next, 18);
  EXPECT_EQ(watchedWrites.back().first, static_cast<int64_t>(contents.size()) - 5);
  std::remove(path.c_str());
}

TEST(WindowedFile, CutOffReadDeliversWhatIsThere) {
  std::string path = scratchFile({1, 2, 3, 4, 5});
  Probe file;
  ASSERT_TRUE(file.open(path.c_str(), OpenMode::readOnly));
  uint8_t buffer[8] = {};
  file.seek(2);
  EXPECT_FALSE(file.read(buffer, 8));
  EXPECT_EQ(3, buffer[0]);
  EXPECT_EQ(5, buffer[2]);
  EXPECT_EQ(0, buffer[3]);
  EXPECT_EQ(5, file.currentPosition());
  file.seek(-1);
  EXPECT_FALSE(file.read(buffer, 1));
  EXPECT_FALSE(file.write(buffer, 1));
  file.close();
  std::remove(path.c_str());
}

TEST(WindowedFile, ClosedFileRefusesEverything) {
  WindowedFile file;
  uint8_t buffer[4] = {9, 9, 9, 9};
  EXPECT_FALSE(file.read(buffer, 4));
  EXPECT_FALSE(file.write(buffer, 4));
  EXPECT_EQ(9, buffer[0]);
  EXPECT_FALSE(file.open("/nonexistent/pavola/file", OpenMode::readOnly));
  EXPECT_FALSE(file.isOpen());
}

// A created file replaces its target only at close; until then the earlier
// file is untouched, and abandoning leaves it so.
TEST(WindowedFile, CreatedFileTakesItsPlaceAtClose) {
  std::string path = scratchFile({7, 7, 7});
  WindowedFile file;
  ASSERT_TRUE(file.open(path.c_str(), OpenMode::create));
  EXPECT_EQ(0, file.length());
  const uint8_t bytes[2] = {1, 2};
  ASSERT_TRUE(file.write(bytes, 2));
  EXPECT_EQ((std::vector<uint8_t>{7, 7, 7}), slurp(path));
  file.abandon();
  EXPECT_EQ((std::vector<uint8_t>{7, 7, 7}), slurp(path));
  ASSERT_TRUE(file.open(path.c_str(), OpenMode::create));
  ASSERT_TRUE(file.write(bytes, 2));
  ASSERT_TRUE(file.close());
  EXPECT_EQ((std::vector<uint8_t>{1, 2}), slurp(path));
  std::remove(path.c_str());
}

// Without leave to replace, a file that appeared at the target while this
// one was written is kept, and the new one is dropped.
TEST(WindowedFile, CreatedFileKeepsAFileThatAppearedMeanwhile) {
  char pattern[] = "/tmp/pavola-appear-XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string path = dir + "/FRAME.TGA";
  WindowedFile file;
  ASSERT_TRUE(file.open(path.c_str(), OpenMode::create));
  file.setReplaceAtClose(false);
  const uint8_t bytes[2] = {1, 2};
  ASSERT_TRUE(file.write(bytes, 2));
  std::ofstream(path) << "other";
  EXPECT_FALSE(file.close());
  EXPECT_TRUE(file.targetAppeared());
  EXPECT_EQ((std::vector<uint8_t>{'o', 't', 'h', 'e', 'r'}), slurp(path));
  std::remove(path.c_str());
  ASSERT_TRUE(file.open(path.c_str(), OpenMode::create));
  file.setReplaceAtClose(false);
  ASSERT_TRUE(file.write(bytes, 2));
  EXPECT_TRUE(file.close());
  EXPECT_EQ((std::vector<uint8_t>{1, 2}), slurp(path));
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

// In a new file, bytes stored behind the window's end (flushed when the
// window moved back) are still read there.
TEST(WindowedFile, NewFileReadsWhatItStoredPastTheWindow) {
  char pattern[] = "/tmp/pavola-behind-XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string path = dir + "/NEW.TGA";
  WindowedFile file;
  ASSERT_TRUE(file.open(path.c_str(), OpenMode::create));
  std::vector<uint8_t> a(1000, 'A'), b(100, 'B'), back(1000, 0);
  file.seek(40000);
  ASSERT_TRUE(file.write(a.data(), 1000));
  file.seek(30000);
  ASSERT_TRUE(file.write(b.data(), 100));  // moves the window back
  file.seek(40000);
  EXPECT_TRUE(file.read(back.data(), 1000));
  EXPECT_EQ(a, back);
  file.seek(41000);
  EXPECT_FALSE(file.read(back.data(), 1));  // nothing stored there
  EXPECT_TRUE(file.close());
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

// A span the window does not hold is loaded anew with just its bytes, as
// the file holds them once the window's changes are written back; a span
// the file does not hold whole, or longer than a window, loads nothing.
TEST(WindowedFile, SpansLoadJustTheirBytesAfterTheChangesBefore) {
  if (!WindowedFile::fastPaths) GTEST_SKIP() << "the plain build loads no spans";
  std::vector<uint8_t> contents(3 * WindowedFile::windowSize);
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const std::string path = scratchFile(contents);
  WindowedFile file;
  ASSERT_TRUE(file.open(path.c_str(), OpenMode::readWrite));
  uint8_t* near = file.loadSpan(100, 50);
  ASSERT_NE(near, nullptr);
  EXPECT_EQ(0, std::memcmp(near, contents.data() + 100, 50));
  near[0] = 0xAA;
  file.changedInWindow(100, 1);
  EXPECT_EQ(near + 20, file.loadSpan(120, 10));  // held already
  const int64_t at = WindowedFile::windowSize + 5;
  const uint8_t* far = file.loadSpan(at, 1000);
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(0, std::memcmp(far, contents.data() + at, 1000));
  EXPECT_EQ(nullptr, file.bytesInWindow(at + 1000, 1));
  EXPECT_EQ(nullptr, file.bytesInWindow(at - 1, 1));
  EXPECT_EQ(0xAA, slurp(path)[100]);
  EXPECT_EQ(nullptr, file.loadSpan(static_cast<int64_t>(contents.size()) - 10, 11));
  EXPECT_EQ(nullptr, file.loadSpan(0, WindowedFile::windowSize + 1));
  EXPECT_EQ(far, file.bytesInWindow(at, 1000));  // still loaded
  EXPECT_TRUE(file.close());
  std::remove(path.c_str());
}

// A span read ahead is taken by the next load of it, after the loaded
// window's changes are written back; one that would overlap the loaded
// window is refused, and one that a write-back falls in is dropped, so
// that no old byte comes back.
TEST(WindowedFile, SpansReadAheadAreTakenUnlessWrittenSince) {
  if (!WindowedFile::fastPaths) GTEST_SKIP() << "the plain build reads nothing ahead";
  std::vector<uint8_t> contents(4 * WindowedFile::windowSize);
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<uint8_t>(i * 5 + i / 253);
  const std::string path = scratchFile(contents);
  WindowedFile file;
  ASSERT_TRUE(file.open(path.c_str(), OpenMode::readWrite));
  const uint32_t span = 1000;
  uint8_t* first = file.loadSpan(0, span);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(file.readAhead(span - 1, span));  // overlaps the window
  ASSERT_TRUE(file.readAhead(span, span));
  first[span - 1] = 0x5A;  // a change in the loaded window, written back at the next load
  file.changedInWindow(span - 1, 1);
  const uint8_t* next = file.loadSpan(span, span);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(0, std::memcmp(next, contents.data() + span, span));
  EXPECT_EQ(0x5A, slurp(path)[span - 1]);
  // Read ahead, then written over by a write-back: loaded from the file.
  ASSERT_TRUE(file.readAhead(4 * span, span));
  file.seek(4 * span + 10);
  const uint8_t mark = 0xC3;
  ASSERT_TRUE(file.write(&mark, 1));  // a window of its own at 4 * span + 10
  const uint8_t* again = file.loadSpan(4 * span, span);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(mark, again[10]);
  EXPECT_TRUE(file.close());
  std::remove(path.c_str());
}

// Appends that fill windows stop at the window whose write-back fails, as
// window-by-window write-backs would: that window stays loaded with its
// bytes, and the position is at its end. A file-size limit (in a child
// process) stands in for a full disk.
TEST(WindowedFile, FailedWriteBackKeepsTheFailingWindow) {
  char pattern[] = "/tmp/pavola-limit-XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string path = dir + "/NEW.TGA";
  const int64_t W = WindowedFile::windowSize;
  EXPECT_EQ(0, failuresUnderSizeLimit(static_cast<rlim_t>(W + 7240), [&] {
    auto byteAt = [](int64_t p) { return static_cast<uint8_t>(p * 7); };
    std::vector<uint8_t> row(65535), back(100);
    int failures = 0;
    // Written from a buffer, then put in place in the window.
    for (int inPlace = 0; inPlace < (WindowedFile::fastPaths ? 2 : 1); ++inPlace) {
      Probe file;
      failures += !file.open(path.c_str(), OpenMode::create);
      for (int64_t p = 0; p < 18; ++p) row[p] = byteAt(p);
      failures += !file.write(row.data(), 18);
      bool written = true;
      for (int64_t at = 18; written && at < 3 * W; at += 65535) {
        for (int64_t i = 0; i < 65535; ++i) row[i] = byteAt(at + i);
        uint8_t* place = inPlace != 0 ? file.appendSpace(65535) : nullptr;
        failures += inPlace != 0 && place == nullptr;
        if (place != nullptr) std::copy(row.begin(), row.end(), place);
        written = place != nullptr ? file.writeAppended(65535) : file.write(row.data(), 65535);
        // The row that runs past 2W is the first whose write fails.
        failures += written != (at + 65535 <= 2 * W);
      }
      failures += written;
      failures += file.currentPosition() != 2 * W;
      file.seek(W + 32240);
      failures += !file.read(back.data(), 100);
      for (int i = 0; i < 100; ++i) failures += back[i] != byteAt(W + 32240 + i);
      failures += file.close();  // the failure is reported again
    }
    return failures;
  }));
  rmdir(dir.c_str());
}

// After a write-back was lost (here past a file-size limit, in a child
// process), a read that needed it fails and no later write is taken, also
// one that lies where the disk would still take it: nothing read since may
// reach the file.
TEST(WindowedFile, NothingIsWrittenAfterALostWriteBack) {
  std::vector<uint8_t> contents(100000);
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<uint8_t>(i * 11);
  std::string path = scratchFile(contents);
  EXPECT_EQ(0, failuresUnderSizeLimit(40000, [&] {
    std::vector<uint8_t> bytes(100, 0);
    int failures = 0;
    Probe file;
    failures += !file.open(path.c_str(), OpenMode::readWrite);
    file.seek(50000);
    failures += !file.write(bytes.data(), 100);  // dirty past the limit
    file.seek(0);
    failures += file.read(bytes.data(), 100);  // its write-back fails
    file.seek(0);
    failures += file.write(bytes.data(), 100);
    failures += file.close();
    return failures;
  }));
  EXPECT_EQ(contents, slurp(path));
  std::remove(path.c_str());
}

// A file modified in place with a row grid writes back whole rows only,
// whatever path changed them (a row read and written, a row overwritten in
// place, rows changed in a span, rows read ahead, a file read backward),
// and the bytes it ends with are those written.
TEST(WindowedFile, RowsOnAGridAreWrittenBackWhole) {
  std::mt19937 random(20261226);
  struct Grid { int64_t first; uint32_t row; };
  // Rows no window is a multiple of, rows longer than the plain window, the
  // longest row, and bytes before the first row longer than a row.
  const Grid GRIDS[] = {{18, 3000}, {18, 33000}, {18 + 255 + 768, 3}, {18, 65535}, {40, 21}};
  for (const Grid& grid : GRIDS) {
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(testing::Message() << grid.first << " " << grid.row << " round " << round);
      const int64_t rows = 3 * WindowedFile::windowSize / grid.row + 5;
      std::vector<uint8_t> contents(grid.first + rows * grid.row);
      for (uint8_t& b : contents) b = static_cast<uint8_t>(random());
      std::string path = scratchFile(contents);
      Probe file;
      ASSERT_TRUE(file.open(path.c_str(), OpenMode::readWrite));
      std::vector<uint8_t> header(18);
      ASSERT_TRUE(file.read(header.data(), 18));  // as a picture's open does
      file.setRowGrid(grid.first, grid.row);
      // Rows in turn as a band's merge visits them, upward or (a picture
      // stored bottom row first) downward, or anywhere.
      const int order = round % 3;
      file.setReadsBackward(order == 1);
      watchedFd = file.descriptor();
      watchedWrites.clear();
      std::vector<uint8_t> row(grid.row);
      for (int step = 0; step < 120; ++step) {
        int64_t r = order == 0 ? step % rows
                    : order == 1 ? rows - 1 - step % rows
                                 : static_cast<int64_t>(random() % rows);
        const int64_t at = grid.first + r * grid.row;
        const uint8_t value = static_cast<uint8_t>(random());
        // 0 the header, 1 the row read and written, 2 overwritten in place,
        // 3 in a span; a band's rows mostly overwritten in turn.
        const int how = order != 2 && step % 8 != 0 ? 2 : static_cast<int>(random() % 4);
        if (how == 0) {
          header.assign(18, value);
          std::copy(header.begin(), header.end(), contents.begin());
          file.seek(0);
          ASSERT_TRUE(file.write(header.data(), 18));
          continue;
        }
        const uint32_t count = std::min<uint32_t>(
            static_cast<uint32_t>(rows - r), 1 + static_cast<uint32_t>(random() % 4));
        uint8_t* span = nullptr;
        if (how == 3 && count * grid.row <= static_cast<uint32_t>(WindowedFile::windowSize)) {
          if (random() % 2 == 0 && at > static_cast<int64_t>(count) * grid.row)
            file.readAhead(at - count * grid.row, count * grid.row);
          span = file.loadSpan(at, count * grid.row);
        }
        if (span != nullptr) {
          std::fill(span, span + count * grid.row, value);
          file.changedInWindow(at, count * grid.row);
          std::fill(contents.begin() + at, contents.begin() + at + count * grid.row, value);
          continue;
        }
        std::fill(row.begin(), row.end(), value);
        file.seek(at);
        uint8_t* place = how == 2 ? file.overwriteSpace(static_cast<uint16_t>(grid.row)) : nullptr;
        if (place != nullptr) {
          std::copy(row.begin(), row.end(), place);
          ASSERT_TRUE(file.writeAppended(static_cast<uint16_t>(grid.row)));
        } else {
          std::vector<uint8_t> before(grid.row);
          ASSERT_TRUE(file.read(before.data(), static_cast<uint16_t>(grid.row)));
          ASSERT_TRUE(std::equal(before.begin(), before.end(), contents.begin() + at));
          file.seek(at);
          ASSERT_TRUE(file.write(row.data(), static_cast<uint16_t>(grid.row)));
        }
        std::copy(row.begin(), row.end(), contents.begin() + at);
      }
      ASSERT_TRUE(file.close());
      watchedFd = -1;
      EXPECT_EQ(contents, slurp(path));
      EXPECT_FALSE(watchedWrites.empty());
      // Nothing before the first row is a row (the header is written alone).
      auto onGrid = [&](int64_t p) {
        return p <= grid.first || (p - grid.first) % grid.row == 0;
      };
      for (const auto& w : watchedWrites) {
        EXPECT_TRUE(onGrid(w.first) && onGrid(w.first + static_cast<int64_t>(w.second)))
            << "a write-back of " << w.second << " bytes at " << w.first;
      }
      std::remove(path.c_str());
    }
  }
}
