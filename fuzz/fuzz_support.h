// What the fuzz targets put in place of the ways a run ends: a fatal error,
// the help screens and the information report throw instead of exiting, so
// that one process can try input after input.
#ifndef PAVOLA_FUZZ_FUZZ_SUPPORT_H_
#define PAVOLA_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Thrown by fatalError; `message` is the text the run would have printed.
struct FatalExit {
  std::string message;
};
// Thrown by showHelp and showTgaInfo.
struct ReportExit {};

// A fresh directory for the target's files, in memory where possible
// (/dev/shm), removed at exit.
const std::string& scratchDirectory();

// Writes `size` bytes to `path`, replacing what was there.
void writeFile(const std::string& path, const uint8_t* data, size_t size);

// The low descriptors open now, as bits; then closes those opened since,
// which a fatal error leaves open (a run would have ended there). libFuzzer's
// own files (a merge's control file) stay open.
uint32_t openDescriptors();
void closeDescriptorsSince(uint32_t before);

// Stops with a message on stderr; libFuzzer saves the input.
[[noreturn]] void fail(const char* what);

#endif  // PAVOLA_FUZZ_FUZZ_SUPPORT_H_
