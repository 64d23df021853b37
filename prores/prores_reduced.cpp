// Reduced-size converters to 2vuy, r408 and y408: the kernel table and the scalar twins of the SSE2
// members. Row r of a macroblock takes block row r mod hb of the top (r < hb) or bottom blocks; 4:2:2
// chroma sample i serves pixels 2i and 2i + 1, 4:4:4 chroma comes from the pixel's quarter, and a 2vuy
// unit from 4:4:4 carries the chroma of its even pixel.
#include "prores/prores_reduced.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "prores/prores_packed.h"

namespace {

template <bool C444, int32_t F, int32_t W, int32_t HB>
void ConvertReducedC(uint8_t* destination, const int16_t* samples, int32_t rowBytes, int32_t rows, const uint8_t* alpha,
                     int32_t alphaRowBytes, int32_t, const void*) {
  constexpr int32_t kBlock = W * HB;
  constexpr int32_t h = W == 8 ? 0 : W == 4 ? 1 : W == 2 ? 2 : 3, v = HB == 8 ? 0 : HB == 4 ? 1 : HB == 2 ? 2 : 3;
  constexpr bool kAlpha = F == kProResReducedR408 || F == kProResReducedY408;
  constexpr bool kR408 = F == kProResReducedR408 || F == kProResReducedR408Opaque;
  for (int32_t r = 0; r < std::min(rows, 2 * HB); ++r) {
    const int32_t half = r / HB, at = (r % HB) * W;
    auto luma = [&](int32_t x) { return int32_t(samples[(2 * half + x / W) * kBlock + at + x % W]); };
    // Chroma of pixel x (4:2:2: of its pair), Cr one block after Cb.
    auto chroma = [&](int32_t x, int32_t cr) {
      if (C444) return int32_t(samples[(4 + 4 * (x / W) + 2 * half + cr) * kBlock + at + x % W]);
      return int32_t(samples[(4 + 2 * half + cr) * kBlock + at + x / 2]);
    };
    uint8_t* out = destination + ptrdiff_t(r) * rowBytes;
    if constexpr (F == kProResReduced2vuy) {
      for (int32_t i = 0; i < W; ++i) {
        const uint8_t unit[4] = {ProResPacked2vuy(chroma(2 * i, 0)), ProResPacked2vuy(luma(2 * i)),
                                 ProResPacked2vuy(chroma(2 * i, 1)), ProResPacked2vuy(luma(2 * i + 1))};
        std::memcpy(out + 4 * i, unit, 4);
      }
    } else {
      const uint8_t* alphaRow = kAlpha ? alpha + ptrdiff_t(r << v) * alphaRowBytes : nullptr;
      for (int32_t x = 0; x < 2 * W; ++x) {
        const uint8_t pixel[4] = {kAlpha ? alphaRow[x << h] : kProResOpaque8,
                                  kR408 ? ProResPackedR408Luma(luma(x)) : ProResPackedFull8(luma(x)),
                                  ProResPackedFull8(chroma(x, 0)), ProResPackedFull8(chroma(x, 1))};
        std::memcpy(out + 4 * x, pixel, 4);
      }
    }
  }
}

template <int32_t M>
constexpr ProResConvertFn Member() {
  constexpr int32_t reduction = M % kProResReductionCount;
  constexpr int32_t w = 8 >> kProResReductions[reduction][0], hb = 8 >> kProResReductions[reduction][1];
  return ConvertReducedC<(M / (kProResReducedFormatCount * kProResReductionCount)) == 1,
                         (M / kProResReductionCount) % kProResReducedFormatCount, w, hb>;
}

template <size_t... M>
constexpr ProResReducedKernels ScalarTable(std::index_sequence<M...>) {
  return {{Member<int32_t(M)>()...}, {Member<int32_t(M)>()...}};
}

constexpr ProResReducedKernels kScalar = ScalarTable(std::make_index_sequence<kProResReducedMemberCount>());

}  // namespace

void ProResReducedKernelsFill(ProResReducedKernels* kernels, uint32_t featureWord) {
  ProResFillMembers(kernels, kScalar.general, kProResReducedSse2, featureWord);
}

const ProResReducedKernels& ProResReducedKernelsOfProcess() { return ProResKernelsOfProcess(ProResReducedKernelsFill); }
