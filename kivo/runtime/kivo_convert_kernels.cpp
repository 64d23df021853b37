// Scalar converters, the reference the SSE2 and AVX2 ones are held equal to, and the table filler.
#include "kivo/runtime/kivo_convert_kernels.h"

#include <algorithm>

#include "platform/cpu_features.h"

namespace {

int16_t saturate16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// The high half of a signed 16 x 16-bit product, as the SIMD multiply gives it.
int32_t mulHigh(int32_t a, int16_t k) { return (a * k) >> 16; }

// Upsampled chroma (16 x the sample value) of the pixel at column i of block b: vertically
// 3 x near + far, horizontally 3 x centre + the neighbour on the pixel's side.
int32_t upsampled(const uint8_t* nearRow, const uint8_t* farRow, int i, bool leftEdge) {
  auto v = [&](int j) { return 3 * nearRow[j] + farRow[j]; };
  const int j = i >> 1;
  const int side = (i & 1) ? j + 1 : (j == 0 && leftEdge ? 0 : j - 1);
  return 3 * v(j) + v(side);
}

// The three colour channels of one pixel before clamping, in the converters' order of additions.
void channelSums(const KivoConvertSetup& s, const KivoConvertRow& r, uint32_t block, int i, int32_t sums[3]) {
  const int col = int(block) * 16 + i;
  const uint32_t chroma = block * 8;
  const bool edge = r.leftEdge && block == 0;
  const int32_t y = mulHigh(r.luma[col] << 7, s.kY);
  const int32_t s1 = upsampled(r.firstNear + chroma, r.firstFar + chroma, i, edge) << 3;
  const int32_t s2 = upsampled(r.secondNear + chroma, r.secondFar + chroma, i, edge) << 3;
  const int32_t terms[3][2] = {{mulHigh(s1, s.k1), 0}, {mulHigh(s1, s.k2), mulHigh(s2, s.k3)}, {0, mulHigh(s2, s.k4)}};
  for (int c = 0; c < 3; ++c) {
    int16_t t = saturate16(y + terms[c][0]);
    t = saturate16(t + terms[c][1]);
    sums[c] = saturate16(t + s.offsets[c][r.ditherRow][i & 7]);
  }
}

uint8_t alphaOf(const KivoConvertRow& r, uint32_t block, int i) { return r.alpha ? r.alpha[block * 16 + i] : 255; }

uint8_t eightBit(int32_t sum) { return static_cast<uint8_t>(std::clamp(sum >> 3, 0, 255)); }

template <bool alphaFirst>
void convertFourByte(const KivoConvertSetup* s, const KivoConvertRow* r) {
  for (uint32_t b = 0; b < r->blocks; ++b) {
    for (int i = 0; i < 16; ++i) {
      int32_t sums[3];
      channelSums(*s, *r, b, i, sums);
      uint8_t* px = r->out + (b * 16 + i) * 4;
      const uint8_t bytes[4] = {eightBit(sums[0]), eightBit(sums[1]), eightBit(sums[2]), alphaOf(*r, b, i)};
      for (int c = 0; c < 4; ++c) px[alphaFirst ? (c + 1) & 3 : c] = bytes[c];
    }
  }
}

void convertSixteenBit(const KivoConvertSetup* s, const KivoConvertRow* r) {
  for (uint32_t b = 0; b < r->blocks; ++b) {
    for (int i = 0; i < 16; ++i) {
      int32_t sums[3];
      channelSums(*s, *r, b, i, sums);
      uint32_t word = 0;
      for (int c = 0; c < 3; ++c) word |= (uint32_t(std::clamp(sums[c], 0, 2047)) >> s->shift[c]) << s->position[c];
      word |= (uint32_t(alphaOf(*r, b, i)) >> s->shift[KIVO_CHANNEL_ALPHA]) << s->position[KIVO_CHANNEL_ALPHA];
      const uint16_t w = static_cast<uint16_t>(word);
      uint8_t* px = r->out + (b * 16 + i) * 2;
      px[0] = static_cast<uint8_t>(w);
      px[1] = static_cast<uint8_t>(w >> 8);
    }
  }
}

}  // namespace

void KivoConvertKernelTableFill(KivoConvertKernelTable* table, uint32_t feature_word) {
  *table = {"c", {convertFourByte<false>, convertFourByte<true>, convertSixteenBit}};
  if (feature_word & CPU_SSE2)
    *table = {"sse2", {KivoConvertFourByteSse2, KivoConvertAlphaFirstSse2, KivoConvertSixteenBitSse2}};
  if ((feature_word & (CPU_SSE2 | CPU_AVX2)) == (CPU_SSE2 | CPU_AVX2))
    *table = {"avx2", {KivoConvertFourByteAvx2, KivoConvertAlphaFirstAvx2, KivoConvertSixteenBitSse2}};
}

const KivoConvertKernelTable* KivoConvertKernels() {
  static const KivoConvertKernelTable table = [] {
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    KivoConvertKernelTable t;
    KivoConvertKernelTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return &table;
}
