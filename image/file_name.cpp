/*
 * Builds the names shown to the user and maps typed names onto paths that exist on disk. typedPath
 * only rewrites text, while findExistingPath and findNewPath consult the file system through
 * exists, resolve and matchInDirectory. resolve splits at '/' alone, so a typed name with '\' has
 * to go through typedPath first. Nothing is kept between calls, and a part that finds no match
 * stays as it was given.
 */
#include "image/file_name.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "base/ascii_case.h"

namespace {

// The lengths are compared first, so the loop never reads past the end of b.
bool sameIgnoringCase(const std::string& a, const char* b) {
  size_t n = a.size();
  if (std::strlen(b) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (upperCase(a[i]) != upperCase(b[i])) return false;
  return true;
}

// Where the base name starts: after a drive ("C:") and the last '/' or '\'.
size_t baseStart(const std::string& name) {
  size_t start = name.size() >= 2 && name[1] == ':' ? 2 : 0;
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos && slash + 1 > start) start = slash + 1;
  return start;
}

bool exists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a symbolic link whose target is gone still counts as there.
  return lstat(path.c_str(), &info) == 0;
}

// The entry of `directory` that matches `part` regardless of case, or empty.
std::string matchInDirectory(const std::string& directory, const std::string& part) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return std::string();
  std::string best;
  while (const dirent* entry = readdir(dir)) {
    if (!sameIgnoringCase(part, entry->d_name)) continue;
    // Several spellings may match; take the same one every time.
    if (best.empty() || std::strcmp(entry->d_name, best.c_str()) < 0) best = entry->d_name;
  }
  closedir(dir);
  return best;
}

// Resolves every part of `path` before `last` case-insensitively; the parts
// from `last` on are kept as typed when `keepLast` is set.
std::string resolve(const std::string& path, bool keepLast) {
  std::vector<std::string> parts;
  size_t from = 0;
  std::string resolved = path.size() > 0 && path[0] == '/' ? "/" : "";
  if (!resolved.empty()) from = 1;
  // The <= keeps a last empty part: "art/" gives "art" and "", so the closing slash survives the
  // rebuild.
  while (from <= path.size()) {
    size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(from, slash - from));
    from = slash + 1;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    bool last = i + 1 == parts.size();
    std::string candidate = resolved + part;
    if (!(last && keepLast) && !part.empty() && part != "." && part != ".." &&
        !exists(candidate)) {
      std::string match = matchInDirectory(resolved, part);
      if (!match.empty()) candidate = resolved + match;
    }
    // The spelling found is carried on: with "art" on disk, "ART/PIC.TGA" next looks for "PIC.TGA"
    // in "art/".
    resolved = last ? candidate : candidate + "/";
  }
  return resolved;
}

}  // namespace

bool hasExtension(const std::string& name) {
  size_t dot = name.find_last_of('.');
  // In "c:\art.old\pic" the last dot is at 6 and the base starts at 11, so the directory's dot
  // does not count.
  return dot != std::string::npos && dot >= baseStart(name);
}

std::string printableName(const std::string& name) {
  std::string shown = name;
  // The cast keeps bytes from 128 up, such as those of UTF-8 letters; a signed char holds them as
  // negative numbers, below 32.
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return shown;
}

std::string completeFileName(const std::string& name) {
  std::string completed = printableName(hasExtension(name) ? name : name + ".TGA");
  for (char& c : completed) c = upperCase(c);
  return completed;
}

std::string typedPath(const std::string& typed, bool addExtension) {
  std::string path = typed;
  for (char& c : path)
    if (c == '\\') c = '/';
  if (addExtension && !hasExtension(path)) {
    bool upper = false, lower = false;
    for (size_t i = baseStart(path); i < path.size(); ++i) {
      upper = upper || (path[i] >= 'A' && path[i] <= 'Z');
      lower = lower || (path[i] >= 'a' && path[i] <= 'z');
    }
    path += upper && !lower ? ".TGA" : ".tga";
  }
  return path;
}

std::string findExistingPath(const std::string& path) {
  if (path.empty() || exists(path)) return path;
  std::string resolved = resolve(path, false);
  // Parts without a match are still in the result as typed, so it may name nothing.
  return exists(resolved) ? resolved : path;
}

std::string findNewPath(const std::string& path) {
  if (path.empty() || exists(path)) return path;
  return resolve(path, true);
}
