// Scalar conversion rows, the reference every variant matches, and the filler.
#include "kivo/encode/kivo_comp_convert_kernels.h"

#include <algorithm>

#include "kivo/encode/kivo_comp_convert_sets.h"
#include "platform/cpu_features.h"

namespace {

template <bool kFull>
inline uint8_t LumaOf(uint32_t r, uint32_t g, uint32_t b) {
  // The weights sum to 2^18, so white gives 255 without a clamp. In limited range white gives 219
  // + 16 = 235 and black 16.
  if (kFull) return uint8_t((29884 * b + 78381 * r + 153879 * g + 0x20000) >> 18);
  return uint8_t(((132120 * g + 25690 * b + 67371 * r + 0x1FFFF) >> 18) + 16);
}

// Full-range chroma of a sum s: negative sums round down one more, the shift is unsigned.
inline uint8_t FullChroma(int32_t s) {
  // Grey has s = 0 and gives 128. The largest s, 131072 * 1020, would give 256, hence the min; the
  // smallest gives 0 only through the extra step down. The biased sum is never negative, so the
  // unsigned shift holds.
  if (s < 0) s -= 1;
  return uint8_t(std::min<uint32_t>(255, (uint32_t(s) + 0x8080000u) >> 20));
}

template <bool kFull>
inline void ChromaOf(int32_t r, int32_t g, int32_t b, uint8_t* cr, uint8_t* cb) {
  // Takes sums of four pixels, 0 to 1020, so the shift by 20 also divides by 4. Limited results
  // stay within 16 to 240 and need no clamp.
  if (kFull) {
    *cr = FullChroma(131072 * r - 109757 * g - 21315 * b);
    *cb = FullChroma(131072 * b - 44233 * r - 86839 * g);
  } else {
    *cr = uint8_t((115080 * r - 18612 * b - 96468 * g + 0x807FFFF) >> 20);
    *cb = uint8_t((115080 * b - 38797 * r - 76283 * g + 0x807FFFF) >> 20);
  }
}

template <bool kFull, bool kRedFirst>
void Rows(const KivoCompRowPair* rp) {
  constexpr int red = kRedFirst ? 0 : 2, blue = kRedFirst ? 2 : 0;
  const uint32_t n = 2 * rp->pairs;
  for (int k = 0; k < 2; ++k) {
    const uint8_t* px = rp->pixels[k];
    for (uint32_t x = 0; x < n; ++x) rp->y[k][x] = LumaOf<kFull>(px[4 * x + red], px[4 * x + 1], px[4 * x + blue]);
    if (rp->alpha[k])
      for (uint32_t x = 0; x < n; ++x) rp->alpha[k][x] = px[4 * x + 3];
  }
  const uint8_t *p0 = rp->pixels[0], *p1 = rp->pixels[1];
  for (uint32_t i = 0; i < rp->pairs; ++i) {
    // Adds one channel over a 2 x 2 block; a pair of pixels is 8 bytes, so i steps by 8.
    auto sum = [p0, p1, i](int c) {
      return int32_t(p0[8 * i + c] + p0[8 * i + 4 + c] + p1[8 * i + c] + p1[8 * i + 4 + c]);
    };
    ChromaOf<kFull>(sum(red), sum(1), sum(blue), rp->cr + i, rp->cb + i);
  }
}

void FloatToBytes(uint8_t* dst, const float* src, uint32_t pixels) {
  for (uint32_t i = 0; i < 4 * pixels; i += 4) {
    // The channel order is kept, so the red-first choice still falls to the row kernel that reads
    // these bytes. Alpha is scaled linearly, without the sRGB curve.
    dst[i] = KivoSrgb8(src[i]);
    dst[i + 1] = KivoSrgb8(src[i + 1]);
    dst[i + 2] = KivoSrgb8(src[i + 2]);
    dst[i + 3] = KivoCompFloatAlpha(src[i + 3]);
  }
}

void Apply(KivoCompConvertKernelTable* table, const KivoCompConvertKernelTable& set) {
  for (int full = 0; full < 2; ++full)
    for (int redFirst = 0; redFirst < 2; ++redFirst) CpuUpgradeKernel(table->rows[full][redFirst], set.rows[full][redFirst]);
  CpuUpgradeKernel(table->floatToBytes, set.floatToBytes);
}

}  // namespace

// Initialised at compile time, so it is usable even from constructors that run before main.
constinit const KivoCompConvertKernelTable kKivoCompConvertC = {
    {{Rows<false, false>, Rows<false, true>}, {Rows<true, false>, Rows<true, true>}}, FloatToBytes};

void KivoCompConvertKernelTableFill(KivoCompConvertKernelTable* table, uint32_t feature_word) {
  *table = kKivoCompConvertC;
  // Order matters: the AVX2 set comes last so that it replaces SSE2 entries, not the reverse.
  if (CpuHasAll(feature_word, CPU_SSE2)) Apply(table, kKivoCompConvertSse2);
  if (CpuHasAll(feature_word, CPU_SSE2 | CPU_SSSE3 | CPU_AVX2)) Apply(table, kKivoCompConvertAvx2);
}

const KivoCompConvertKernelTable& KivoCompConvertKernels() {
  static const KivoCompConvertKernelTable table = [] {
    // The first caller may come before the processor was probed; filling from an unprobed word
    // could leave the slower rows in place for the whole run.
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    KivoCompConvertKernelTable t;
    KivoCompConvertKernelTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return table;
}
