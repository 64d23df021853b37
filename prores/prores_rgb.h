// RGB output of the ProRes decoder: the factors of the YCbCr-to-RGB arithmetic, the guard that forces
// round-to-nearest for a conversion call, and the converters from 4:4:4 macroblocks to `32`, `BGRA`,
// `b64a`, `R10k`, `r210` and `n302` as a kernel table (scalar twins and SSE2 members).
#pragma once

#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "prores/prores_internal.h"

// The five factors of one output scale N and matrix: R = Cr kRCr + Y kY, G = (Cb kGCb + Y kY) + Cr kGCr,
// B = Cb kBCb + Y kY, with Y the luma above black.
struct ProResRgbFactors {
  float kY, kRCr, kGCr, kGCb, kBCb;
};

// The matrix of a matrix code: 0 BT.709 (code 1), 1 BT.2020 (code 9), 2 BT.601 (any other code).
inline int32_t ProResMatrixIndex(int32_t matrixCode) { return matrixCode == 1 ? 0 : matrixCode == 9 ? 1 : 2; }

// Factors for 13-bit samples at N = 255, 1023, 4095 (the index of an output table) or 65535; any other N
// gives those of 65535.
const ProResRgbFactors& ProResRgbFactorsFor(int32_t n, int32_t matrixCode);

// Forces round-to-nearest (ties to even) on this thread for the guard's lifetime and then puts the
// caller's rounding bits back; no other control bit is touched.
class ProResRoundNearest {
 public:
  ProResRoundNearest() : saved_(_mm_getcsr()) {
    if (saved_ & kRoundingBits) _mm_setcsr(saved_ & ~kRoundingBits);
  }
  ~ProResRoundNearest() {
    if (saved_ & kRoundingBits) _mm_setcsr(saved_);
  }
  ProResRoundNearest(const ProResRoundNearest&) = delete;
  ProResRoundNearest& operator=(const ProResRoundNearest&) = delete;

 private:
  static constexpr uint32_t kRoundingBits = 0x6000;
  uint32_t saved_;
};

// The byte layouts: A R G B and B G R A bytes, A R G B big-endian 16-bit values, and the 10-bit words
// (R10k big-endian R G B in bits 31-2, r210 big-endian in bits 29-0, n302 the R10k word little-endian).
enum ProResRgbLayout : int32_t { kProResArgb8, kProResBgra8, kProResArgb16, kProResR10k, kProResR210, kProResN302 };

inline constexpr int32_t kProResRgbScale[] = {255, 255, 65535, 1023, 1023, 1023};

// One pixel of components 0..N with its alpha (ignored by the 10-bit layouts) at `out`.
inline void ProResStoreRgbPixel(ProResRgbLayout layout, uint8_t* out, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  uint32_t word;
  switch (layout) {
    case kProResArgb8: word = a | r << 8 | g << 16 | b << 24; break;
    case kProResBgra8: word = b | g << 8 | r << 16 | a << 24; break;
    case kProResArgb16: {
      const uint8_t bytes[8] = {uint8_t(a >> 8), uint8_t(a), uint8_t(r >> 8), uint8_t(r),
                                uint8_t(g >> 8), uint8_t(g), uint8_t(b >> 8), uint8_t(b)};
      std::memcpy(out, bytes, 8);
      return;
    }
    case kProResR210: word = __builtin_bswap32(r << 20 | g << 10 | b); break;
    case kProResR10k: word = __builtin_bswap32(r << 22 | g << 12 | b << 2); break;
    default: word = r << 22 | g << 12 | b << 2; break;
  }
  std::memcpy(out, &word, 4);
}

// The alpha of pixel x of an alpha row (8-bit samples, 16-bit for b64a), or the opaque value without one.
inline uint32_t ProResRgbAlpha(ProResRgbLayout layout, const uint8_t* alphaRow, int32_t x) {
  if (layout == kProResArgb16) {
    uint16_t a = 65535;
    if (alphaRow) std::memcpy(&a, alphaRow + 2 * x, 2);
    return a;
  }
  return alphaRow ? alphaRow[x] : 255;
}

// The members of the family from 4:4:4 macroblocks, by format and alpha rule.
enum ProResRgbMember : int32_t {
  kProResRgb32,
  kProResRgb32Opaque,
  kProResRgbBgra,
  kProResRgbBgraOpaque,
  kProResRgbB64a,
  kProResRgbB64aOpaque,
  kProResRgbR10k,
  kProResRgbR210,
  kProResRgbN302,
  kProResRgbMemberCount
};

// The member for a requested code and alpha rule; -1 for a code outside the family.
int32_t ProResRgbMemberFor(uint32_t pixelFormat, bool alpha);

// General members take any destination and row bytes; aligned members need both at multiples of 16.
// Both write the same bytes. The scalar twins use plain stores, the SSE2 members non-temporal ones
// (byte stores while an output table is in use).
struct ProResRgbKernels {
  ProResConvertFn general[kProResRgbMemberCount];
  ProResConvertFn aligned[kProResRgbMemberCount];
};

void ProResRgbKernelsFill(ProResRgbKernels* kernels, uint32_t featureWord);
// The process's table, filled once from the CPU feature word.
const ProResRgbKernels& ProResRgbKernelsOfProcess();
