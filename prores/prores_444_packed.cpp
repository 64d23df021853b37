// Full-resolution converters from 4:4:4 macroblocks to the packed formats: the kernel table and the
// scalar twins of the SSE2 members. Pixel x of row r takes row r mod 8, column x mod 8 of its
// quarter's luma, Cb and Cr blocks.
#include "prores/prores_444_packed.h"

#include <cstring>

#include "prores/prores_packed.h"

namespace {

enum Format { kV216, kW216, kV408, kY416, kR4fl };

// The rows are bytes with no promised alignment, hence memcpy instead of a store through a T
// pointer.
template <class T>
void Put(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof(T));
}

// The template arguments settle format and alpha at compile time. Without Alpha the alpha pointer
// is never read and the opaque constant is written instead. All 16 pixels of a row are written,
// even where the picture ends earlier.
template <Format F, bool Alpha>
void Convert444C(uint8_t* destination, const int16_t* samples, int32_t rowBytes, int32_t rows, const uint8_t* alpha,
                 int32_t alphaRowBytes, int32_t, const void*) {
  for (int32_t r = 0; r < std::min(rows, 16); ++r) {
    const int32_t half = r >> 3, at = (r & 7) * 8;
    auto luma = [&](int32_t x) { return int32_t(samples[(2 * half + x / 8) * 64 + at + x % 8]); };
    // Luma blocks run left to right, then down, but chroma runs down first: Cb 4 and 6 are the
    // left half, 8 and 10 the right, each followed by its Cr. For pixel 9 of row 10, luma is
    // sample 209 (block 3), Cb 657 (block 10) and Cr 721 (block 11).
    auto cb = [&](int32_t x) { return int32_t(samples[(4 + 4 * (x / 8) + 2 * half) * 64 + at + x % 8]); };
    auto cr = [&](int32_t x) { return int32_t(samples[(5 + 4 * (x / 8) + 2 * half) * 64 + at + x % 8]); };
    uint8_t* out = destination + ptrdiff_t(r) * rowBytes;
    const uint8_t* alphaRow = Alpha ? alpha + ptrdiff_t(r) * alphaRowBytes : nullptr;
    for (int32_t x = 0; x < 16; ++x) {
      if constexpr (F == kV216 || F == kW216) {
        auto map = F == kV216 ? ProResPackedV216 : ProResPackedW216;
        // Clearing the low bit gives the pair's even pixel: pixel 4 stores Cb of pixel 4, and
        // pixel 5 stores Cr of pixel 4. The chroma of pixel 5 is dropped, not averaged in.
        const int32_t pair = x & ~1;
        Put(out + 4 * x, map(x % 2 ? cr(pair) : cb(pair)));
        Put(out + 4 * x + 2, map(luma(x)));
      } else if constexpr (F == kV408) {
        const uint8_t pixel[4] = {ProResPackedV408(cb(x)), ProResPackedV408(luma(x)), ProResPackedV408(cr(x)),
                                  Alpha ? alphaRow[x] : kProResOpaqueV408};
        std::memcpy(out + 4 * x, pixel, 4);
      } else if constexpr (F == kY416) {
        uint16_t a = kProResOpaque16;
        if (Alpha) std::memcpy(&a, alphaRow + 2 * x, 2);
        const uint16_t pixel[4] = {a, ProResPackedV216(luma(x)), ProResPackedV216(cb(x)), ProResPackedV216(cr(x))};
        std::memcpy(out + 8 * x, pixel, 8);
      } else {
        float a = kProResOpaqueFloat;
        if (Alpha) std::memcpy(&a, alphaRow + 4 * x, 4);
        const float pixel[4] = {a, ProResPackedR4flLuma(luma(x)), ProResPackedR4flChroma(cb(x)),
                                ProResPackedR4flChroma(cr(x))};
        std::memcpy(out + 16 * x, pixel, 16);
      }
    }
  }
}

// Kept in the order of ProRes444PackedMember, which indexes it.
constexpr ProResConvertFn kScalarMembers[kProRes444PackedMemberCount] = {
    Convert444C<kV216, false>, Convert444C<kW216, false>, Convert444C<kV408, true>, Convert444C<kV408, false>,
    Convert444C<kY416, true>,  Convert444C<kY416, false>, Convert444C<kR4fl, true>, Convert444C<kR4fl, false>};

}  // namespace

void ProRes444PackedKernelsFill(ProRes444PackedKernels* kernels, uint32_t featureWord) {
  ProResFillMembers(kernels, kScalarMembers, kProRes444PackedSse2, featureWord);
}

const ProRes444PackedKernels& ProRes444PackedKernelsOfProcess() { return ProResKernelsOfProcess(ProRes444PackedKernelsFill); }
