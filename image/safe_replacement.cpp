#include "image/safe_replacement.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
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

mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// ".NAME.pavola-<tail>" beside `target`; its name must fit where the
// target's just does.
std::string temporaryName(const std::string& target, const char* tail) {
  size_t slash = target.find_last_of('/');
  std::string directory = slash == std::string::npos ? "." : target.substr(0, slash);
  std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1);
  return directory + "/." + base.substr(0, MAX_TEMPORARY_BASE) + ".pavola-" + tail;
}

// Runs the call with the ending signals blocked, so that no signal comes
// between a file's change of name and the handlers' knowing it.
template <class Call>
int withEndingSignalsBlocked(Call call) {
  watchEndingSignals();
  sigset_t ending, before;
  sigemptyset(&ending);
  addEndingSignals(&ending);
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  int result = call();
  int saved = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = saved;
  return result;
}

// A temporary beside `target`, with the target's mode and owner when it is
// there; -1 with errno set when none can be made.
int makeTemporary(const std::string& target, bool present, const struct stat& info,
                  std::string& temporary) {
  std::string pattern = temporaryName(target, "XXXXXX");
  int fd = withEndingSignalsBlocked([&pattern] {
    int made = mkostemp(pattern.data(), O_CLOEXEC);
    if (made >= 0) removeOnEndingSignal(pattern.c_str());
    return made;
  });
  if (fd < 0) return -1;
  mode_t mode = present ? (info.st_mode & 07777) : (0666 & ~currentUmask());
  if (present) (void)!fchown(fd, info.st_uid, info.st_gid);
  fchmod(fd, mode);
  temporary = pattern;
  return fd;
}

// The claim a first merge holds until open() takes it.
struct Claim {
  int fd = -1;
  std::string temporary;  // ".NAME.pavola-_merge", locked through fd
  std::string target;
};
Claim claim;

// A temporary discard() emptied for the next open() of its target.
struct Kept {
  int fd = -1;
  std::string temporary;
  std::string target;
};
Kept kept;

void (*beforeWritingInPlace)() = nullptr;

// The tail of the claimed temporary's name: mkostemp never makes a '_'.
constexpr char CLAIM_TAIL[] = "_merge";

bool isThere(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Whether `path` still names the file open at `fd`.
bool stillNamed(int fd, const std::string& path) {
  struct stat open, named;
  return fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// The lock on a file no other run knows yet: false where the file system
// takes no record locks (or refuses this one), since the claim is then
// worth nothing.
bool lockUnknown(int fd) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  for (;;) {
    if (fcntl(fd, F_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Renames `from` to `to` (over a file there only when `over`) and names
// `to` for the signal handlers in the same step.
bool renameNamed(const std::string& from, const std::string& to, bool over) {
  return withEndingSignalsBlocked([&] {
    int renamed = over ? rename(from.c_str(), to.c_str())
                       : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                                   RENAME_NOREPLACE);
    if (renamed == 0) removeOnEndingSignal(to.c_str());
    return renamed;
  }) == 0;
}

// Removes a file this run made and names no more.
void removeOwn(int fd, const std::string& path) {
  unlink(path.c_str());
  removeOnEndingSignal(nullptr);
  ::close(fd);
}

// Under the lock of the file `claimed` names: the picture may have been
// made meanwhile by a run that takes no claim (a plain new picture, /R),
// and the claim is then of no use.
FirstMerge keepClaim(int fd, const std::string& claimed, const std::string& target) {
  if (isThere(target)) {
    removeOwn(fd, claimed);
    return FirstMerge::merge;
  }
  claim.fd = fd;
  claim.temporary = claimed;
  claim.target = target;
  return FirstMerge::make;
}

// Waits for the claim another run holds (or a killed run left) at
// `claimed`. Under its lock: once it is renamed into place or removed,
// the picture is looked for again (`again`); while it is still named so,
// its run ended without finishing, and `own` takes its place.
FirstMerge waitForClaim(int own, const std::string& mine, const std::string& claimed,
                        const std::string& target, const std::function<void()>& whileWaiting,
                        bool& again) {
  again = false;
  int theirs = openExisting(claimed.c_str(), O_RDWR);
  if (theirs < 0) {
    again = errno == ENOENT;
    if (!again) removeOwn(own, mine);
    return FirstMerge::asNew;
  }
  if (!lockExclusively(theirs, whileWaiting)) {
    ::close(theirs);
    removeOwn(own, mine);
    return FirstMerge::asNew;
  }
  if (!stillNamed(theirs, claimed)) {
    ::close(theirs);
    if (isThere(target)) {
      removeOwn(own, mine);
      return FirstMerge::merge;
    }
    again = true;
    return FirstMerge::asNew;
  }
  if (isThere(target)) {
    unlink(claimed.c_str());
    ::close(theirs);
    removeOwn(own, mine);
    return FirstMerge::merge;
  }
  // A leftover: replaced while its lock is held, so that the runs that
  // wait for it look again and find ours.
  bool taken = renameNamed(mine, claimed, true);
  ::close(theirs);
  if (!taken) {
    removeOwn(own, mine);
    return FirstMerge::asNew;
  }
  return keepClaim(own, claimed, target);
}

}  // namespace

// A run makes its own temporary and locks it before it gives it the
// claim's name: a run that finds that name finds it locked until the
// picture is in place, and one killed leaves at most one temporary.
FirstMerge claimFirstMerge(const char* path, const std::function<void()>& whileWaiting) {
  dropFirstMergeClaim();
  const std::string target = followLinks(path);
  const std::string claimed = temporaryName(target, CLAIM_TAIL);
  if (isThere(target)) return FirstMerge::merge;
  struct stat none{};
  std::string mine;
  int own = makeTemporary(target, false, none, mine);
  if (own < 0) return FirstMerge::asNew;
  if (!lockUnknown(own)) {
    removeOwn(own, mine);
    return FirstMerge::asNew;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (renameNamed(mine, claimed, false)) return keepClaim(own, claimed, target);
    // No exclusive rename here: as any new picture.
    if (errno != EEXIST) break;
    bool again;
    FirstMerge found = waitForClaim(own, mine, claimed, target, whileWaiting, again);
    if (!again) return found;
  }
  removeOwn(own, mine);
  return FirstMerge::asNew;
}

void dropFirstMergeClaim() {
  if (claim.fd < 0) return;
  removeOwn(claim.fd, claim.temporary);
  claim = Claim();
}

void setBeforeWritingInPlace(void (*hook)()) { beforeWritingInPlace = hook; }

void dropKeptTemporary() {
  if (kept.fd < 0) return;
  removeOwn(kept.fd, kept.temporary);
  kept = Kept();
}

int SafeReplacement::open(const char* path) {
  appeared = inPlace = regularTarget = false;
  // Follow a symbolic link, also one to a file not made yet: the file it
  // names is replaced or made, the link stays.
  targetPath = followLinks(path);
  temporaryPath.clear();
  claimed = claim.fd >= 0 && claim.target == targetPath;
  if (claimed) {
    int fd = claim.fd;
    temporaryPath = claim.temporary;
    claim = Claim();
    return fd;
  }
  dropFirstMergeClaim();
  if (kept.fd >= 0 && kept.target == targetPath) {
    int fd = kept.fd;
    temporaryPath = kept.temporary;
    kept = Kept();
    return fd;
  }
  dropKeptTemporary();
  struct stat target;
  bool present = stat(targetPath.c_str(), &target) == 0;
  if (!present || S_ISREG(target.st_mode)) {
    int fd = makeTemporary(targetPath, present, target, temporaryPath);
    if (fd >= 0) return fd;
    if (errno != EACCES && errno != EPERM && errno != EROFS) return -1;
  }
  if (beforeWritingInPlace != nullptr) beforeWritingInPlace();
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
  if (locked >= 0 && !lockExclusively(locked, waitNotice)) {
    ::close(locked);
    return false;
  }
  bool renamed = rename(from, to) == 0;
  if (locked >= 0) ::close(locked);
  return renamed;
}

// Another run may have made the target since this one began: without
// leave to replace, the file found there is kept. `directory` is the
// target's directory (-1 when it could not be opened).
bool SafeReplacement::moveIntoPlace(bool replace, int directory) {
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
    if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS)
      return renameUnderDirectoryLock(from, to, directory);
  }
  appeared = errno == EEXIST;
  return false;
}

// Neither exclusive step is there (some FUSE and network file systems):
// runs that make pictures in the directory take its lock in turn, and the
// target is looked for under it, so that of two runs making one picture
// the second finds the first's.
bool SafeReplacement::renameUnderDirectoryLock(const char* from, const char* to,
                                               int directory) {
  if (directory >= 0) {
    while (flock(directory, LOCK_EX) != 0) {
      if (errno != EINTR) break;  // a directory that takes no lock: as it is
    }
  }
  struct stat found;
  bool renamed = false;
  if (lstat(to, &found) == 0) {
    appeared = true;
    errno = EEXIST;
  } else {
    renamed = rename(from, to) == 0;
  }
  if (directory >= 0) flock(directory, LOCK_UN);
  return renamed;
}

// Exit 0 means on disk: the file's bytes are synced before its name is
// put in place, and the directory that holds the name after.
bool SafeReplacement::finish(int fd, bool stored, bool replace, int64_t length,
                             bool reservedPast) {
  // Only a completed run cuts the old picture's tail, or gives back what
  // was reserved past the new one's end.
  if (stored && (overwritesOldBytes() || (reservedPast && isTemporary())) &&
      ftruncate(fd, static_cast<off_t>(length)) != 0)
    stored = false;
  if (stored && !syncFile(fd)) stored = false;
  if (!claimed && ::close(fd) != 0) stored = false;
  if (isTemporary()) {
    // The directory is opened first: one that cannot be synced keeps the
    // earlier picture.
    int directory = stored ? openDirectoryOf(targetPath) : -1;
    if (stored && directory < 0 && errno != EACCES && errno != EPERM) stored = false;
    bool placed = stored && moveIntoPlace(replace, directory);
    if (!placed) unlink(temporaryPath.c_str());
    if (placed && directory >= 0 && !syncFile(directory)) placed = false;
    if (directory >= 0) ::close(directory);
    stored = placed;
  }
  // Only now may the runs that wait for the claim go on.
  if (claimed && ::close(fd) != 0) stored = false;
  forget();
  return stored;
}

void SafeReplacement::discard(int fd, bool keepTemporary) {
  // Still named for the signal handlers while it is kept.
  if (keepTemporary && isTemporary() && !claimed && ftruncate(fd, 0) == 0) {
    dropKeptTemporary();
    kept = {fd, temporaryPath, targetPath};
    temporaryPath.clear();
    inPlace = regularTarget = false;
    return;
  }
  if (isTemporary()) unlink(temporaryPath.c_str());
  ::close(fd);
  forget();
}

void SafeReplacement::forget() {
  if (isTemporary()) removeOnEndingSignal(nullptr);
  temporaryPath.clear();
  inPlace = regularTarget = claimed = false;
}
