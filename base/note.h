// What the tool says beyond its console output (warnings, the reason for a
// failure): one line each on standard error, after "pavola: ", so that
// standard output keeps its bytes.
#ifndef PAVOLA_BASE_NOTE_H_
#define PAVOLA_BASE_NOTE_H_

#include <cstdarg>
#include <string>

// The text printf would print for `format` and `args`, whole.
std::string formatText(const char* format, va_list args);

// Formats like printf and prints "pavola: <text>\n" on standard error;
// a line break inside the text is printed as a blank.
void printNote(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Keeps the notes printed from here on, until endHeldNotes prints them
// (when `print`) or forgets them.
void holdNotes();
void endHeldNotes(bool print);

#endif  // PAVOLA_BASE_NOTE_H_
