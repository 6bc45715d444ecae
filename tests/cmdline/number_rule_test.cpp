/*
 * Pins how option text becomes numbers: each row pairs a text with the exact result expected,
 * covering leading blanks, signs, trailing junk and overflow.
 */
#include "cmdline/number_rule.h"

#include <gtest/gtest.h>

TEST(ReadInteger16, KeepsTheLowBitsOfTheExactValue) {
  struct Case { const char* text; int16_t value; };
  // 70000 - 65536 leaves 4464. The twenty nines are one less than a multiple of 65536, so they
  // give -1.
  const Case CASES[] = {
      {"", 0},           {"abc", 0},          {"12", 12},         {"12abc", 12},
      {" \t 7", 7},      {"+5", 5},           {"-5", -5},         {"--5", 0},
      {"- 5", 0},        {"\n5", 0},          {"32767", 32767},   {"32768", -32768},
      {"65535", -1},     {"65536", 0},        {"70000", 4464},    {"-32769", 32767},
      {"-65536", 0},     {"99999999999999999999", -1},
      {"0005", 5},
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(t.value, readInteger16(t.text));
  }
}

TEST(ReadInteger8, ColourBytesWrap) {
  EXPECT_EQ(44, readInteger8("300"));
  // The byte is unsigned, so -1 comes back as 255.
  EXPECT_EQ(255, readInteger8("-1"));
  EXPECT_EQ(0, readInteger8("256"));
}

TEST(ReadDecimal, DecimalFormsOnly) {
  struct Case { const char* text; double value; };
  const Case CASES[] = {
      {"0.3", 0.3},   {"1", 1.0},      {".5", 0.5},       {"5.", 5.0},
      {"-0.1", -0.1}, {"+2.5", 2.5},   {" \t\n1.5x", 1.5}, {"1e2", 100.0},
      {"1E-1", 0.1},  {"1e", 1.0},     {"1e+", 1.0},      {"e5", 0.0},
      {"", 0.0},      {".", 0.0},      {"-", 0.0},        {"INF", 0.0},
      {"inf", 0.0},   {"NAN", 0.0},    {"0x10", 0.0},     {"0X1P3", 0.0},
      {"1,5", 1.0},
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(t.text);
    // Compared without tolerance: 0.3 must give the same double as the literal, not a neighbour.
    EXPECT_EQ(t.value, readDecimal(t.text));
  }
}
