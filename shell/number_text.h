// Numbers as the tools show them (sizes with thousands separators, compression ratios, durations)
// and the fraction helpers that reduce frame rates.
#pragma once

#include <cstdint>

// Enough for every text below.
constexpr int32_t NUM_TEXT_SIZE = 96;

// Decimal digits with "," between groups of three: 1234567 is "1,234,567". Returns out.
char* NumFormatThousands(char* out, uint64_t value);
// "1,000 bytes (12.3 to 1)": the output size, then input / output with one truncated decimal. An
// output size of 0 gives the size alone ("0 bytes").
void NumFormatSizeRatio(char* out, uint64_t outputSize, uint64_t inputSize);
// "1 millisecond", "59 seconds", "1 minute 0 seconds", "2 hours 1 minute" (truncated). Returns out.
char* NumFormatDuration(char* out, uint32_t milliseconds);
// Writes the signed decimal and returns the position of its terminator.
char* NumAppendDecimal(char* out, int32_t value);

// Greatest common divisor; (x, 0) gives x.
uint32_t NumGcd32(uint32_t a, uint32_t b);
uint64_t NumGcd64(uint64_t a, uint64_t b);
// Divides both by their greatest common divisor when both are non-zero.
void NumRatioReduce32(uint32_t* numerator, uint32_t* denominator);
// The fraction n/d in 32-bit terms: exact when it reduces that far, else the closest convergent or
// semiconvergent that fits; at least 65535 is 65535/1 and at most 1/65535 is 1/65535; n == d or a
// zero term gives 1/1.
void NumRatioFit32(uint32_t* outNumerator, uint32_t* outDenominator, uint64_t numerator, uint64_t denominator);
// True when the text is a number in the switch parser's rational form (followed by nothing but
// blanks and tabs) equal to value: "4;2", "2.0" and "2" all equal 2.
bool NumTextEquals(const char* text, int32_t value);
