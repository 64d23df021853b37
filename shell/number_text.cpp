/*
 * Turns sizes, ratios and durations into display text and does the fraction arithmetic behind
 * frame rates. The formatters write into the caller's buffer, and the size ratio builds on the
 * thousands formatter by appending to its output. Both ratio helpers rest on one Euclidean
 * divisor, and the 32-bit fit adds continued fractions for values that do not reduce far enough.
 * There is no shared state, so calls may come in any order.
 */
#include "shell/number_text.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "shell/switches.h"

// A comma goes before a digit when the number of digits left is a multiple of three: 1234567 gets
// one with six left and one with three left. The longest value takes 27 bytes with its terminator.
char* NumFormatThousands(char* out, uint64_t value) {
  char digits[32];
  int n = std::snprintf(digits, sizeof digits, "%" PRIu64, value);
  char* p = out;
  // The test for i > 0 keeps 100000, which starts with six digits left, from beginning with a
  // comma.
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) *p++ = ',';
    *p++ = digits[i];
  }
  *p = 0;
  return out;
}

void NumFormatSizeRatio(char* out, uint64_t outputSize, uint64_t inputSize) {
  NumFormatThousands(out, outputSize);
  size_t length = std::strlen(out);
  // Returning here also keeps the divisions below away from a zero divisor.
  if (outputSize == 0) {
    std::snprintf(out + length, size_t(NUM_TEXT_SIZE) - length, " bytes");
    return;
  }
  // The tenths as (input times 10 / output) modulo 10, without letting input times 10 wrap.
  uint64_t whole = inputSize / outputSize;
  // 12345 over 1000 leaves 345, and 3450 / 1000 gives the 3 of 12.3.
  uint64_t tenths = (inputSize % outputSize) * 10 / outputSize;
  std::snprintf(out + length, size_t(NUM_TEXT_SIZE) - length, " bytes (%" PRIu64 ".%01" PRIu64 " to 1)", whole, tenths);
}

char* NumFormatDuration(char* out, uint32_t ms) {
  auto plural = [](uint32_t n) { return n == 1 ? "" : "s"; };
  if (ms < 1000) {
    std::snprintf(out, NUM_TEXT_SIZE, "%u millisecond%s", ms, plural(ms));
  } else if (ms < 60000) {
    std::snprintf(out, NUM_TEXT_SIZE, "%u second%s", ms / 1000, plural(ms / 1000));
  } else if (ms < 3600000) {
    uint32_t minutes = ms / 60000, seconds = ms % 60000 / 1000;
    std::snprintf(out, NUM_TEXT_SIZE, "%u minute%s %u second%s", minutes, plural(minutes), seconds, plural(seconds));
  } else {
    uint32_t hours = ms / 3600000, minutes = ms % 3600000 / 60000;
    std::snprintf(out, NUM_TEXT_SIZE, "%u hour%s %u minute%s", hours, plural(hours), minutes, plural(minutes));
  }
  return out;
}

// Twelve bytes hold the longest value, -2147483648, with its terminator. snprintf's count leaves
// the terminator out, so the sum points at it.
char* NumAppendDecimal(char* out, int32_t value) { return out + std::snprintf(out, 12, "%" PRId32, value); }

uint32_t NumGcd32(uint32_t a, uint32_t b) { return uint32_t(NumGcd64(a, b)); }

// Euclid's algorithm; when a is smaller than b, the first pass just swaps them. Two zeros give 0,
// so callers that divide by the result must exclude that.
uint64_t NumGcd64(uint64_t a, uint64_t b) {
  while (b) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

void NumRatioReduce32(uint32_t* numerator, uint32_t* denominator) {
  // A lone zero would otherwise turn 0/10 into 0/1, and two zeros would divide by zero.
  if (*numerator == 0 || *denominator == 0) return;
  uint32_t divisor = NumGcd32(*numerator, *denominator);
  *numerator /= divisor;
  *denominator /= divisor;
}

void NumRatioFit32(uint32_t* outNumerator, uint32_t* outDenominator, uint64_t n, uint64_t d) {
  *outNumerator = *outDenominator = 1;
  if (n == d || n == 0 || d == 0) return;
  uint64_t divisor = NumGcd64(n, d);
  n /= divisor;
  d /= divisor;
  if (n <= UINT32_MAX && d <= UINT32_MAX) {
    *outNumerator = uint32_t(n);
    *outDenominator = uint32_t(d);
    return;
  }
  if (n / d >= 65535) {
    *outNumerator = 65535;
    return;
  }
  if (d / n >= 65535) {
    *outDenominator = 65535;
    return;
  }
  // Convergents h/k of the continued fraction of n/d; the terms stay within 32 bits, so the
  // products below fit in 128 bits.
  using Wide = unsigned __int128;
  auto fits = [](Wide h, Wide k) { return h <= UINT32_MAX && k <= UINT32_MAX; };
  // Starts from the formal convergents 1/0 and 0/1. For pi the quotients 3, 7, 15 give 3/1, 22/7,
  // 333/106. The 65535 limits above ensure that a fraction without zero terms is reached before
  // anything overflows.
  uint64_t h = 1, previousH = 0, k = 0, previousK = 1;
  for (uint64_t a = n, b = d; b;) {
    uint64_t g = a / b, remainder = a % b;
    Wide nextH = Wide(g) * h + previousH, nextK = Wide(g) * k + previousK;
    if (!fits(nextH, nextK)) {
      // The largest semiconvergent that still fits, when one lies above g / 2.
      uint64_t low = g / 2 + 1, high = g - 1, best = 0;
      // Both terms grow with m, so a binary search finds the largest that fits. With g of 1 or 2
      // the interval is empty and the last convergent stays.
      while (low <= high) {
        uint64_t m = low + (high - low) / 2;
        if (fits(Wide(m) * h + previousH, Wide(m) * k + previousK)) {
          best = m;
          low = m + 1;
        } else {
          high = m - 1;
        }
      }
      if (best) {
        h = best * h + previousH;
        k = best * k + previousK;
      }
      break;
    }
    previousH = h;
    previousK = k;
    h = uint64_t(nextH);
    k = uint64_t(nextK);
    a = b;
    b = remainder;
  }
  *outNumerator = uint32_t(h);
  *outDenominator = uint32_t(k);
}

bool NumTextEquals(const char* text, int32_t value) {
  int32_t numerator;
  uint32_t denominator;
  const char* end = NumParseRational(text, &numerator, &denominator);
  if (end == text) return false;
  for (; *end; ++end)
    if (*end != ' ' && *end != '\t') return false;
  // Cross-multiplying avoids a rounding division: 5/2 against 2 compares 4 with 5. The product of
  // a 32-bit value and denominator fits in 64 bits.
  return denominator != 0 && int64_t(value) * denominator == numerator;
}
