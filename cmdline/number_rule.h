// How numbers are read from switch values: leading blanks and tabs, an
// optional sign, decimal digits; no digits read as 0. Integers keep the low
// bits of the exact value; floats accept decimal forms only.
#ifndef PAVOLA_CMDLINE_NUMBER_RULE_H_
#define PAVOLA_CMDLINE_NUMBER_RULE_H_

#include <cstdint>

// The low 16 bits of the number at the start of text, as a signed value.
int16_t readInteger16(const char* text);

// The low 8 bits of the same number (colour bytes).
inline uint8_t readInteger8(const char* text) {
  return static_cast<uint8_t>(readInteger16(text));
}

// The decimal number at the start of text (after white space): sign,
// digits, point, digits, exponent. Anything else ("INF", "NAN", hex) reads
// as no number, 0.0. Correctly rounded.
double readDecimal(const char* text);

#endif  // PAVOLA_CMDLINE_NUMBER_RULE_H_
