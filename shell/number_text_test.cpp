/*
 * Checks the number texts and fraction helpers against fixed tables, with inputs chosen at the
 * limits where a digit, unit or term changes. The formatters share a buffer of NUM_TEXT_SIZE
 * within a test, and the largest 64-bit and 32-bit values show that the longest results fit. The
 * fraction cases cover exact reduction, both 65535 limits and the approximations between them.
 */
#include "shell/number_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// 999 and 1000 lie on either side of the first comma, and 100000 would show a stray leading one.
// In the ratios, 2 over 3 gives 0.6 because 20 / 3 is cut to 6.
TEST(NumberText, ThousandsAndSizeRatios) {
  struct Case {
    uint64_t value;
    const char* text;
  } thousands[] = {{0, "0"},           {999, "999"},       {1000, "1,000"},
                   {1234567, "1,234,567"}, {100000, "100,000"}, {UINT64_MAX, "18,446,744,073,709,551,615"}};
  char text[NUM_TEXT_SIZE];
  for (const Case& c : thousands) EXPECT_STREQ(NumFormatThousands(text, c.value), c.text) << c.value;

  struct Ratio {
    uint64_t output, input;
    const char* text;
  } ratios[] = {
      {1000, 12345, "1,000 bytes (12.3 to 1)"},
      {1000, 12399, "1,000 bytes (12.3 to 1)"},  // truncated, not rounded
      {3, 2, "3 bytes (0.6 to 1)"},
      {1, UINT64_MAX, "1 bytes (18446744073709551615.0 to 1)"},
      {0, 100, "0 bytes"},
  };
  for (const Ratio& r : ratios) {
    NumFormatSizeRatio(text, r.output, r.input);
    EXPECT_STREQ(text, r.text) << r.output << " " << r.input;
  }
}

// Pairs such as 59999 and 60000 sit on both sides of a change of unit. UINT32_MAX is 1193 hours, 2
// minutes and 47 seconds; the seconds are dropped because at most two units are shown.
TEST(NumberText, Durations) {
  struct Case {
    uint32_t ms;
    const char* text;
  } cases[] = {
      {0, "0 milliseconds"},         {1, "1 millisecond"},           {999, "999 milliseconds"},
      {1000, "1 second"},            {59999, "59 seconds"},          {60000, "1 minute 0 seconds"},
      {61500, "1 minute 1 second"},  {3599999, "59 minutes 59 seconds"}, {3600000, "1 hour 0 minutes"},
      {7260000, "2 hours 1 minute"}, {UINT32_MAX, "1193 hours 2 minutes"},
  };
  char text[NUM_TEXT_SIZE];
  for (const Case& c : cases) EXPECT_STREQ(NumFormatDuration(text, c.ms), c.text) << c.ms;
}

// Appends after existing text: two characters plus the eleven of INT32_MIN put the terminator at
// index 13.
TEST(NumberText, AppendDecimalReturnsTheEnd) {
  char text[NUM_TEXT_SIZE] = "x=";
  char* end = NumAppendDecimal(text + 2, INT32_MIN);
  EXPECT_STREQ(text, "x=-2147483648");
  EXPECT_EQ(*end, 0);
  EXPECT_EQ(end - text, 13);
}

TEST(NumberText, GcdAndReduce) {
  EXPECT_EQ(NumGcd32(12, 18), 6u);
  EXPECT_EQ(NumGcd32(7, 0), 7u);
  // The divisor itself exceeds 32 bits here, so cutting to 32 bits inside the 64-bit version would
  // show.
  EXPECT_EQ(NumGcd64(uint64_t(1) << 40, uint64_t(3) << 38), uint64_t(1) << 38);
  uint32_t n = 60000, d = 2002;
  NumRatioReduce32(&n, &d);
  EXPECT_EQ(n, 30000u);
  EXPECT_EQ(d, 1001u);
  // With a zero numerator the denominator must stay 10 and not shrink to 1.
  n = 0, d = 10;
  NumRatioReduce32(&n, &d);
  EXPECT_EQ(d, 10u);
}

// The shifts by 40 exceed the limits in both directions and give 65535/1 and 1/65535. Zero terms
// and equal terms give 1/1, so callers receive a usable fraction.
TEST(NumberText, RatioFitsIn32Bits) {
  struct Case {
    uint64_t n, d;
    uint32_t outN, outD;
  } cases[] = {
      {30000, 1001, 30000, 1001},
      {60000, 2002, 30000, 1001},
      {uint64_t(1) << 40, 1, 65535, 1},
      {1, uint64_t(1) << 40, 1, 65535},
      {0, 5, 1, 1},
      {5, 0, 1, 1},
      {7, 7, 1, 1},
      // 30000/1001 scaled by a prime beyond 32 bits: reduces back exactly.
      {30000ull * 4294967311ull, 1001ull * 4294967311ull, 30000, 1001},
      // Pi to 18 digits: the best approximation whose terms fit (as Python's
      // Fraction.limit_denominator finds it), a semiconvergent.
      {3141592653589793238ull, 1000000000000000000ull, 3618458675, 1151791169},
      // Here the next quotient is 2 and only its half would fit: the last convergent stays.
      {(1ull << 40) + 1, 30000000007ull, 2690217247, 73402150},
  };
  for (const Case& c : cases) {
    // Zero is not a possible result for either term, so an output left unwritten fails the
    // comparison.
    uint32_t n = 0, d = 0;
    NumRatioFit32(&n, &d, c.n, c.d);
    EXPECT_EQ(n, c.outN) << c.n << "/" << c.d;
    EXPECT_EQ(d, c.outD) << c.n << "/" << c.d;
  }
}

// Equality is by value, so 1;0.5 counts as 2. Blanks and tabs may follow the number, but a newline
// or letter makes the text unequal, and an empty text does not count as 0.
TEST(NumberText, TextEqualsValue) {
  struct Case {
    const char* text;
    int32_t value;
    bool equal;
  } cases[] = {
      {"2", 2, true},    {"2.0", 2, true},  {"4;2", 2, true}, {"2 \t", 2, true}, {"-3", -3, true},
      {"1;0.5", 2, true}, {"2.5", 2, false}, {"2x", 2, false}, {"", 0, false},   {"x2", 2, false},
      {"3", 2, false},   {"2\n", 2, false},
  };
  for (const Case& c : cases) EXPECT_EQ(NumTextEquals(c.text, c.value), c.equal) << c.text;
}

}  // namespace
