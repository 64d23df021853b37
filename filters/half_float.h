// IEEE 754 half-precision values (binary16) to and from single precision: the resizer's half-float
// pixels, OpenEXR's HALF channels and the system media reader's half-float frames.
#pragma once

#include <bit>
#include <cstdint>

// IEEE 754 binary16 to binary32, exact. A NaN keeps its payload and becomes quiet, as the
// processor's conversion does.
inline float HalfToFloat(uint16_t h) {
  const uint32_t sign = uint32_t(h & 0x8000) << 16;
  const uint32_t exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  if (exponent == 0x1F) return std::bit_cast<float>(sign | 0x7F800000 | (mantissa << 13) | (mantissa ? 0x400000 : 0));
  if (exponent != 0) return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
  if (mantissa == 0) return std::bit_cast<float>(sign);
  // Subnormal: mantissa x 2^-24, normalised so that bit 10 is the implicit one.
  const int shift = std::countl_zero(uint32_t(mantissa)) - 21;
  return std::bit_cast<float>(sign | (uint32_t(113 - shift) << 23) | ((mantissa << shift) & 0x3FF) << 13);
}

// binary32 to binary16, rounded to nearest even; 65520 and more become infinity; a NaN becomes
// 0x7E00 with its sign.
inline uint16_t FloatToHalf(float f) {
  const uint32_t bits = std::bit_cast<uint32_t>(f);
  const uint32_t sign = (bits >> 16) & 0x8000;
  const uint32_t a = bits & 0x7FFFFFFF;
  if (a > 0x7F800000) return uint16_t(sign | 0x7E00);
  if (a >= 0x47800000) return uint16_t(sign | 0x7C00);  // 65536 and up, infinity
  if (a >= 0x38800000) {                                // normal half (or rounds up into infinity)
    const uint32_t rounded = a - 0x38000000 + 0xFFF + ((a >> 13) & 1);
    return uint16_t(sign | (rounded >> 13));
  }
  // Subnormal half or zero: the value in units of 2^-24, rounded to nearest even.
  const uint32_t exponent = a >> 23;
  if (exponent < 102) return uint16_t(sign);  // below 2^-25: rounds to 0
  const uint32_t mantissa = (a & 0x7FFFFF) | 0x800000;
  const uint32_t shift = 126 - exponent;  // 14..24
  const uint32_t q = mantissa >> shift, rest = mantissa & ((1u << shift) - 1), half = 1u << (shift - 1);
  return uint16_t(sign | (q + (rest > half || (rest == half && (q & 1)))));
}
