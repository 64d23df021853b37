// The colour kernels of one processor variant as the filler takes them; a null entry keeps the entry of
// the level below. Only the filler and the variant files include this header.
#pragma once

#include "host/media/yuv_kernels.h"

// Luma of one B, G, R, X pixel as every level makes it.
inline uint8_t HostLumaPixel(const uint8_t* bgrx, const HostRgbToYuv* k) {
  const int32_t y = (k->yB * bgrx[0] + k->yG * bgrx[1] + k->yR * bgrx[2] + (16 << 14) + (1 << 13)) >> 14;
  return uint8_t(y < 0 ? 0 : y > 255 ? 255 : y);
}

// Chroma pair p of a row pair as every level makes it: the 1, 2, 1 weighted sums of the pixels left, at
// and right of column 2p (the edge pixel repeated) in both rows. The variants use both at the row ends.
inline void HostChromaPair(const uint8_t* row0, const uint8_t* row1, uint32_t width, uint32_t p, uint8_t* cb,
                           uint8_t* cr, const HostRgbToYuv* k) {
  const uint32_t x = 2 * p, left = x ? x - 1 : 0, right = x + 1 < width ? x + 1 : x;
  int32_t s[3];
  for (int c = 0; c < 3; ++c)
    s[c] = row0[4 * left + c] + 2 * row0[4 * x + c] + row0[4 * right + c] + row1[4 * left + c] + 2 * row1[4 * x + c] +
           row1[4 * right + c];
  const int32_t b = (k->cbB * s[0] + k->cbG * s[1] + k->cbR * s[2] + (128 << 16) + (1 << 15)) >> 16;
  const int32_t r = (k->crB * s[0] + k->crG * s[1] + k->crR * s[2] + (128 << 16) + (1 << 15)) >> 16;
  cb[p] = uint8_t(b < 0 ? 0 : b > 255 ? 255 : b);
  cr[p] = uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

extern const HostYuvKernelTable kHostYuvKernelsC;
extern const HostYuvKernelTable kHostYuvKernelsSse2;
extern const HostYuvKernelTable kHostYuvKernelsAvx2;
