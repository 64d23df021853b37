// The hot rows of the compressor's input conversion, reached through one table: the scalar twins first,
// replaced by the variants the processor offers. Every variant writes exactly the scalar bytes.
#pragma once

#include <cstdint>

#include "filters/resize_pixel_kernels.h"

// Two picture rows of 8-bit B, G, R, A pixels (R, G, B, A with red first) going into two Y rows, two
// alpha rows and one row of each chroma plane. The two rows may be the same row.
struct KivoCompRowPair {
  const uint8_t* pixels[2];
  uint8_t* y[2];
  uint8_t* alpha[2];  // both null without an alpha plane
  uint8_t* cr;
  uint8_t* cb;
  uint32_t pairs;  // column pairs: 2 x pairs pixels of each row, pairs chroma samples
};

// Limited range: Y = ((132120 G + 25690 B + 67371 R + 0x1FFFF) >> 18) + 16 per pixel; per 2 x 2 block of
// sums Cr = (115080 R - 18612 B - 96468 G + 0x807FFFF) >> 20 and Cb = (115080 B - 38797 R - 76283 G +
// 0x807FFFF) >> 20. Full range: Y = (29884 B + 78381 R + 153879 G + 0x20000) >> 18; Cr from s = 131072 R
// - 109757 G - 21315 B and Cb from s = 131072 B - 44233 R - 86839 G as min(255, (s - (s < 0) +
// 0x8080000) >> 20).
using KivoCompRowsKernel = void (*)(const KivoCompRowPair* rows);
// Float B, G, R, A pixels to 8-bit ones: colour through KivoSrgb8Table, alpha a as 0 when not above 0,
// 255 from 1 up, else a x 255 + 0.5 truncated. NaN gives 0, infinities the ends.
using KivoCompFloatRowKernel = void (*)(uint8_t* dst, const float* src, uint32_t pixels);

struct KivoCompConvertKernelTable {
  KivoCompRowsKernel rows[2][2];  // [full range][red first]
  KivoCompFloatRowKernel floatToBytes;
};

// The 104 bias-and-scale entries of the table-driven float-to-sRGB8 conversion: the resizer's table.
inline constexpr const uint32_t (&KivoSrgb8Table)[104] = FLOAT_TO_SRGB8_TABLE;

// One colour value: 0 when not above 2^-13 (NaN too), 255 above 0.99999994, else from the entry of
// the value's exponent and top mantissa bits, interpolated by the next 8 bits.
inline uint8_t KivoSrgb8(float v) {
  if (!(v > 0x1p-13f)) return 0;
  if (v > 0.99999994f) return 255;
  uint32_t bits;
  __builtin_memcpy(&bits, &v, 4);
  const uint32_t e = KivoSrgb8Table[(bits - 0x39000000u) >> 20];
  return uint8_t(((e >> 16) * 512 + (e & 0xFFFF) * ((bits >> 12) & 0xFF)) >> 16);
}

inline uint8_t KivoCompFloatAlpha(float a) {
  if (!(a > 0)) return 0;
  if (a >= 1) return 255;
  return uint8_t(a * 255 + 0.5f);
}

void KivoCompConvertKernelTableFill(KivoCompConvertKernelTable* table, uint32_t feature_word);
// The process's table, filled on first use from CpuFeatureWord and never changed.
const KivoCompConvertKernelTable& KivoCompConvertKernels();
