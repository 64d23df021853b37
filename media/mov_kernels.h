// The row kernels of the QuickTime video reader: 8-bit 4:2:2 YCbCr pairs to B, G, R, A, 'v210' rows to
// 16-bit A, R, G, B ('b64a'), and 'b64a' rows to float B, G, R, A through the sRGB table. One table of
// kernels, filled from the scalar ones and upgraded by the CPU feature word.
#pragma once

#include <cstdint>

// YCbCr to RGB in 16.16 fixed point (MovYuvCoefficients).
struct MovYuvCoefficients {
  int32_t lumaOffset, chromaZero;
  int32_t lumaGain, crToR, cbToG, crToG, cbToB;
};

// The byte positions of a 4-byte pair of two pixels: Y0, Cb, Y1, Cr.
struct MovPairOrder {
  uint8_t y0, cb, y1, cr;
  uint8_t chromaFlip;  // 0x80 for signed chroma ('yuv2'), else 0
};

struct MovKernelTable {
  // width pixels of 4:2:2 pairs into B, G, R, A (alpha 255); an odd width writes the last pair's
  // first pixel only.
  void (*yuv422Row)(uint8_t* bgra, const uint8_t* pairs, uint32_t width, MovPairOrder order,
                    const MovYuvCoefficients& c);
  // width pixels of 'v210' groups into 'b64a' (alpha 65535).
  void (*v210Row)(uint8_t* b64a, const uint8_t* groups, uint32_t width, const MovYuvCoefficients& c);
  // width 'b64a' pixels into float B, G, R, A, each colour through the 65536-entry table, alpha / 65535.
  void (*b64aToFloatRow)(float* bgra, const uint8_t* b64a, uint32_t width, const float* table);
};

// The table for the processor (CpuFeatureWord).
const MovKernelTable& MovKernels();
// The scalar kernels and the upgrades by level ("sse2", "avx2"); the check program compares them.
MovKernelTable MovKernelsScalar();
MovKernelTable MovKernelsFor(uint32_t featureWord);
