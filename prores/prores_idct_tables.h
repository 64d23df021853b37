// Fixed-point constants of the inverse transforms and the arithmetic that the scalar kernels and
// their vector twins share. Only the transform sources include this header.
#pragma once

#include <cstdint>

// Row weights of an 8-point row, prescaled per row so that the column pass can work with tangents:
// entry [r][k] is 16384 * s_r * w_k, w_0 = 1, w_k = sqrt(2) cos(k pi / 16), with s_r the prescale of
// row r for an 8-row column pass.
inline constexpr int16_t kProResRow8[8][8] = {
    {16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520}, {22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270},
    {21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906}, {19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315},
    {16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520}, {19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315},
    {21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906}, {22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270},
};
// The same for a 4-row column pass (rows 1 and 3 prescaled by sqrt(2) cos(2 pi / 16)).
inline constexpr const int16_t* kProResRow4[4] = {kProResRow8[0], kProResRow8[2], kProResRow8[0], kProResRow8[2]};

// Rounding constants added to the even part of each row before the shift of 14.
inline constexpr int32_t kProResRound8[8] = {8192, 23212, 18081, 13635, 8192, 3637, 4096, 2988};
inline constexpr int32_t kProResRound4[4] = {0, 18081, 8192, 4096};

// Column constants as fractions of 65536.
inline constexpr int16_t kProResT1 = 13036;     // tan(pi/16)
inline constexpr int16_t kProResT2 = 27146;     // tan(2pi/16)
inline constexpr int16_t kProResT3m1 = -21746;  // tan(3pi/16) - 1
inline constexpr int16_t kProResC4m1 = -19195;  // cos(pi/4) - 1

// Single-precision constants of the 256-bit kernel.
inline constexpr float kProResFloatT1 = 0.19891237f;
inline constexpr float kProResFloatT2 = 0.41421357f;
inline constexpr float kProResFloatT3 = 0.66817863f;
inline constexpr float kProResFloatC4 = 0.70710677f;

inline int16_t ProResSat16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
inline int16_t ProResAddS(int16_t a, int16_t b) { return ProResSat16(int32_t(a) + b); }
inline int16_t ProResSubS(int16_t a, int16_t b) { return ProResSat16(int32_t(a) - b); }
inline int16_t ProResMulHi(int16_t a, int16_t b) { return int16_t((int32_t(a) * b) >> 16); }
// (coefficient x entry) >> 1 with the product cut to 16 bits, as 16-bit vector lanes compute it.
inline int16_t ProResDequant16(int16_t c, int16_t q) {
  return int16_t(int16_t(uint16_t(uint32_t(uint16_t(c)) * uint16_t(q))) >> 1);
}
// A 32-bit sum kept modulo 2^32, as 32-bit vector lanes keep it.
inline int32_t ProResWrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// The sums a_k +- b_k of one 8-point row (x dequantised, weights w of its row, rounding constant
// round added to the even part), modulo 2^32: out[k] and out[7 - k] for k = 0..3.
inline void ProResRow8Sums(const int16_t* x, const int16_t* w, int32_t round, int32_t* out) {
  const int64_t e0 = int64_t(w[0]) * x[0] + int64_t(w[0]) * x[4], e1 = int64_t(w[0]) * x[0] - int64_t(w[0]) * x[4];
  const int64_t e2 = int64_t(w[2]) * x[2] + int64_t(w[6]) * x[6], e3 = int64_t(w[6]) * x[2] - int64_t(w[2]) * x[6];
  const int64_t a[4] = {e0 + e2 + round, e1 + e3 + round, e1 - e3 + round, e0 - e2 + round};
  const int64_t b[4] = {
      int64_t(w[1]) * x[1] + int64_t(w[3]) * x[3] + int64_t(w[5]) * x[5] + int64_t(w[7]) * x[7],
      int64_t(w[3]) * x[1] - int64_t(w[7]) * x[3] - int64_t(w[1]) * x[5] - int64_t(w[5]) * x[7],
      int64_t(w[5]) * x[1] - int64_t(w[1]) * x[3] + int64_t(w[7]) * x[5] + int64_t(w[3]) * x[7],
      int64_t(w[7]) * x[1] - int64_t(w[5]) * x[3] + int64_t(w[3]) * x[5] - int64_t(w[1]) * x[7],
  };
  for (int k = 0; k < 4; ++k) {
    out[k] = ProResWrap32(a[k] + b[k]);
    out[7 - k] = ProResWrap32(a[k] - b[k]);
  }
}
