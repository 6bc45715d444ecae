// Definition files: plain text files of switch tokens, one option a token.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cmdline/run_settings.h"
#include "base/fatal_error.h"
#include "base/note.h"
#include "base/ascii_case.h"
#include "image/file_name.h"
#include "image/file_transfer.h"

namespace {

constexpr uint8_t END_OF_FILE = 26;  // Ctrl-Z ends a file before its physical end

// Reads the file a block at a time and hands it out byte by byte. A block
// that holds a NUL byte is no text (a picture named by mistake, a device):
// it ends the run before any of its bytes is used.
class ByteReader {
 public:
  ByteReader(int fd, const char* name) : fd_(fd), name_(name) {}
  uint8_t next() {
    if (at_ == end_) {
      ssize_t got;
      do got = ::read(fd_, buffer_, sizeof buffer_);
      while (got < 0 && errno == EINTR);
      if (got < 0) fail("Can not read argument file %s", std::strerror(errno));
      if (got == 0) return END_OF_FILE;
      if (std::memchr(buffer_, 0, static_cast<size_t>(got)) != nullptr)
        fail("Argument file %s is not a text file", nullptr);
      at_ = 0;
      end_ = static_cast<size_t>(got);
    }
    return buffer_[at_++];
  }

 private:
  [[noreturn]] void fail(const char* message, const char* reason) {
    ::close(fd_);
    if (reason != nullptr) printNote("%s: %s", name_, reason);
    fatalError(message, name_);
  }

  int fd_;
  const char* name_;
  uint8_t buffer_[4096];
  size_t at_ = 0;
  size_t end_ = 0;
};

}  // namespace

void RunSettings::readDefinitionFile(const char* name, const char* typedName) {
  std::string path = findExistingPath(typedPath(typedName, false));
  int fd = openExisting(path.c_str(), O_RDONLY);
  struct stat info;
  if (fd >= 0 && (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) fatalError("Can not open argument file %s", name);

  // The token as applied (upper case) and as typed, both NUL-padded so that
  // a one-character token still has an empty value after it.
  char token[NAME_SIZE + 2];
  char typed[NAME_SIZE + 2];
  std::memset(token, 0, sizeof token);
  std::memset(typed, 0, sizeof typed);
  size_t length = 0;
  ByteReader reader(fd, name);
  for (;;) {
    uint8_t byte = reader.next();
    if (static_cast<int8_t>(byte) <= 32) {
      if (isSwitchChar(token[0])) {
        typedValue = typed + 2;
        applyOption(static_cast<uint8_t>(token[0]), static_cast<uint8_t>(token[1]), token + 2);
        typedValue = nullptr;
      }
      std::memset(token, 0, length + 1);
      std::memset(typed, 0, length + 1);
      length = 0;
      if (byte == END_OF_FILE) break;
      continue;
    }
    if (length == NAME_SIZE - 1) {
      ::close(fd);
      fatalError("Token too long in argument file %s", name);
    }
    typed[length] = static_cast<char>(byte);
    token[length++] = upperCase(static_cast<char>(byte));
  }
  if (::close(fd) != 0) fatalError("Can not close file %s", name);
}
