// Letter case as names, switches and values fold it: ASCII a to z only,
// whatever the locale, so that every byte above 127 stays as it is.
#ifndef PAVOLA_BASE_ASCII_CASE_H_
#define PAVOLA_BASE_ASCII_CASE_H_

#include <string>

inline char upperCase(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string upperCase(std::string text) {
  for (char& c : text) c = upperCase(c);
  return text;
}

#endif  // PAVOLA_BASE_ASCII_CASE_H_
