// SafeReplacement: how a new picture's file takes its target's place. It is
// written as a temporary beside the target and renamed over it at close, so
// that a run that fails leaves any earlier file as it was.
#ifndef PAVOLA_IMAGE_SAFE_REPLACEMENT_H_
#define PAVOLA_IMAGE_SAFE_REPLACEMENT_H_

#include <string>

class SafeReplacement {
 public:
  // The descriptor to write the new file through, -1 on failure: a
  // temporary beside `path` (a symbolic link is followed), or `path` itself
  // where no temporary can be made there (a directory we may not write, a
  // device). Any other failure (a full disk) leaves the target alone.
  int open(const char* path);
  // Closes `fd` and, when `stored` (every byte reached the file), puts the
  // temporary in the target's place: over a file found there only when
  // `replace`, else targetAppeared() tells that one was kept. A temporary
  // that does not take the place is removed. True when the file is in place.
  bool finish(int fd, bool stored, bool replace);
  // Closes `fd` and removes a temporary.
  void discard(int fd);
  // Whether the bytes go to a temporary (not to the target itself).
  bool isTemporary() const { return !temporaryPath.empty(); }
  bool targetAppeared() const { return appeared; }

 private:
  bool moveIntoPlace(bool replace);
  void forget();

  std::string temporaryPath;  // non-empty while a created file is a temporary
  std::string targetPath;     // what the temporary replaces
  bool appeared = false;
};

#endif  // PAVOLA_IMAGE_SAFE_REPLACEMENT_H_
