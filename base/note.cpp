/*
 * Formats messages and writes them to standard error or, between holdNotes and endHeldNotes,
 * appends them to one string that is then printed in order or forgotten.
 */
#include "base/note.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {
bool holding = false;
std::string heldNotes;
}  // namespace

std::string formatText(const char* format, va_list args) {
  // Measuring uses up `args`, so the second pass needs its own copy. "row %d" with 7 measures 5
  // and writes 6 bytes, the closing NUL included; a formatting error gives an empty string.
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  return text;
}

void printNote(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  va_end(args);
  // One line each, whatever the text holds.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  if (holding)
    heldNotes += "pavola: " + text + "\n";
  else
    std::fprintf(stderr, "pavola: %s\n", text.c_str());
}

void holdNotes() { holding = true; }

void endHeldNotes(bool print) {
  holding = false;
  if (print) std::fputs(heldNotes.c_str(), stderr);
  heldNotes.clear();
  heldNotes.shrink_to_fit();
}
