// Row kernels of the TIFF reader: undoing horizontal differencing of 8-bit samples, and the sample
// order changes between the file's RGB and RGBA pixels, the descriptor's blue, green, red rows and the
// caller's blue, green, red, alpha rows. Every processor variant equals the scalar kernels byte for
// byte (testing/tiff_kernels_check.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

struct ImgTiffKernels {
  // Undoes differencing in place: row[i] += row[i - samples] (modulo 256) for i from `samples` up to
  // `bytes`, lowest first. Entries 1 to 4 by samples per pixel.
  void (*undoDifference[5])(uint8_t* row, size_t bytes);
  // Sample order changes between rows that do not overlap.
  // RGB to blue, green, red.
  void (*rgbToBgr)(uint8_t* out, const uint8_t* in, size_t pixels);
  // RGBA to blue, green, red, the alpha samples to `alpha` (dropped when it is null).
  void (*rgbaToBgr)(uint8_t* out, uint8_t* alpha, const uint8_t* in, size_t pixels);
  // Blue, green, red to blue, green, red, alpha, alpha from `alpha` or 255 where it is null.
  void (*bgrToBgra)(uint8_t* out, const uint8_t* in, const uint8_t* alpha, size_t pixels);
};

void ImgTiffKernelsScalar(ImgTiffKernels* k);
// Replace the entries that have a variant for that level (only call when the processor has it).
void ImgTiffKernelsSse2(ImgTiffKernels* k);
void ImgTiffKernelsSsse3(ImgTiffKernels* k);
// The table for a feature word (CPU_SSE2, CPU_SSSE3 bits), and the one for this processor, filled once.
void ImgTiffKernelsFill(ImgTiffKernels* k, uint32_t featureWord);
const ImgTiffKernels& ImgTiffKernelsForCpu();
