// Scalar conversion rows, the reference every variant matches, the float-to-sRGB8 table and the filler.
#include "kivo/encode/kivo_comp_convert_kernels.h"

#include <algorithm>

#include "kivo/encode/kivo_comp_convert_sets.h"
#include "platform/cpu_features.h"

const uint32_t KivoSrgb8Table[104] = {
    0x0073000D, 0x007A000D, 0x0080000D, 0x0087000D, 0x008D000D, 0x0094000D, 0x009A000D, 0x00A1000D,
    0x00A7001A, 0x00B4001A, 0x00C1001A, 0x00CE001A, 0x00DA001A, 0x00E7001A, 0x00F4001A, 0x0101001A,
    0x010E0033, 0x01280033, 0x01410033, 0x015B0033, 0x01750033, 0x018F0033, 0x01A80033, 0x01C20033,
    0x01DC0067, 0x020F0067, 0x02430067, 0x02760067, 0x02AA0067, 0x02DD0067, 0x03110067, 0x03440067,
    0x037800CE, 0x03DF00CE, 0x044600CE, 0x04AD00CE, 0x051400CE, 0x057B00C5, 0x05DD00BC, 0x063B00B5,
    0x06970158, 0x07420142, 0x07E30130, 0x087B0120, 0x090B0112, 0x09940106, 0x0A1700FC, 0x0A9500F2,
    0x0B0F01CB, 0x0BF401AE, 0x0CCB0195, 0x0D950180, 0x0E56016E, 0x0F0D015E, 0x0FBC0150, 0x10630143,
    0x11070264, 0x1238023E, 0x1357021D, 0x14660201, 0x156601E9, 0x165A01D3, 0x174401C0, 0x182401AF,
    0x18FE0331, 0x1A9602FE, 0x1C1502D2, 0x1D7E02AD, 0x1ED4028D, 0x201A0270, 0x21520256, 0x227D0240,
    0x239F0443, 0x25C003FE, 0x27BF03C4, 0x29A10392, 0x2B6A0367, 0x2D1D0341, 0x2EBE031F, 0x304D0300,
    0x31D105B0, 0x34A80555, 0x37520507, 0x39D504C5, 0x3C37048B, 0x3E7C0458, 0x40A8042A, 0x42BD0401,
    0x44C20798, 0x488E071E, 0x4C1C06B6, 0x4F76065D, 0x52A50610, 0x55AC05CC, 0x5892058F, 0x5B590559,
    0x5E0C0A23, 0x631C0980, 0x67DB08F6, 0x6C55087F, 0x70940818, 0x74A007BD, 0x787D076C, 0x7C330723,
};

namespace {

template <bool kFull>
inline uint8_t LumaOf(uint32_t r, uint32_t g, uint32_t b) {
  if (kFull) return uint8_t((29884 * b + 78381 * r + 153879 * g + 0x20000) >> 18);
  return uint8_t(((132120 * g + 25690 * b + 67371 * r + 0x1FFFF) >> 18) + 16);
}

// Full-range chroma of a sum s: negative sums round down one more, the shift is unsigned.
inline uint8_t FullChroma(int32_t s) {
  if (s < 0) s -= 1;
  return uint8_t(std::min<uint32_t>(255, (uint32_t(s) + 0x8080000u) >> 20));
}

template <bool kFull>
inline void ChromaOf(int32_t r, int32_t g, int32_t b, uint8_t* cr, uint8_t* cb) {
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
    auto sum = [p0, p1, i](int c) {
      return int32_t(p0[8 * i + c] + p0[8 * i + 4 + c] + p1[8 * i + c] + p1[8 * i + 4 + c]);
    };
    ChromaOf<kFull>(sum(red), sum(1), sum(blue), rp->cr + i, rp->cb + i);
  }
}

void FloatToBytes(uint8_t* dst, const float* src, uint32_t pixels) {
  for (uint32_t i = 0; i < 4 * pixels; i += 4) {
    dst[i] = KivoSrgb8(src[i]);
    dst[i + 1] = KivoSrgb8(src[i + 1]);
    dst[i + 2] = KivoSrgb8(src[i + 2]);
    dst[i + 3] = KivoCompFloatAlpha(src[i + 3]);
  }
}

template <class T>
void Upgrade(T& entry, T candidate) {
  if (candidate) entry = candidate;
}

void Apply(KivoCompConvertKernelTable* table, const KivoCompConvertKernelTable& set) {
  for (int full = 0; full < 2; ++full)
    for (int redFirst = 0; redFirst < 2; ++redFirst) Upgrade(table->rows[full][redFirst], set.rows[full][redFirst]);
  Upgrade(table->floatToBytes, set.floatToBytes);
}

bool Has(uint32_t word, uint32_t bits) { return (word & bits) == bits; }

}  // namespace

constinit const KivoCompConvertKernelTable kKivoCompConvertC = {
    {{Rows<false, false>, Rows<false, true>}, {Rows<true, false>, Rows<true, true>}}, FloatToBytes};

void KivoCompConvertKernelTableFill(KivoCompConvertKernelTable* table, uint32_t feature_word) {
  *table = kKivoCompConvertC;
  if (Has(feature_word, CPU_SSE2)) Apply(table, kKivoCompConvertSse2);
  if (Has(feature_word, CPU_SSE2 | CPU_SSSE3 | CPU_AVX2)) Apply(table, kKivoCompConvertAvx2);
}

const KivoCompConvertKernelTable& KivoCompConvertKernels() {
  static const KivoCompConvertKernelTable table = [] {
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    KivoCompConvertKernelTable t;
    KivoCompConvertKernelTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return table;
}
