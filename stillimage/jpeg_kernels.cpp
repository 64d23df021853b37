// Scalar kernels of the JPEG codec (the reference every processor variant must equal byte for byte),
// the decoder's colour tables, and the choice of the table for this processor.
//
// The transforms are the integer Loeffler-Ligtenberg-Moschytz factorisation with 13-bit constants.
// Their sums are linear forms of the inputs and are computed modulo 2^32, so that any input has one
// defined result; the value between the two passes is saturated to 16 bits.
#include <algorithm>

#include "platform/cpu_features.h"
#include "stillimage/jpeg_internal.h"

namespace {

// The 1-D inverse transform of eight inputs (stride apart) before its final rounding shift.
inline void Idct1d(const int32_t* in, int stride, uint32_t out[8]) {
  const uint32_t c0 = uint32_t(in[0]), c1 = uint32_t(in[stride]), c2 = uint32_t(in[2 * stride]),
                 c3 = uint32_t(in[3 * stride]), c4 = uint32_t(in[4 * stride]), c5 = uint32_t(in[5 * stride]),
                 c6 = uint32_t(in[6 * stride]), c7 = uint32_t(in[7 * stride]);
  // The even part, with constants scaled by 8192. Sharing the 4433 product saves a multiplication:
  // t3 is c2 * 10703 + c6 * 4433, and t2 is c2 * 4433 - c6 * 10704.
  uint32_t z1 = (c2 + c6) * 4433u;
  const uint32_t t2 = z1 - c6 * 15137u, t3 = z1 + c2 * 6270u;
  const uint32_t t0 = (c0 + c4) * 8192u, t1 = (c0 - c4) * 8192u;
  const uint32_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
  uint32_t s4 = c7, s5 = c5, s6 = c3, s7 = c1;
  // The four sums need the unscaled inputs, so they must be taken before s4 to s7 are multiplied
  // in place.
  z1 = s4 + s7;
  uint32_t z2 = s5 + s6, z3 = s4 + s6, z4 = s5 + s7;
  const uint32_t z5 = (z3 + z4) * 9633u;
  s4 *= 2446u, s5 *= 16819u, s6 *= 25172u, s7 *= 12299u;
  z1 *= uint32_t(-7373), z2 *= uint32_t(-20995);
  z3 = z3 * uint32_t(-16069) + z5, z4 = z4 * uint32_t(-3196) + z5;
  const uint32_t o4 = s4 + z1 + z3, o5 = s5 + z2 + z4, o6 = s6 + z2 + z3, o7 = s7 + z1 + z4;
  // Outputs k and 7 - k share an even term and differ only in the sign of the odd term.
  out[0] = t10 + o7, out[7] = t10 - o7, out[1] = t11 + o6, out[6] = t11 - o6;
  out[2] = t12 + o5, out[5] = t12 - o5, out[3] = t13 + o4, out[4] = t13 - o4;
}

// Adds in unsigned arithmetic, then shifts as signed so that negative values keep their sign. With
// round at half of 2^bits, ties go upwards: for 11 bits, -1024 gives 0 and -1025 gives -1.
inline int32_t Shift(uint32_t v, uint32_t round, int bits) { return int32_t(v + round) >> bits; }

// A row output of the inverse transform as a sample: the value modulo 1,024 through the range table.
inline uint8_t IdctSample(uint32_t v) {
  // The 18 bits are 13 of the constants, 2 kept by the first pass and 3 for the division by 8.
  // Adding 512 and taking off 384 adds the level shift of 128, so 0 gives 128. Values outside -512
  // to 511 wrap before the clamp: 600 becomes 88 - 384 and ends as 0, not 255.
  const int32_t m = ((Shift(v, 131072, 18) + 512) & 1023) - 384;
  return static_cast<uint8_t>(std::clamp(m, 0, 255));
}

void Idct(const int16_t* coefficients, const uint16_t* quant, uint8_t* out, ptrdiff_t stride) {
  int32_t in[64], ws[64];
  // The product keeps its low 16 bits only: 300 * 255 = 76500 becomes 10964.
  for (int i = 0; i < 64; ++i) in[i] = int16_t(uint16_t(coefficients[i] * quant[i]));
  uint32_t o[8];
  for (int c = 0; c < 8; ++c) {
    Idct1d(in + c, 8, o);
    // Columns go first. Shifting by 11 rather than 13 leaves two fraction bits for the row pass to
    // round away.
    for (int r = 0; r < 8; ++r) ws[r * 8 + c] = std::clamp(Shift(o[r], 1024, 11), -32768, 32767);
  }
  for (int r = 0; r < 8; ++r, out += stride) {
    Idct1d(ws + r * 8, 1, o);
    for (int c = 0; c < 8; ++c) out[c] = IdctSample(o[c]);
  }
}

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

void YcbcrToBgr(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, int32_t count) {
  const ImgJpegColourTables& t = ImgJpegColour();
  for (int32_t i = 0; i < count; ++i, bgr += 3) {
    const int32_t l = y[i];
    bgr[0] = Clamp255(l + t.cbB[cb[i]]);
    // Both green terms are added at 16-bit scale and shifted once, so green is rounded only once.
    bgr[1] = Clamp255(l + ((t.cbG[cb[i]] + t.crG[cr[i]]) >> 16));
    bgr[2] = Clamp255(l + t.crR[cr[i]]);
  }
}

// The 1-D forward transform of eight samples (stride apart): outputs 0 and 4 unscaled (the caller
// rounds them), the others before their rounding shift.
inline void Fdct1d(const int32_t* p, int stride, uint32_t out[8]) {
  const uint32_t p0 = uint32_t(p[0]), p1 = uint32_t(p[stride]), p2 = uint32_t(p[2 * stride]),
                 p3 = uint32_t(p[3 * stride]), p4 = uint32_t(p[4 * stride]), p5 = uint32_t(p[5 * stride]),
                 p6 = uint32_t(p[6 * stride]), p7 = uint32_t(p[7 * stride]);
  // The sums of mirrored samples feed the even outputs, their differences the odd ones.
  const uint32_t t0 = p0 + p7, t1 = p1 + p6, t2 = p2 + p5, t3 = p3 + p4;
  const uint32_t t4 = p3 - p4, t5 = p2 - p5, t6 = p1 - p6, t7 = p0 - p7;
  const uint32_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
  out[0] = t10 + t11;
  out[4] = t10 - t11;
  const uint32_t z1 = (t12 + t13) * 4433u;
  out[2] = z1 + t13 * 6270u;
  out[6] = z1 - t12 * 15137u;
  const uint32_t y1 = t4 + t7, y2 = t5 + t6, y3 = t4 + t6, y4 = t5 + t7;
  const uint32_t z5 = (y3 + y4) * 9633u;
  const uint32_t m1 = y1 * uint32_t(-7373), m2 = y2 * uint32_t(-20995);
  const uint32_t m3 = y3 * uint32_t(-16069) + z5, m4 = y4 * uint32_t(-3196) + z5;
  out[7] = t4 * 2446u + m1 + m3;
  out[5] = t5 * 16819u + m2 + m4;
  out[3] = t6 * 25172u + m2 + m3;
  out[1] = t7 * 12299u + m1 + m4;
}

inline int16_t Sat16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

void FdctQuantize(const uint8_t* samples, ptrdiff_t stride, const uint16_t* divisors, int16_t* out) {
  int32_t in[64], ws[64];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) in[r * 8 + c] = samples[r * stride + c] - 128;
  uint32_t o[8];
  for (int r = 0; r < 8; ++r) {
    Fdct1d(in + r * 8, 1, o);
    int32_t* w = ws + r * 8;
    // Multiplying by 4 gives outputs 0 and 4 the same two fraction bits that the shift by 11
    // leaves in the others.
    w[0] = Sat16(int32_t(o[0] * 4u)), w[4] = Sat16(int32_t(o[4] * 4u));
    for (int k : {1, 2, 3, 5, 6, 7}) w[k] = Sat16(Shift(o[k], 1024, 11));
  }
  for (int c = 0; c < 8; ++c) {
    Fdct1d(ws + c, 8, o);
    for (int r = 0; r < 8; ++r) {
      // Removes those two bits, and the 13 of the constants where present. The result is still 8
      // times the true coefficient (a block of 255s gives 8128 for 1016), so the divisors must
      // include that factor.
      const int32_t v = Sat16(r == 0 || r == 4 ? Shift(o[r], 2, 2) : Shift(o[r], 16384, 15));
      const int32_t d = divisors[r * 8 + c];
      // Rounds the magnitude and restores the sign afterwards, so ties go away from zero: -24 by
      // 16 gives -2. A divisor must not be zero.
      const int32_t q = (std::abs(v) + d / 2) / d;
      out[r * 8 + c] = static_cast<int16_t>(v < 0 ? -q : q);
    }
  }
}

void BgrToYcbcr(const uint8_t* bgr, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t count) {
  for (int32_t i = 0; i < count; ++i, bgr += 3) {
    const int32_t b = bgr[0], g = bgr[1], r = bgr[2];
    // The weights add up to 65536, so white stays 255 and no clamp is needed.
    y[i] = static_cast<uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
    // The weights cancel for greys. The constant is 128 * 65536 + 32767; one more would take pure
    // blue to 256, which wraps to 0.
    cb[i] = static_cast<uint8_t>((32768 * b - 11059 * r - 21709 * g + 8421375) >> 16);
    cr[i] = static_cast<uint8_t>((32768 * r - 27439 * g - 5329 * b + 8421375) >> 16);
  }
}

}  // namespace

// Gives the value all 64 samples take when only the first coefficient is nonzero. It repeats both
// passes of Idct with their rounding and must change with them: 10 * 16 = 160 gives w = 640, then
// 20 + 128 = 148.
uint8_t ImgJpegIdctFlat(int16_t coefficient, uint16_t quant) {
  const int32_t in = int16_t(uint16_t(coefficient * quant));
  const int32_t w = std::clamp(Shift(uint32_t(in) * 8192u, 1024, 11), -32768, 32767);
  return IdctSample(uint32_t(w) * 8192u);
}

const ImgJpegColourTables& ImgJpegColour() {
  static const ImgJpegColourTables tables = [] {
    ImgJpegColourTables t;
    for (int32_t i = 0; i < 256; ++i) {
      const int32_t x = i - 128;
      t.crR[i] = (91881 * x + 32768) >> 16;
      t.cbB[i] = (116130 * x + 32768) >> 16;
      // Only this table carries the rounding half for green; adding it to cbG as well would round
      // twice.
      t.crG[i] = 32768 - 46802 * x;
      t.cbG[i] = -22554 * x;
    }
    return t;
  }();
  return tables;
}

// The members are filled by position, so this order must match their declaration.
void ImgJpegKernelsScalar(ImgJpegKernels* k) { *k = {Idct, YcbcrToBgr, FdctQuantize, BgrToYcbcr}; }

void ImgJpegKernelsFill(ImgJpegKernels* k, uint32_t featureWord) {
  // The scalar set goes in first, so an entry no later call replaces is still usable; AVX2 comes
  // last and wins over SSE2.
  ImgJpegKernelsScalar(k);
  if (featureWord & CPU_SSE2) ImgJpegKernelsSse2(k);
  if (featureWord & CPU_AVX2) ImgJpegKernelsAvx2(k);
}

const ImgJpegKernels& ImgJpegKernelsForCpu() {
  // Built once, on the first call, and then shared by all threads.
  static const ImgJpegKernels table = [] {
    ImgJpegKernels k;
    ImgJpegKernelsFill(&k, (__builtin_cpu_supports("sse2") ? CPU_SSE2 : 0u) |
                               (__builtin_cpu_supports("avx2") ? CPU_AVX2 : 0u));
    return k;
  }();
  return table;
}
