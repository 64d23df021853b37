#include "kivo/encode/kivo2_transform.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "kivo/decode/kivo2_kernels.h"
#include "kivo/decode/kivo2_recon.h"
#include "kivo/decode/kivo2_transform_kernels.h"
#include "kivo/encode/kivo2_enc_kernels.h"

namespace {

// JPEG quantisation tables (ITU-T T.81 Annex K, Tables K.1 and K.2), natural order.
constexpr uint8_t kJpegLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                   14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                   18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                   49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kJpegChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                     24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

constexpr std::array<float, 64> Weights(const uint8_t* table, float numerator) {
  std::array<float, 64> w{};
  for (int k = 0; k < 64; ++k) w[size_t(k)] = k == 0 ? 1.0f : numerator / float(table[k]);
  return w;
}

constexpr double kNorm[8] = {0.353553391, 0.412020962, 0.371390676, 0.291342816,
                             0.353553391, 0.291342816, 0.371390676, 0.412020962};

// Scan index of each natural position.
const uint8_t* ScanIndexOf() {
  static const std::array<uint8_t, 64> table = [] {
    std::array<uint8_t, 64> t{};
    for (int i = 0; i < 64; ++i) t[kKivo2ZigZag[i]] = uint8_t(i);
    return t;
  }();
  return table.data();
}

// 2^(-q/4) and 2^(q/4) for q = 0..36.
struct QuantFactors {
  float step[kKivo2MaxQuantiser + 1], dequant[kKivo2MaxQuantiser + 1];
};
const QuantFactors& Factors() {
  static const QuantFactors f = [] {
    QuantFactors t{};
    for (int q = 0; q <= kKivo2MaxQuantiser; ++q) {
      t.step[q] = float(std::exp2(-q / 4.0));
      t.dequant[q] = float(std::exp2(q / 4.0));
    }
    return t;
  }();
  return f;
}

// The DC-fill kernel slot of a 16x8 half from which of its two blocks have AC coefficients.
int FillSlot(bool leftAc, bool rightAc) { return leftAc ? (rightAc ? 0 : 2) : (rightAc ? 1 : 3); }

void FillHalves(uint8_t* dst, int32_t pitch, const uint16_t* top, const uint16_t* bottom, uint32_t ac,
                const int16_t* threshold) {
  const int upper = FillSlot(ac & 1, ac & 2), lower = FillSlot(ac & 4, ac & 8);
  uint8_t* const lowerDst = dst + ptrdiff_t(pitch) * 8;
  const Kivo2KernelEntry* slots = Kivo2KernelSlots();
  if (upper == lower) {
    // Both halves fill the same blocks: one call of the kernel that fills two pairs.
    if (upper) {
      slots[upper - 4].pair_fill(top, top, bottom, threshold, dst, pitch, top, bottom, bottom, threshold, lowerDst);
    }
    return;
  }
  // Slot 0, a half of two blocks with AC coefficients, fills nothing.
  if (upper) slots[upper].fill(top, top, bottom, threshold, dst, pitch);
  if (lower) slots[lower].fill(top, bottom, bottom, threshold, lowerDst, pitch);
}

}  // namespace

const std::array<float, 64> kKivo2EncWeights[3] = {
    Weights(kJpegLuma, 10),
    Weights(kJpegChroma, 18),
    {
        1, 1, 1, 1, 0.972951949f, 0.923105359f, 0.878040195f, 0.8f,
        1, 1, 1, 1, 0.972951949f, 0.923105359f, 0.857118368f, 0.765931368f,
        1, 1, 0.972951949f, 0.947328508f, 0.900009036f, 0.857118368f, 0.782595098f, 0.719994247f,
        1, 1, 0.947328508f, 0.857118368f, 0.8f, 0.750018775f, 0.679255545f, 0.620693922f,
        0.972951949f, 0.972951949f, 0.900009036f, 0.8f, 0.705865741f, 0.631592274f, 0.562492967f, 0.507047951f,
        0.923105359f, 0.923105359f, 0.857118368f, 0.750018775f, 0.631592274f, 0.529408634f, 0.455705404f, 0.395600915f,
        0.878040195f, 0.857118368f, 0.782595098f, 0.679255545f, 0.562492967f, 0.455705404f, 0.371140122f, 0.310346961f,
        0.8f, 0.765931368f, 0.719994247f, 0.620693922f, 0.507047951f, 0.395600915f, 0.310346961f, 0.244899958f,
    },
};

const std::array<float, 64> kKivo2EncScale = [] {
  std::array<float, 64> t{};
  for (int k = 0; k < 64; ++k) t[size_t(k)] = float(kNorm[k >> 3]) * float(kNorm[k & 7]);
  return t;
}();

const Kivo2EncFloatArea kKivo2EncScaleLanes = [] {
  Kivo2EncFloatArea t;
  for (int k = 0; k < 64; ++k) std::fill(t.v[k], t.v[k] + 4, kKivo2EncScale[size_t(k)]);
  return t;
}();

namespace {

// Per-position factors repeated across the four lanes of a float area, so that a vector multiplies
// by one load.
struct LaneFactors {
  alignas(16) float v[64][4];
};

// The weights of each kind by scan index.
const LaneFactors* ScanWeightLanes() {
  static const std::array<LaneFactors, 3> table = [] {
    std::array<LaneFactors, 3> t;
    for (int kind = 0; kind < 3; ++kind) {
      for (int i = 0; i < 64; ++i) std::fill(t[kind].v[i], t[kind].v[i] + 4, kKivo2EncWeights[kind][kKivo2ZigZag[i]]);
    }
    return t;
  }();
  return table.data();
}

}  // namespace

uint16_t Kivo2EncDequantMultiplier(Kivo2MatrixSet kind, int j, int k) {
  static constexpr uint16_t kDc[4] = {1024, 1218, 1448, 1722};
  return k == 0 ? kDc[j] : kKivo2Dequant[kind][j][ScanIndexOf()[k]];
}

void Kivo2EncGatherFloat4(Kivo2EncFloatArea* area, const uint8_t* src, int32_t pitch) {
  Kivo2EncKernels().gatherFloat4(area->v, src, pitch);
}

void Kivo2EncResidualToFloat(Kivo2EncFloatArea* area, const uint8_t* pred, const uint8_t* src, int32_t predPitch,
                             int32_t srcPitch) {
  Kivo2EncKernels().residualFloat4(area->v, pred, src, predPitch, srcPitch);
}

void Kivo2EncForwardDct4(Kivo2EncFloatArea* area) { Kivo2EncKernels().forwardDct4(area->v); }

void Kivo2EncQuantise(Kivo2EncQuantArea* out, const Kivo2EncFloatArea& area, int q, Kivo2MatrixSet kind) {
  Kivo2EncKernels().quantise(out->value, out->cls, out->nonzero, area.v, kKivo2EncWeights[kind].data(),
                             Factors().step[q]);
  out->quantiser = q;
  out->dequantFactor = Factors().dequant[q];
  out->kind = uint8_t(kind);
}

void Kivo2EncWeighArea(Kivo2EncScanArea* scan, const Kivo2EncFloatArea& area, Kivo2MatrixSet kind) {
  // tail[0] is infinity: the quantiser takes at least the first eight scan indexes.
  Kivo2EncKernels().weighScan(scan->weighted.v, scan->tail, area.v, ScanWeightLanes()[kind].v);
}

void Kivo2EncQuantiseScan(Kivo2EncQuantArea* out, float (*gain)[4], const Kivo2EncScanArea& scan, int q,
                          Kivo2MatrixSet kind) {
  // Past the first group whose largest magnitude rounds to 0 at this step every value does: the
  // kernel forms |x| x step and adds 0.5 in floats, and both only grow with |x|. The groups are
  // weighed all at once (bit g: group g rounds to 0; group 0 is always quantised).
  const float step = Factors().step[q];
  const __m128 s = _mm_set1_ps(step);
  const auto roundsToZero = [&](int g) {
    const __m128 rounded = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(scan.tail + g), s), _mm_set1_ps(0.5f));
    return unsigned(_mm_movemask_ps(_mm_cmplt_ps(rounded, _mm_set1_ps(1.0f))));
  };
  const unsigned zero = (roundsToZero(0) | roundsToZero(4) << 4) & ~1u;
  const int groups = std::countr_zero(zero | 1u << 8);
  out->quantiser = q;
  out->dequantFactor = Factors().dequant[q];
  out->kind = uint8_t(kind);
  // Last, so that the call ends the function.
  Kivo2EncKernels().quantiseScan(out->value, out->cls, out->nonzero, gain, scan.weighted.v, step, out->dequantFactor,
                                 8 * groups);
}

void Kivo2EncDequantise(int16_t* coefs, const Kivo2EncQuantArea& area, int b, uint64_t kept) {
  const int16_t dc = coefs[0];
  Kivo2EncClearBlock(coefs);
  coefs[0] = dc;
  // Kivo2DequantAc with its factors, shift and the block's column of levels looked up once for the block.
  const uint16_t* factors = kKivo2Dequant[area.kind][area.quantiser & 3];
  const int16_t* levels = &area.value[0][b];
  const uint8_t* placement = kKivo2ScanToCoef.data();
  const int shift = area.quantiser >> 2;
  // Held in registers: the compiler would otherwise rebuild each base from its parts for every value.
  asm("" : "+r"(factors), "+r"(levels), "+r"(placement));
  for (uint64_t m = kept & ~uint64_t(1); m; m &= m - 1) {
    const uint64_t i = Kivo2EncLowestBit(m);
    coefs[placement[i]] = Kivo2ScaleLevel(levels[4 * i], factors[i], shift);
  }
}

namespace {

// Adds the inverse transforms of a half's two blocks (0 and 1, or 2 and 3) to 8 rows of 16 prediction
// pixels into dst, clamped to bytes, by the pair kernel that fits where the blocks' coefficients end:
// the reduced transforms are the full one over coefficients that are zero outside the first four (two)
// rows and columns, and a pair takes one when neither block ends past scan index 9 (2). A block with
// only its DC transforms to its DC fill.
[[gnu::always_inline]] inline void AddHalf(const Kivo2TransformTable& t, uint8_t* dst, int32_t dstPitch,
                                           const uint8_t* pred, int32_t predPitch, const int16_t (*coefs)[64],
                                           uint32_t lastPos, int half) {
  const uint32_t ends = lastPos >> (16 * half);
  const uint32_t last = std::max(ends & 0xFF, ends >> 8 & 0xFF);
  const Kivo2AddIdctPairKernel add =
      last > 9 ? t.add_idct8_pair : last > 2 ? t.add_idct8_pair_half : t.add_idct8_pair_quarter;
  add(dst, dstPitch, pred, predPitch, coefs[2 * half], coefs[2 * half + 1]);
}

// A half whose two blocks have no AC coefficients: each block's DC fill, (8 x DC + 32) >> 6 as the
// transform rounds it, added to its eight columns of the prediction in 16 bits and clamped to bytes.
void AddFlatHalf(uint8_t* dst, int32_t dstPitch, const uint8_t* pred, int32_t predPitch, const int16_t (*coefs)[64],
                 int half) {
  const __m128i left = _mm_set1_epi16(int16_t(coefs[2 * half][0] >> 6));
  const __m128i right = _mm_set1_epi16(int16_t(coefs[2 * half + 1][0] >> 6));
  const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 8
  for (ptrdiff_t r = 0; r < 8; ++r) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred + r * predPitch));
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(p, zero), left);
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(p, zero), right);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + r * dstPitch), _mm_packus_epi16(lo, hi));
  }
}

// An 8x8 block painted in its level as a fill kernel paints a block without close neighbours:
// (level + 4) >> 3 of the word's low 13 bits, saturated. Each row is one 8-byte move.
void PaintLevel(uint8_t* to, int32_t pitch, uint16_t word) {
  const uint64_t flat = uint64_t(std::min(((word & 0x1FFF) + 4) >> 3, 255)) * 0x0101010101010101ull;
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) std::memcpy(to + ptrdiff_t(pitch) * r, &flat, 8);
}

}  // namespace

int Kivo2EncReconIntra(uint8_t* dst, int16_t (*coefs)[64], const int32_t* dc, int32_t dstPitch, uint32_t lastPos,
                       uint8_t* alt, int32_t altPitch) {
  const uint32_t ac = Kivo2EncBlocksWithAc(lastPos);
  if (ac) {
    // The transformed blocks clamped to bytes, as added to a prediction of zeros. The fill below paints
    // every block without AC coefficients whole: a half of two such blocks is not transformed.
    static constexpr uint8_t kZeros[16] = {};
    for (int b = 0; b < 4; ++b) coefs[b][0] = int16_t(8 * dc[b] + 32);
    const Kivo2TransformTable& t = Kivo2TransformKernels();
    if (ac & 3) AddHalf(t, dst, dstPitch, kZeros, 0, coefs, lastPos, 0);
    if (ac & 12) AddHalf(t, dst + ptrdiff_t(dstPitch) * 8, dstPitch, kZeros, 0, coefs, lastPos, 1);
  }
  // The blocks' words as the fill kernels take them, four 16-bit lanes of one value: a block with AC
  // coefficients 0x2000, the others their DC (16 bits of it).
  const __m128i bits = _mm_setr_epi16(1, 2, 4, 8, 0x4000, 0x4000, 0x4000, 0x4000);
  const __m128i acLanes = _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(int16_t(ac)), bits), bits);
  const __m128i dcWords = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dc)), _mm_setzero_si128());
  const __m128i words =
      _mm_or_si128(_mm_andnot_si128(acLanes, dcWords), _mm_and_si128(acLanes, _mm_set1_epi16(0x2000)));
  const uint64_t wordLanes = uint64_t(_mm_cvtsi128_si64(words));
  auto word = [wordLanes](int b) { return uint16_t(wordLanes >> (16 * b)); };
  // Blocks without AC coefficients that all hold one word fill flat: a fill blends a block only towards
  // close neighbours, and each neighbour here either holds the same word or has AC coefficients, whose
  // word (0x2000) is never close to an intra DC (0..2047). The flat alternative is then the rebuild
  // itself, and is not built. The words are compared all at once, in the lanes of those blocks.
  const uint32_t flatBlocks = ~ac & 15;
  static constexpr auto kLanesOf = [] {
    std::array<uint64_t, 16> t{};
    for (uint32_t m = 0; m < 16; ++m) {
      for (int b = 0; b < 4; ++b) t[m] |= (m >> b & 1) * (uint64_t(0xFFFF) << (16 * b));
    }
    return t;
  }();
  const uint64_t first = word(std::countr_zero(flatBlocks | 8u));  // any word when no block is flat
  const bool oneWord = ((wordLanes ^ first * 0x0001000100010001ull) & kLanesOf[flatBlocks]) == 0;
  if (oneWord) {
    for (uint32_t m = flatBlocks; m; m &= m - 1) {
      const int b = std::countr_zero(m);
      PaintLevel(dst + ptrdiff_t(dstPitch) * 8 * (b >> 1) + 8 * (b & 1), dstPitch, word(b));
    }
    return 0;
  }
  // The fill kernels read eight words per row; the last four are padding.
  alignas(16) uint16_t top[8], bottom[8];
  const __m128i doubled = _mm_unpacklo_epi16(words, words);
  _mm_store_si128(reinterpret_cast<__m128i*>(top), _mm_move_epi64(doubled));
  _mm_store_si128(reinterpret_cast<__m128i*>(bottom), _mm_srli_si128(doubled, 8));
  // Fewer than three blocks with AC coefficients: every pattern but 7, 11, 13, 14 and 15.
  const bool alternative = 0x177Fu >> ac & 1;
  if (alternative) {
    // The fill kernels with a zero threshold find no neighbour close and paint each block its own
    // level: that is written directly, and the transformed blocks are copied. Each row is one 8-byte
    // move, the loops unrolled.
#pragma GCC unroll 4
    for (int b = 0; b < 4; ++b) {
      uint8_t* to = alt + ptrdiff_t(altPitch) * 8 * (b >> 1) + 8 * (b & 1);
      const uint8_t* from = dst + ptrdiff_t(dstPitch) * 8 * (b >> 1) + 8 * (b & 1);
      if (ac >> b & 1) {
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) std::memcpy(to + ptrdiff_t(altPitch) * r, from + ptrdiff_t(dstPitch) * r, 8);
      } else {
        PaintLevel(to, altPitch, word(b));
      }
    }
  }
  static constexpr int16_t kBlend[8] = {256, 256, 256, 256, 256, 256, 256, 256};
  FillHalves(dst, dstPitch, top, bottom, ac, kBlend);
  return alternative;
}

void Kivo2EncReconInter(uint8_t* dst, int16_t (*coefs)[64], const uint8_t* pred, const int32_t* dc, int32_t dstPitch,
                        int32_t predPitch, uint32_t lastPos) {
  for (int b = 0; b < 4; ++b) coefs[b][0] = int16_t(8 * dc[b] + 32);
  const Kivo2TransformTable& t = Kivo2TransformKernels();
  const uint32_t ac = Kivo2EncBlocksWithAc(lastPos);
  for (int half = 0; half < 2; ++half) {
    uint8_t* const to = dst + ptrdiff_t(dstPitch) * 8 * half;
    const uint8_t* const from = pred + ptrdiff_t(predPitch) * 8 * half;
    if (ac >> (2 * half) & 3) {
      AddHalf(t, to, dstPitch, from, predPitch, coefs, lastPos, half);
    } else {
      AddFlatHalf(to, dstPitch, from, predPitch, coefs, half);
    }
  }
}
