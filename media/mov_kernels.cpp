// Scalar QuickTime row kernels, the reference the processor variants are held equal to, and the
// table filler.
#include "media/mov_kernels.h"

#include <algorithm>

#include "media/mov_kernel_sets.h"
#include "platform/cpu_features.h"

namespace {

inline uint8_t Clamp8(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

// One pixel: Y' = (Y - offset) x gain; each colour rounded and clamped.
inline void YuvPixel(uint8_t* out, int32_t y, int32_t cb, int32_t cr, const MovYuvCoefficients& c) {
  const int32_t yy = (y - c.lumaOffset) * c.lumaGain;
  cb -= c.chromaZero;
  cr -= c.chromaZero;
  // 0x8000 is one half in 16.16, so the shift rounds to nearest: 1.5 is 98304, plus 32768 makes
  // 131072, which shifts to 2.
  out[0] = Clamp8((yy + cb * c.cbToB + 0x8000) >> 16);
  out[1] = Clamp8((yy - cb * c.cbToG - cr * c.crToG + 0x8000) >> 16);
  out[2] = Clamp8((yy + cr * c.crToR + 0x8000) >> 16);
  out[3] = 255;
}

// High byte first, whatever the processor's own order.
inline void Store16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// One 'b64a' pixel of 10-bit YCbCr, computed in 64 bits.
inline void Yuv16Pixel(uint8_t* out, int64_t y, int64_t cb, int64_t cr, const MovYuvCoefficients& c) {
  // A full-scale 65535 in 16.16 is about 4.29 billion, past the range of int32_t.
  const int64_t yy = (y - c.lumaOffset) * c.lumaGain;
  cb -= c.chromaZero;
  cr -= c.chromaZero;
  Store16(out, 65535);
  Store16(out + 2, uint32_t(std::clamp<int64_t>((yy + cr * c.crToR + 0x8000) >> 16, 0, 65535)));
  Store16(out + 4, uint32_t(std::clamp<int64_t>((yy - cb * c.cbToG - cr * c.crToG + 0x8000) >> 16, 0, 65535)));
  Store16(out + 6, uint32_t(std::clamp<int64_t>((yy + cb * c.cbToB + 0x8000) >> 16, 0, 65535)));
}

void Yuv422RowC(uint8_t* bgra, const uint8_t* pairs, uint32_t width, MovPairOrder o, const MovYuvCoefficients& c) {
  for (uint32_t x = 0; x < width; x += 2, pairs += 4, bgra += 8) {
    // The flip turns signed chroma into the offset form that chromaZero is taken from: 0x00
    // becomes 0x80, and 0x80 (-128) becomes 0.
    const int32_t cb = pairs[o.cb] ^ o.chromaFlip, cr = pairs[o.cr] ^ o.chromaFlip;
    YuvPixel(bgra, pairs[o.y0], cb, cr, c);
    if (x + 1 < width) YuvPixel(bgra + 4, pairs[o.y1], cb, cr, c);
  }
}

inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void V210RowC(uint8_t* out, const uint8_t* groups, uint32_t width, const MovYuvCoefficients& c) {
  // Six pixels per 16-byte group, and the last group is read whole even when partly used: 64
  // pixels need 11 groups, or 176 bytes, the last giving 4 pixels.
  for (uint32_t x = 0; x < width; x += 6, groups += 16) {
    const uint32_t w0 = LoadLe32(groups), w1 = LoadLe32(groups + 4), w2 = LoadLe32(groups + 8),
                   w3 = LoadLe32(groups + 12);
    // Three 10-bit values per word, lowest bits first: Cb0 Y0 Cr0, Y1 Cb1 Y2, Cr1 Y3 Cb2, Y4 Cr2
    // Y5. Two neighbouring pixels share chroma, so pixel 3 takes index 3 / 2 = 1.
    const uint32_t y[6] = {w0 >> 10 & 1023, w1 & 1023, w1 >> 20 & 1023, w2 >> 10 & 1023, w3 & 1023, w3 >> 20 & 1023};
    const uint32_t cb[3] = {w0 & 1023, w1 >> 10 & 1023, w2 >> 20 & 1023};
    const uint32_t cr[3] = {w0 >> 20 & 1023, w2 & 1023, w3 >> 10 & 1023};
    for (uint32_t i = 0; i < 6 && x + i < width; ++i) Yuv16Pixel(out + size_t(x + i) * 8, y[i], cb[i / 2], cr[i / 2], c);
  }
}

void B64aToFloatRowC(float* bgra, const uint8_t* p, uint32_t width, const float* table) {
  for (uint32_t x = 0; x < width; ++x, p += 8, bgra += 4) {
    bgra[0] = table[p[6] << 8 | p[7]];
    bgra[1] = table[p[4] << 8 | p[5]];
    bgra[2] = table[p[2] << 8 | p[3]];
    // Alpha is scaled linearly and skips the table; 65535 becomes 1.
    bgra[3] = float(p[0] << 8 | p[1]) * (1.0f / 65535.0f);
  }
}

}  // namespace

const MovKernelTable kMovKernelsC = {Yuv422RowC, V210RowC, B64aToFloatRowC};

MovKernelTable MovKernelsScalar() { return kMovKernelsC; }

MovKernelTable MovKernelsFor(uint32_t word) {
  MovKernelTable t = kMovKernelsC;
  // Lowest level first, so that an AVX2 kernel replaces the SSE2 one when the word has both bits.
  for (const auto& [bits, set] : {std::pair{uint32_t(CPU_SSE2), &kMovKernelsSse2}, std::pair{uint32_t(CPU_AVX2), &kMovKernelsAvx2}}) {
    if (!CpuHasAll(word, bits)) continue;
    CpuUpgradeKernel(t.yuv422Row, set->yuv422Row);
    CpuUpgradeKernel(t.v210Row, set->v210Row);
    CpuUpgradeKernel(t.b64aToFloatRow, set->b64aToFloatRow);
  }
  return t;
}

const MovKernelTable& MovKernels() {
  // Built once, on the first call, so later changes to the feature word don't alter the table. The
  // word is loaded again after detection because the probe may just have filled it.
  static const MovKernelTable table = [] {
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    return MovKernelsFor(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
  }();
  return table;
}
