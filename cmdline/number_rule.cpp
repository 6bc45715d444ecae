/*
 * Reads the number at the start of a switch value and ignores what follows it; text without a
 * number yields 0 rather than an error.
 */
#include "cmdline/number_rule.h"

#include <cstdlib>
#include <string>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int16_t readInteger16(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  // Arithmetic modulo 2^16 keeps exactly the low bits of the exact value.
  uint16_t value = 0;
  while (isDigit(*text)) value = static_cast<uint16_t>(value * 10u + (*text++ - '0'));
  if (negative) value = static_cast<uint16_t>(0u - value);
  // The bits are taken as signed: 40000 comes back as -25536, and 65537 as 1.
  return static_cast<int16_t>(value);
}

double readDecimal(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  const char* end = text;
  if (*end == '-' || *end == '+') ++end;
  const char* digits = end;
  while (isDigit(*end)) ++end;
  bool any = end != digits;
  if (*end == '.') {
    ++end;
    while (isDigit(*end)) {
      ++end;
      any = true;
    }
  }
  // A lone sign or point is no number, while ".5" and "5." are.
  if (!any) return 0.0;
  if (*end == 'e' || *end == 'E') {
    const char* exponent = end + 1;
    if (*exponent == '-' || *exponent == '+') ++exponent;
    // An exponent counts only with a digit: "2e1" reads as 20, "2e+" as 2.
    if (isDigit(*exponent)) {
      end = exponent;
      while (isDigit(*end)) ++end;
    }
  }
  // strtod only ever sees the decimal form found above.
  std::string number(text, end);
  return std::strtod(number.c_str(), nullptr);
}
