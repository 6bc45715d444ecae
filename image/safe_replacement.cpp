#include "image/safe_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ending_signals.h"
#include "image/file_transfer.h"

namespace {

// Room left in a 255-byte file name for "." and ".pavola-XXXXXX".
constexpr size_t MAX_TEMPORARY_BASE = 200;

// The path a chain of symbolic links leads to, whether or not the last one
// names a file that exists; `path` itself when it is no link.
std::string followLinks(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info;
    if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
    char target[PATH_MAX];
    ssize_t length = readlink(at.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return at;
    std::string next(target, static_cast<size_t>(length));
    size_t slash = at.find_last_of('/');
    at = next[0] == '/' || slash == std::string::npos ? next : at.substr(0, slash + 1) + next;
  }
  return at;
}

// The temporary being written, for a signal that ends the run before it
// could be removed; `pendingSet` tells when the name is complete.
char pendingTemporary[PATH_MAX + 32];
volatile sig_atomic_t pendingSet = 0;

void removePendingTemporary(int signal) {
  if (pendingSet) unlink(pendingTemporary);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Signals that end a run by default (an interrupt, a closed pipe, a CPU
// limit) remove the temporary first; signals the caller ignores or catches
// stay so.
void watchEndingSignals() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  int signals[MAX_ENDING_SIGNALS];
  const int count = listEndingSignals(signals);
  for (int i = 0; i < count; ++i) {
    const int signal = signals[i];
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction removing;
    std::memset(&removing, 0, sizeof removing);
    removing.sa_handler = removePendingTemporary;
    sigemptyset(&removing.sa_mask);
    sigaction(signal, &removing, nullptr);
  }
}

void setPendingTemporary(const std::string& path) {
  pendingSet = 0;
  if (path.size() >= sizeof pendingTemporary) return;
  std::memcpy(pendingTemporary, path.c_str(), path.size() + 1);
  pendingSet = 1;
}

mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// A temporary beside `target`, with the target's mode and owner when it is
// there; -1 with errno set when none can be made.
int makeTemporary(const std::string& target, bool present, const struct stat& info,
                  std::string& temporary) {
  size_t slash = target.find_last_of('/');
  std::string directory = slash == std::string::npos ? "." : target.substr(0, slash);
  std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1);
  // The temporary's name must fit where the target's just does.
  std::string pattern = directory + "/." + base.substr(0, MAX_TEMPORARY_BASE) + ".pavola-XXXXXX";
  // The temporary is named for the signal handlers before a signal can
  // end the run with it in place.
  watchEndingSignals();
  sigset_t ending, before;
  sigemptyset(&ending);
  addEndingSignals(&ending);
  sigprocmask(SIG_BLOCK, &ending, &before);
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  int saved = errno;
  if (fd >= 0) setPendingTemporary(pattern);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = saved;
  if (fd < 0) return -1;
  mode_t mode = present ? (info.st_mode & 07777) : (0666 & ~currentUmask());
  if (present) (void)!fchown(fd, info.st_uid, info.st_gid);
  fchmod(fd, mode);
  temporary = pattern;
  return fd;
}

}  // namespace

int SafeReplacement::open(const char* path) {
  appeared = inPlace = regularTarget = false;
  // Follow a symbolic link, also one to a file not made yet: the file it
  // names is replaced or made, the link stays.
  targetPath = followLinks(path);
  temporaryPath.clear();
  struct stat target;
  bool present = stat(targetPath.c_str(), &target) == 0;
  if (!present || S_ISREG(target.st_mode)) {
    int fd = makeTemporary(targetPath, present, target, temporaryPath);
    if (fd >= 0) return fd;
    if (errno != EACCES && errno != EPERM && errno != EROFS) return -1;
  }
  int fd = ::open(targetPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  struct stat info;
  inPlace = fd >= 0;
  regularTarget = inPlace && fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  return fd;
}

// A picture being merged in place holds its record lock: it is replaced
// only once the merge has let go, so that the merge is not lost under the
// rename (a merge that waited meanwhile finds the new file, see
// WindowedFile::open). A target we cannot open for writing takes no lock.
bool SafeReplacement::renameOverLocked(const char* from, const char* to) {
  int locked = openExisting(to, O_RDWR);
  if (locked >= 0 && !lockExclusively(locked)) {
    ::close(locked);
    return false;
  }
  bool renamed = rename(from, to) == 0;
  if (locked >= 0) ::close(locked);
  return renamed;
}

// Another run may have made the target since this one began: without
// leave to replace, the file found there is kept.
bool SafeReplacement::moveIntoPlace(bool replace) {
  const char* from = temporaryPath.c_str();
  const char* to = targetPath.c_str();
  if (replace) return renameOverLocked(from, to);
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS) {
    // File systems without the exclusive rename: a hard link is exclusive too.
    if (link(from, to) == 0) {
      unlink(from);
      return true;
    }
    if (errno == EPERM || errno == EOPNOTSUPP) return rename(from, to) == 0;
  }
  appeared = errno == EEXIST;
  return false;
}

bool SafeReplacement::finish(int fd, bool stored, bool replace, int64_t length) {
  // Only a completed run cuts the old picture's tail.
  if (stored && overwritesOldBytes() && ftruncate(fd, static_cast<off_t>(length)) != 0)
    stored = false;
  // A picture that is replaced must not be lost to a crash: the rename may
  // reach the disk only after the bytes it puts in place (new pictures need
  // no such wait; a crash cannot cost them an earlier one).
  struct stat earlier;
  if (stored && isTemporary() && stat(targetPath.c_str(), &earlier) == 0 && fsync(fd) != 0)
    stored = false;
  if (::close(fd) != 0) stored = false;
  if (isTemporary()) {
    if (stored && !moveIntoPlace(replace)) stored = false;
    if (!stored) unlink(temporaryPath.c_str());
  }
  forget();
  return stored;
}

void SafeReplacement::discard(int fd) {
  if (isTemporary()) unlink(temporaryPath.c_str());
  ::close(fd);
  forget();
}

void SafeReplacement::forget() {
  if (isTemporary()) pendingSet = 0;
  temporaryPath.clear();
  inPlace = regularTarget = false;
}
