// Full-resolution converters from 4:2:2 macroblocks to the packed formats: the kernel table and the
// scalar twins of the SSE2 members. Each row takes block row r mod 8 of the top (rows 0-7) or bottom
// (rows 8-15) blocks; y416 and r4fl give each odd pixel the mean of the mapped chroma on either side
// within the macroblock, pixel 15 that of pixel 14.
#include "prores/prores_422.h"

#include <cstring>

#include "prores/prores_422_sets.h"
#include "prores/prores_packed.h"

namespace {

enum Format { kV216, kW216, kV408, kY416, kR4fl };

template <class T>
void Put(uint8_t* at, T value) {
  // The copy goes through memcpy because a row address need not be aligned for T; the value is
  // stored in the machine's own byte order.
  std::memcpy(at, &value, sizeof(T));
}

// Writes 16 pixels in each row whatever the picture's width, so a destination row needs room for a
// whole macroblock: 64 bytes for v216, w216 and v408, 128 for y416, 256 for r4fl. Only the row
// count can be cut short. The unnamed parameters are there to fit ProResConvertFn.
template <Format F, bool Alpha>
void Convert422C(uint8_t* destination, const int16_t* samples, int32_t rowBytes, int32_t rows, const uint8_t* alpha,
                 int32_t alphaRowBytes, int32_t, const void*) {
  for (int32_t r = 0; r < std::min(rows, 16); ++r) {
    const int32_t half = r >> 3, k = r & 7;
    // Blocks hold 64 samples each: luma 0 and 1 on top, 2 and 3 below, then Cb 4, Cr 5, Cb 6, Cr
    // 7. Row 10 has half 1 and k 2, so left starts at sample 144 and cb at 400.
    const int16_t* left = samples + 2 * half * 64 + k * 8;
    const int16_t* right = left + 64;
    const int16_t* cb = samples + (4 + 2 * half) * 64 + k * 8;
    const int16_t* cr = cb + 64;
    auto luma = [&](int32_t x) { return int32_t(x < 8 ? left[x] : right[x - 8]); };
    uint8_t* out = destination + ptrdiff_t(r) * rowBytes;
    const uint8_t* alphaRow = Alpha ? alpha + ptrdiff_t(r) * alphaRowBytes : nullptr;
    if constexpr (F == kV216 || F == kW216) {
      auto map = F == kV216 ? ProResPackedV216 : ProResPackedW216;
      for (int32_t i = 0; i < 8; ++i) {
        Put(out + 8 * i, map(cb[i]));
        Put(out + 8 * i + 2, map(luma(2 * i)));
        Put(out + 8 * i + 4, map(cr[i]));
        Put(out + 8 * i + 6, map(luma(2 * i + 1)));
      }
    } else if constexpr (F == kV408) {
      // Both pixels of a pair repeat the same chroma sample here; nothing is averaged.
      for (int32_t x = 0; x < 16; ++x) {
        const uint8_t pixel[4] = {ProResPackedV408(cb[x / 2]), ProResPackedV408(luma(x)), ProResPackedV408(cr[x / 2]),
                                  Alpha ? alphaRow[x] : kProResOpaqueV408};
        std::memcpy(out + 4 * x, pixel, 4);
      }
    } else if constexpr (F == kY416) {
      uint16_t mappedCb[8], mappedCr[8];
      for (int32_t i = 0; i < 8; ++i) mappedCb[i] = ProResPackedV216(cb[i]), mappedCr[i] = ProResPackedV216(cr[i]);
      for (int32_t x = 0; x < 16; ++x) {
        // Pixel 3 averages samples 1 and 2. Even pixels and pixel 15 have next equal to i, and (m
        // + m + 1) / 2 gives m back. The sum is formed in int, so two 16-bit values cannot
        // overflow it.
        const int32_t i = x / 2, next = x % 2 && x < 15 ? i + 1 : i;
        uint16_t a = kProResOpaque16;
        if (Alpha) std::memcpy(&a, alphaRow + 2 * x, 2);
        Put(out + 8 * x, a);
        Put(out + 8 * x + 2, ProResPackedV216(luma(x)));
        Put(out + 8 * x + 4, uint16_t((mappedCb[i] + mappedCb[next] + 1) / 2));
        Put(out + 8 * x + 6, uint16_t((mappedCr[i] + mappedCr[next] + 1) / 2));
      }
    } else {
      float mappedCb[8], mappedCr[8];
      for (int32_t i = 0; i < 8; ++i)
        mappedCb[i] = ProResPackedR4flChroma(cb[i]), mappedCr[i] = ProResPackedR4flChroma(cr[i]);
      for (int32_t x = 0; x < 16; ++x) {
        const int32_t i = x / 2;
        const bool odd = x % 2 && x < 15;
        float a = kProResOpaqueFloat;
        if (Alpha) std::memcpy(&a, alphaRow + 4 * x, 4);
        Put(out + 16 * x, a);
        Put(out + 16 * x + 4, ProResPackedR4flLuma(luma(x)));
        Put(out + 16 * x + 8, odd ? (mappedCb[i] + mappedCb[i + 1]) * 0.5f : mappedCb[i]);
        Put(out + 16 * x + 12, odd ? (mappedCr[i] + mappedCr[i + 1]) * 0.5f : mappedCr[i]);
      }
    }
  }
}

// ProRes422Member is the index, so the entries must keep its order. v216 stands twice because the
// plain C stores serve both the requested format and the band.
constexpr ProResConvertFn kScalarMembers[kProRes422MemberCount] = {
    Convert422C<kV216, false>, Convert422C<kV216, false>, Convert422C<kW216, false>,
    Convert422C<kV408, true>,  Convert422C<kV408, false>, Convert422C<kY416, true>,
    Convert422C<kY416, false>, Convert422C<kR4fl, true>,  Convert422C<kR4fl, false>};

}  // namespace

void ProRes422KernelsFill(ProRes422Kernels* kernels, uint32_t featureWord) {
  ProResFillMembers(kernels, kScalarMembers, kProRes422Sse2, featureWord);
}

const ProRes422Kernels& ProRes422KernelsOfProcess() { return ProResKernelsOfProcess(ProRes422KernelsFill); }
