// Any command line with one definition file: the bytes up to the first NUL
// are the file DEF.TXT, each further NUL-separated piece is one argument.
// The whole argument pass runs, fatal errors and reports included (they
// throw here instead of ending the run).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "cmdline/run_settings.h"
#include "color/color_key_table.h"
#include "fuzz/fuzz_support.h"
#include "base/ascii_case.h"

namespace {

constexpr size_t MAX_ARGUMENTS = 64;

int startDirectory = -1;

// Names that would make a definition file of a device or a process's
// files (endless or blocking reads) are left out; names are matched
// regardless of case.
bool reachesDevices(const std::string& argument) {
  std::string upper = argument;
  for (char& c : upper) c = upperCase(c);
  return upper.find("DEV") != std::string::npos || upper.find("PROC") != std::string::npos ||
         upper.find("..") != std::string::npos;
}

void checkSettings(const RunSettings& s) {
  if (std::memchr(s.inputName, '\0', NAME_SIZE) == nullptr ||
      std::memchr(s.outputName, '\0', NAME_SIZE) == nullptr ||
      std::memchr(s.inputPath, '\0', NAME_SIZE) == nullptr ||
      std::memchr(s.outputPath, '\0', NAME_SIZE) == nullptr)
    fail("a name is not terminated inside its field");
  if (std::strlen(s.inputName) != std::strlen(s.inputPath) ||
      std::strlen(s.outputName) != std::strlen(s.outputPath))
    fail("a name and its typed spelling differ in length");
  const int16_t positions[] = {s.inX, s.inY, s.outX, s.outY};
  for (int16_t p : positions)
    if (p < -1) fail("a position below 0 passed the argument pass");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The run's messages would drown libFuzzer's own (which go to stderr).
  if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("cannot silence stdout");
  // Names are found from the working directory, which each input enters
  // and leaves: libFuzzer's own paths may be relative to where it started.
  startDirectory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (startDirectory < 0) fail("cannot open the start directory");
  scratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const char* end = bytes + size;
  const char* cut = static_cast<const char*>(std::memchr(bytes, '\0', size));
  const char* definitionEnd = cut != nullptr ? cut : end;
  std::vector<std::string> arguments{"PAVOLA"};
  for (const char* at = definitionEnd; at < end;) {
    ++at;  // past the NUL
    const char* next = static_cast<const char*>(std::memchr(at, '\0', end - at));
    if (next == nullptr) next = end;
    arguments.emplace_back(at, next);
    if (arguments.size() > MAX_ARGUMENTS || reachesDevices(arguments.back())) return -1;
    at = next;
  }
  if (chdir(scratchDirectory().c_str()) != 0) fail("cannot enter the scratch directory");
  writeFile("DEF.TXT", data, definitionEnd - bytes);

  // parseArguments upper-cases the texts in place, as main's argv.
  std::vector<std::vector<char>> texts;
  std::vector<char*> argv;
  for (const std::string& a : arguments) texts.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
  for (std::vector<char>& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);

  const uint32_t descriptors = openDescriptors();
  infoRequested = 0;
  colorKeys.release();
  colorKeys.setGlobalTransparency(0.0);
  try {
    settings.parseArguments(static_cast<int>(texts.size()), argv.data());
    checkSettings(settings);
  } catch (const FatalExit& e) {
    if (e.message.empty()) fail("a fatal error without a message");
  } catch (const ReportExit&) {
  }
  closeDescriptorsSince(descriptors);
  if (fchdir(startDirectory) != 0) fail("cannot return to the start directory");
  return 0;
}
