// File names: the completed name the messages show, and how a name the user
// typed is found on a case-sensitive file system.
#ifndef PAVOLA_IMAGE_FILE_NAME_H_
#define PAVOLA_IMAGE_FILE_NAME_H_

#include <string>

// The name split into drive, directory, base and extension, ".TGA" given as
// the extension when it has none, and upper-cased: "c:\art.old\pic" gives
// "C:\ART.OLD\PIC.TGA", "pic." stays "PIC.".
std::string completeFileName(const std::string& name);

// The name with each control character (below 32, and 127) shown as '?',
// so that a file's name cannot drive the terminal it is printed on.
std::string printableName(const std::string& name);

// Whether the name has an extension after its directory part.
bool hasExtension(const std::string& name);

// The typed name as a path: '\' becomes '/', and a missing extension is
// added as ".TGA" when the base name has upper-case letters and no
// lower-case ones, else ".tga" (no extension is added when `addExtension`
// is false).
std::string typedPath(const std::string& typed, bool addExtension);

// The path of an existing file for `path`: `path` itself when it exists,
// else each part looked up case-insensitively in its directory (an exact
// spelling wins). Returns `path` unchanged when nothing matches.
std::string findExistingPath(const std::string& path);

// The path to create a new file under: the directories found as above, the
// last part as typed.
std::string findNewPath(const std::string& path);

#endif  // PAVOLA_IMAGE_FILE_NAME_H_
