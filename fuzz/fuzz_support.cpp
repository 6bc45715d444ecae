/*
 * Turns the ends of a run into exceptions and manages the scratch directory and descriptors around
 * each input. The directory's path sits in one static string, empty until first asked for, which
 * both creation and removal test. A failed check aborts rather than throws, so a target's catch of
 * FatalExit cannot swallow it.
 */
#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmdline/help_screens.h"
#include "cmdline/tga_info_report.h"
#include "base/fatal_error.h"

void fatalError(const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  // Text past 1023 characters is cut off; the result still ends in a NUL.
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  throw FatalExit{message};
}

void setFatalCleanup(void (*)()) {}

void showHelp(const RunSettings&) { throw ReportExit{}; }

void showTgaInfo(const RunSettings&) { throw ReportExit{}; }

namespace {

std::string scratch;

void removeScratch() {
  if (scratch.empty()) return;
  if (DIR* dir = opendir(scratch.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((scratch + "/" + name).c_str());
    }
    closedir(dir);
  }
  rmdir(scratch.c_str());
}

}  // namespace

const std::string& scratchDirectory() {
  if (scratch.empty()) {
    struct stat info;
    std::string base = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
    std::vector<char> pattern(base.begin(), base.end());
    const char suffix[] = "/pavola-fuzz-XXXXXX";
    // sizeof counts the suffix's NUL, which mkdtemp needs to find the end of the pattern it
    // rewrites in place.
    pattern.insert(pattern.end(), suffix, suffix + sizeof suffix);
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch directory");
    scratch = pattern.data();
    // Reached once, since scratch is no longer empty afterwards.
    std::atexit(removeScratch);
  }
  return scratch;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot write a scratch file");
  size_t done = 0;
  // Repeats because write may store fewer bytes than asked; size 0 leaves an empty file.
  while (done < size) {
    ssize_t put = ::write(fd, data + done, size - done);
    if (put <= 0) fail("cannot write a scratch file");
    done += static_cast<size_t>(put);
  }
  ::close(fd);
}

uint32_t openDescriptors() {
  uint32_t open = 0;
  for (int fd = 0; fd < 32; ++fd)
    if (fcntl(fd, F_GETFD) != -1) open |= uint32_t{1} << fd;
  return open;
}

void closeDescriptorsSince(uint32_t before) {
  // With 0x07 before and 0x2F now, 0x28 remains: descriptors 3 and 5 are closed.
  uint32_t opened = openDescriptors() & ~before;
  for (int fd = 0; fd < 32; ++fd)
    if (opened & (uint32_t{1} << fd)) ::close(fd);
}

void fail(const char* what) {
  std::fprintf(stderr, "\npavola fuzz check failed: %s\n", what);
  std::abort();
}
