// SafeReplacement: how a new picture's file takes its target's place. It is
// written as a temporary beside the target and renamed over it at close, so
// that a run that fails leaves any earlier file as it was.
#ifndef PAVOLA_IMAGE_SAFE_REPLACEMENT_H_
#define PAVOLA_IMAGE_SAFE_REPLACEMENT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// How a merge into a picture that is not there goes on (claimFirstMerge).
enum class FirstMerge {
  make,   // this run makes the picture: SafeReplacement::open takes the claim
  merge,  // the picture is there now (another run made it): merge into it in place
  asNew,  // no claim can be taken here: make the picture as any new one
};

// Merges that find no picture at `path` meet at one temporary named after
// it, ".NAME.pavola-_merge": the first run to hold its lock makes the
// picture there, and the others wait for that lock, then merge into the
// picture it put in place. `whileWaiting` is called once the wait has
// lasted a second. A claim of `make` stays with the run until open() of
// the same path takes it, or dropFirstMergeClaim() gives it up.
FirstMerge claimFirstMerge(const char* path, const std::function<void()>& whileWaiting);
// Removes the claimed temporary of a run that ends before it opens it.
void dropFirstMergeClaim();
// Removes the temporary SafeReplacement::discard kept, if any.
void dropKeptTemporary();
// Run, when set, before a new picture that no temporary can be made for is
// opened to be written in place: a run that went ahead on a guess settles
// it there, while the target is untouched (it may throw).
void setBeforeWritingInPlace(void (*hook)());

class SafeReplacement {
 public:
  // The descriptor to write the new file through, -1 on failure: a
  // temporary beside `path` (a symbolic link is followed), or `path` itself
  // where no temporary can be made there (a directory we may not write, a
  // device). Any other failure (a full disk) leaves the target alone. The
  // target itself is not truncated: its old bytes stay until they are
  // overwritten, and finish() cuts it to its new length. A first merge's
  // claim on `path` (claimFirstMerge) is taken as the temporary.
  int open(const char* path);
  // Closes `fd` and, when `stored` (every byte reached the file), puts the
  // new file of `length` bytes in the target's place: a temporary is
  // renamed over a file found there only when `replace`, else
  // targetAppeared() tells that one was kept; a target written in place is
  // cut to `length`. A temporary that does not take the place is removed.
  // True when the file is in place and on disk: its bytes synced before
  // the rename, its directory after. A claimed temporary is moved while
  // its lock is held, so that the runs waiting for it find the picture.
  // `reservedPast`: blocks may be reserved past `length`, which is cut
  // back to.
  bool finish(int fd, bool stored, bool replace, int64_t length, bool reservedPast = false);
  // Closes `fd` and removes a temporary; with `keepTemporary`, empties it
  // instead and keeps it open for the next open() of the same path, so that
  // a run that begins again has no file to remove and make anew (then
  // removed by open() of another path, or dropKeptTemporary()).
  void discard(int fd, bool keepTemporary = false);
  // Whether the bytes go to a temporary (not to the target itself).
  bool isTemporary() const { return !temporaryPath.empty(); }
  // Whether the bytes go to the target itself, since no temporary could be
  // made beside it.
  bool writesInPlace() const { return inPlace; }
  // Whether that target is a regular file, whose old bytes read as the new
  // file's until overwritten.
  bool overwritesOldBytes() const { return inPlace && regularTarget; }
  bool targetAppeared() const { return appeared; }
  // Called when a replacement has waited a second for another program's
  // lock on the target, before it waits on.
  void setWaitNotice(std::function<void()> notice) { waitNotice = std::move(notice); }

 private:
  bool moveIntoPlace(bool replace, int directory);
  bool renameOverLocked(const char* from, const char* to);
  bool renameUnderDirectoryLock(const char* from, const char* to, int directory);
  void forget();

  std::string temporaryPath;  // non-empty while a created file is a temporary
  std::string targetPath;     // what the temporary replaces
  bool appeared = false;
  bool claimed = false;       // the temporary is a first merge's claim, locked
  bool inPlace = false;
  bool regularTarget = false;
  std::function<void()> waitNotice;
};

#endif  // PAVOLA_IMAGE_SAFE_REPLACEMENT_H_
