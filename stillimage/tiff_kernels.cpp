// Scalar row kernels of the TIFF reader (the reference every processor variant must equal), and the
// choice of the table for this processor.
#include "stillimage/tiff_kernels.h"

#include "platform/cpu_features.h"

namespace {

template <size_t samples>
void UndoDifference(uint8_t* row, size_t bytes) {
  // Works upward from the left, so row[i - samples] is already restored when it is added: with one
  // sample, 10, 5, 250 becomes 10, 15, 9. Any other order would add differences instead of
  // samples.
  for (size_t i = samples; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - samples]);
}

void RgbToBgr(uint8_t* out, const uint8_t* in, size_t pixels) {
  for (size_t x = 0; x < pixels; ++x, in += 3, out += 3) {
    // Saved before out[0] is written, which would destroy it if both pointers were equal.
    uint8_t r = in[0];
    out[0] = in[2], out[1] = in[1], out[2] = r;
  }
}

void RgbaToBgr(uint8_t* out, uint8_t* alpha, const uint8_t* in, size_t pixels) {
  for (size_t x = 0; x < pixels; ++x, in += 4, out += 3) {
    out[0] = in[2], out[1] = in[1], out[2] = in[0];
    if (alpha) alpha[x] = in[3];
  }
}

void BgrToBgra(uint8_t* out, const uint8_t* in, const uint8_t* alpha, size_t pixels) {
  for (size_t x = 0; x < pixels; ++x, in += 3, out += 4) {
    out[0] = in[0], out[1] = in[1], out[2] = in[2];
    out[3] = alpha ? alpha[x] : 255;
  }
}

}  // namespace

void ImgTiffKernelsScalar(ImgTiffKernels* k) {
  // No kernel exists for zero samples; the slot lets callers index by samples per pixel directly.
  k->undoDifference[0] = nullptr;
  k->undoDifference[1] = UndoDifference<1>;
  k->undoDifference[2] = UndoDifference<2>;
  k->undoDifference[3] = UndoDifference<3>;
  k->undoDifference[4] = UndoDifference<4>;
  k->rgbToBgr = RgbToBgr;
  k->rgbaToBgr = RgbaToBgr;
  k->bgrToBgra = BgrToBgra;
}

void ImgTiffKernelsFill(ImgTiffKernels* k, uint32_t featureWord) {
  // Scalar first, so no entry stays unset whatever the processor; the later calls overwrite, SSSE3
  // last so that its variants win.
  ImgTiffKernelsScalar(k);
  if (featureWord & CPU_SSE2) ImgTiffKernelsSse2(k);
  if (CpuHasAll(featureWord, CPU_SSE2 | CPU_SSSE3)) ImgTiffKernelsSsse3(k);
}

const ImgTiffKernels& ImgTiffKernelsForCpu() {
  // A function-local static is initialised once, even when several threads arrive together.
  static const ImgTiffKernels table = [] {
    ImgTiffKernels k;
    ImgTiffKernelsFill(&k, (__builtin_cpu_supports("sse2") ? CPU_SSE2 : 0u) |
                               (__builtin_cpu_supports("ssse3") ? CPU_SSSE3 : 0u));
    return k;
  }();
  return table;
}
