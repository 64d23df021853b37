#include "kivo/decode/kivo2_recon.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kivo/decode/kivo2_dsp.h"
#include "kivo/decode/kivo2_kernels.h"
#include "kivo/decode/kivo2_residual.h"
#include "kivo/decode/kivo2_transform_kernels.h"

namespace {

inline int16_t W16(int v) { return int16_t(v); }

// Block index of grid cell (gx, gy) in nested quadrant order (chroma: a 2x2 grid, the same formula).
inline int BlockAt(int gx, int gy) { return (gy >> 1) * 8 + (gx >> 1) * 4 + (gy & 1) * 2 + (gx & 1); }

// The kernels a row's macroblocks use, looked up once per row.
struct RowKernels {
  const Kivo2TransformTable* transform;
  const Kivo2KernelEntry* slots;
  bool pairs;
};

// Geometry of a plane's macroblock: N x N blocks, S x S pixels.
template <int N>
struct Mb {
  static constexpr int S = 8 * N, Blocks = N * N;
};

// Intra DC prediction of every block of the macroblock at words w, in block order. left and above
// tell whether the left macroblock and the row above are available; rowWords is the distance in
// words from a macroblock to the one below.
template <int N>
void PredictIntraDcs(uint16_t* w, bool left, bool above, size_t rowWords) {
  constexpr int B = Mb<N>::Blocks;
  auto dcAt = [&](int gx, int gy, int32_t* v) {
    if ((gx < 0 && !left) || (gy < 0 && !above)) return false;
    const uint16_t* mb = w - (gx < 0 ? B : 0) - (gy < 0 ? rowWords : 0);
    *v = Kivo2WordDc(mb[BlockAt((gx + N) % N, (gy + N) % N)]);
    return true;
  };
  for (int k = 0; k < B; ++k) {
    const int gx = ((k >> 1) & 2) | (k & 1), gy = ((k >> 2) & 2) | ((k >> 1) & 1);
    int32_t l, a, al, pred = 1024;
    const bool hasL = dcAt(gx - 1, gy, &l), hasA = dcAt(gx, gy - 1, &a), hasAL = dcAt(gx - 1, gy - 1, &al);
    if (hasL && hasA && hasAL) {
      pred = std::max(std::min(l + a - al, std::max({l, a, al})), std::min({l, a, al}));
    } else if (hasL && !hasA) {
      pred = l;
    } else if (hasA) {
      pred = a;
    }
    const int32_t dc = std::clamp(Kivo2WordDc(w[k]) + pred, 0, 2047);
    w[k] = uint16_t((w[k] & 0xE000) | dc);
  }
}

// Motion-compensated prediction of a macroblock from its four positions.
template <int N>
void Predict(const RowKernels& k, uint8_t* dst, int32_t pitch, const uint8_t* ref, int32_t refPitch,
             const int32_t* pos) {
  for (int half = 0; half < 2; ++half) {
    const int32_t x0 = pos[4 * half], y0 = pos[4 * half + 1], x1 = pos[4 * half + 2], y1 = pos[4 * half + 3];
    uint8_t* d0 = dst + ptrdiff_t(pitch) * (N * 4 * half);
    if (N == 4) {
      Kivo2MotionHalf16Pair(k.slots, k.pairs, d0, d0 + N * 4, ref, x0, y0, x1, y1, pitch, refPitch);
    } else {
      Kivo2MotionQuarter8Pair(k.slots, k.pairs, d0, d0 + N * 4, ref, x0, y0, x1, y1, pitch, refPitch);
    }
  }
}

// The legacy filter of one residual line across a block edge (p1, p0 | q0, q1).
inline void ResidualLine(int16_t& p1, int16_t& p0, int16_t& q0, int16_t& q1, int cp, int cq) {
  const int16_t d = W16(q0 - p0);
  const int16_t g = int16_t(W16(d + 4) >> 3), h = int16_t(W16(d + 2) >> 2);
  if (cp >= 2) p1 = W16(p1 + g);
  if (cp >= 1) p0 = W16(p0 + h);
  if (cq >= 1) q0 = W16(q0 - h);
  if (cq >= 2) q1 = W16(q1 - g);
}

// Filters the residual edges between the blocks of an inter macroblock: vertical edges row by row,
// then horizontal edges column by column.
template <int N>
void FilterResidual(int16_t (&res)[8 * N][8 * N], const uint16_t* words, uint32_t frameFlags) {
  auto classes = [&](int kp, int kq, int* cp, int* cq) {
    *cp = words[kp] >> 13 & 3, *cq = words[kq] >> 13 & 3;
    if (*cp == 0 && *cq == 0) return false;
    if (*cp == 3 && *cq == 3) {
      const int32_t diff = Kivo2WordDc(words[kp]) - Kivo2WordDc(words[kq]);
      if (diff >= -32 && diff <= 32) return false;
    }
    return true;
  };
  int cp, cq;
  if (frameFlags & kKivo2FlagVerticalEdges) {
    for (int gy = 0; gy < N; ++gy) {
      for (int gx = 0; gx + 1 < N; ++gx) {
        if (!classes(BlockAt(gx, gy), BlockAt(gx + 1, gy), &cp, &cq)) continue;
        for (int r = 8 * gy; r < 8 * gy + 8; ++r) {
          int16_t* line = &res[r][8 * gx + 6];
          ResidualLine(line[0], line[1], line[2], line[3], cp, cq);
        }
      }
    }
  }
  if (frameFlags & kKivo2FlagHorizontalEdges) {
    for (int gx = 0; gx < N; ++gx) {
      for (int gy = 0; gy + 1 < N; ++gy) {
        if (!classes(BlockAt(gx, gy), BlockAt(gx, gy + 1), &cp, &cq)) continue;
        for (int c = 8 * gx; c < 8 * gx + 8; ++c) {
          const int r = 8 * gy + 6;
          ResidualLine(res[r][c], res[r + 1][c], res[r + 2][c], res[r + 3][c], cp, cq);
        }
      }
    }
  }
}

// Whether the DC fields of a macroblock's words are all 0, four words at a time.
template <int B>
bool DcsZero(const uint16_t* words) {
  uint64_t any = 0;
  for (int b = 0; b < B; b += 4) {
    uint64_t four;
    std::memcpy(&four, words + b, 8);
    any |= four;
  }
  return !(any & 0x0001000100010001u * kKivo2WordDcMask);
}

// Residual block of 64 copies of a DC-only block's value (8 x DC + 32) >> 6, straight from its DC.
inline void FillDc(int16_t* out, int stride, int16_t value) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) out[r * stride + c] = value;
}

// Scan positions whose coefficient lies in the first n rows and columns of a block.
constexpr uint64_t ScanPositionsWithin(int n) {
  uint64_t m = 0;
  for (int p = 0; p < 64; ++p) {
    if ((kKivo2ZigZag[p] & 7) < n && (kKivo2ZigZag[p] >> 3) < n) m |= uint64_t(1) << p;
  }
  return m;
}

// The smallest pair transform that covers AC coefficients at the given scan positions: 0 none (the
// DC alone), 1 the first two rows and columns, 2 the first four, 3 all.
inline int TransformReach(uint64_t positions) {
  if (!positions) return 0;
  return positions & ~ScanPositionsWithin(4) ? 3 : positions & ~ScanPositionsWithin(2) ? 2 : 1;
}

// Stores the blocks of a macroblock without residual filtering two side by side at a time (blocks 2p
// and 2p + 1 in block order: bit 0 is the column), each pair transformed and added to its 16x8
// prediction in one kernel call; a pair without AC coefficients adds its DCs without a transform. A
// block with AC coefficients is transformed where the parser put them (blocks, 64 values per block),
// with its DC element set; a block without takes one of coefs, which is zero but for the DC element.
// An intra macroblock adds to a row of zeros; its pairs without AC coefficients are filled straight
// from their DCs.
template <int N>
void StorePairs(const Kivo2TransformTable& t, int16_t (&coefs)[2][64], int16_t* blocks, const uint16_t* words,
                uint32_t acBlocks, const uint8_t* masks, const uint8_t* pred, uint8_t* dst, int32_t pitch) {
  constexpr int S = Mb<N>::S, B = Mb<N>::Blocks;
  static constexpr uint8_t kZeroRow[16] = {};
  const Kivo2AddIdctPairKernel kernels[4] = {t.add_dc_pair, t.add_idct8_pair_quarter, t.add_idct8_pair_half,
                                             t.add_idct8_pair};
#pragma GCC unroll 8
  for (int b = 0; b < B; b += 2) {
    const int gx = (b >> 1) & 2, gy = ((b >> 2) & 2) | ((b >> 1) & 1);
    uint8_t* out = dst + ptrdiff_t(pitch) * 8 * gy + 8 * gx;
    uint64_t both = 0;
    int16_t* c[2];
    for (int j = 0; j < 2; ++j) {
      uint64_t positions = 0;
      if (acBlocks >> (b + j) & 1) std::memcpy(&positions, masks, 8), masks += 8;
      c[j] = positions ? blocks + 64 * (b + j) : coefs[j];
      c[j][0] = W16(8 * Kivo2WordDc(words[b + j]) + 32);
      both |= positions;
    }
    const int reach = TransformReach(both);
    if (reach == 0 && !pred) {
      const int left = std::clamp(c[0][0] >> 6, 0, 255), right = std::clamp(c[1][0] >> 6, 0, 255);
      for (int r = 0; r < 8; ++r) {
        std::memset(out + ptrdiff_t(pitch) * r, left, 8);
        std::memset(out + ptrdiff_t(pitch) * r + 8, right, 8);
      }
    } else {
      kernels[reach](out, pitch, pred ? pred + S * 8 * gy + 8 * gx : kZeroRow, pred ? S : 0, c[0], c[1]);
    }
  }
}

// Reconstructs one macroblock whose intra DCs are already predicted, its AC coefficients in blocks
// (64 values per block). coefs holds two coefficient blocks that are zero but for their DC elements.
template <int N>
void ReconstructMb(const RowKernels& k, int16_t (&coefs)[2][64], uint16_t* words, const uint8_t* record,
                   int16_t* blocks, bool intra, uint32_t frameFlags, uint8_t* dst, int32_t pitch, const uint8_t* ref,
                   int32_t refPitch, const int32_t* pos) {
  constexpr int S = Mb<N>::S, B = Mb<N>::Blocks;
  uint32_t acBlocks = 0;
  const uint8_t* masks = nullptr;
  if (record) {
    std::memcpy(&acBlocks, record, 4);
    masks = record + 4;
  }
  if (!intra && !acBlocks && DcsZero<B>(words)) {
    Predict<N>(k, dst, pitch, ref, refPitch, pos);
    return;
  }
  if (intra && !acBlocks) {
    for (int b = 0; b < B; ++b) {
      const int gx = ((b >> 1) & 2) | (b & 1), gy = ((b >> 2) & 2) | ((b >> 1) & 1);
      const int v = std::clamp(W16(8 * Kivo2WordDc(words[b]) + 32) >> 6, 0, 255);
      for (int r = 0; r < 8; ++r) std::memset(dst + ptrdiff_t(pitch) * (8 * gy + r) + 8 * gx, v, 8);
    }
    return;
  }

  if (intra || (frameFlags & kKivo2FlagExtended)) {
    alignas(32) uint8_t pred[S * S];
    if (!intra) Predict<N>(k, pred, S, ref, refPitch, pos);
    StorePairs<N>(*k.transform, coefs, blocks, words, acBlocks, masks, intra ? nullptr : pred, dst, pitch);
    return;
  }

  // Inter blocks of the legacy mode have their residual filtered, so it is built whole first. With pair
  // kernels, blocks with AC coefficients wait for a second one and are transformed together (the full
  // transform gives the reduced one's values); a block left over is transformed alone.
  const Kivo2TransformTable& t = *k.transform;
  alignas(32) int16_t res[S][S];
  int16_t* waiting = nullptr;
  int16_t* waitingCoefs = nullptr;
  bool waitingFull = false;
  for (int b = 0; b < B; ++b) {
    const int gx = ((b >> 1) & 2) | (b & 1), gy = ((b >> 2) & 2) | ((b >> 1) & 1);
    const int16_t dc = W16(8 * Kivo2WordDc(words[b]) + 32);
    int16_t* out = &res[8 * gy][8 * gx];
    uint64_t positions = 0;
    if (acBlocks >> b & 1) std::memcpy(&positions, masks, 8), masks += 8;
    if (!positions) {  // the transform of the DC alone gives the same
      FillDc(out, S, int16_t(dc >> 6));
      continue;
    }
    int16_t* c = blocks + 64 * b;
    c[0] = dc;
    const bool full = TransformReach(positions) == 3;
    if (waiting) {
      t.idct8_pair(waiting, out, S * 2, waitingCoefs, c);
      waiting = nullptr;
    } else if (k.pairs) {
      waiting = out, waitingCoefs = c, waitingFull = full;
    } else {
      (full ? t.idct8 : t.idct8_half)(out, S * 2, c);
    }
  }
  if (waiting) (waitingFull ? t.idct8 : t.idct8_half)(waiting, S * 2, waitingCoefs);

  FilterResidual<N>(res, words, frameFlags);
  alignas(32) uint8_t pred[S * S];
  Predict<N>(k, pred, S, ref, refPitch, pos);
  for (int r = 0; r < S; r += 8) {
    for (int c = 0; c < S; c += 16) {
      t.add_residual(dst + ptrdiff_t(pitch) * r + c, pitch, &res[r][c], S * 2, pred + r * S + c, S);
    }
  }
}

template <int N>
void SetPixelDcs(uint16_t* words, const uint8_t* px, int32_t pitch) {
  for (int gy = 0; gy < N; ++gy) {
    uint32_t dcs[N];
    const uint8_t* band = px + ptrdiff_t(pitch) * 8 * gy;
    if (N == 4) {
      Kivo2DspBlockAvg16(dcs, band, pitch);
    } else {
      Kivo2DspBlockSums16(dcs, band, pitch);
    }
    for (int gx = 0; gx < N; ++gx) {
      uint16_t& w = words[BlockAt(gx, gy)];
      w = uint16_t((w & 0xE000) | dcs[gx]);
    }
  }
}

template <int N>
void ReconstructRow(Kivo2DecoderState* s, uint8_t* dst, int32_t dstPitch, const uint8_t* ref, int32_t refPitch,
                    int plane, uint32_t row) {
  constexpr int S = Mb<N>::S, B = Mb<N>::Blocks;
  const uint32_t columns = s->mbColumns;
  uint16_t* words = s->blockWords[plane] + size_t(row) * columns * B;
  const uint8_t* region = s->coefRegion[plane];
  const uint32_t slice = Kivo2SliceOfRow(s, row);
  const int32_t* positions = s->motionPositions + size_t(slice) * columns * 8;
  int16_t* blockRow = s->coefBlocks[plane] + size_t(slice) * columns * B * 64;
  const bool above = !Kivo2FirstRowOfSlice(s, row);
  // A last row of half height is built in full in a scratch area; only its upper half is stored.
  const bool halfRow = row + 1 == s->mbRows && s->alignedHeight % 32 == 16;
  alignas(32) uint8_t scratch[S * S];
  uint8_t* rowDst = dst + ptrdiff_t(dstPitch) * S * row;
  const RowKernels kernels{&Kivo2TransformKernels(), Kivo2KernelSlots(),
                           __atomic_load_n(&Kivo2PairKernelsOn, __ATOMIC_RELAXED) != 0};
  alignas(32) int16_t coefs[2][64] = {};

  for (uint32_t i = 0; i < columns; ++i) {
    uint16_t* w = words + size_t(i) * B;
    const bool intra = w[0] & kKivo2WordIntra;
    if (intra) PredictIntraDcs<N>(w, i > 0, above, size_t(columns) * B);
    uint32_t offset;
    std::memcpy(&offset, region + 4 * (size_t(row) * columns + i), 4);
    const uint8_t* record = offset ? region + 4 * size_t(offset) : nullptr;
    uint8_t* out = halfRow ? scratch : rowDst + S * i;
    const int32_t pitch = halfRow ? S : dstPitch;
    ReconstructMb<N>(kernels, coefs, w, record, blockRow + size_t(i) * B * 64, intra, s->frameFlags, out, pitch, ref,
                     refPitch, positions + 8 * i);
    if (halfRow) {
      for (int r = 0; r < S / 2; ++r) std::memcpy(rowDst + ptrdiff_t(dstPitch) * r + S * i, scratch + S * r, S);
    }
    if (!intra && i + 1 < columns && (w[B] & kKivo2WordIntra)) SetPixelDcs<N>(w, out, pitch);
  }
}

}  // namespace

uint32_t Kivo2SliceOfRow(const Kivo2DecoderState* s, uint32_t row) {
  uint32_t slice = 0;
  while (slice + 1 < s->layout->sliceCount && s->layout->sliceEnds[slice] <= 32 * row) ++slice;
  return slice;
}

int32_t Kivo2ClampPosition(int32_t value, int32_t low, int32_t high, bool revised) {
  if (revised) return std::clamp(value, low, high);
  if (uint32_t(value) - uint32_t(low) <= uint32_t(high)) return value;
  return uint32_t(value) < uint32_t(low) ? low : high;
}

namespace {

// Four 32-bit lanes: one macroblock's positions x, y of two quadrants side by side.
using Lanes = int32_t __attribute__((vector_size(16)));
using Lanes16 = int16_t __attribute__((vector_size(8)));

// Where the mask lanes are set, b; elsewhere a.
inline Lanes Choose(Lanes mask, Lanes a, Lanes b) { return (a & ~mask) | (b & mask); }

// The positions of a row's macroblocks, each coordinate limited by the clamp pair of its parity
// (pairs whole, half: low then high, as lanes x, y, x, y), with the clamping of the frame's mode. Four
// coordinates at a time: the upper quadrants, then the lower ones.
template <bool kRevised>
void MotionPositionsOf(const int16_t* vectors, int32_t* out, uint32_t columns, uint32_t row, const Lanes (&low)[2],
                       const Lanes (&high)[2]) {
  const int32_t top = int32_t(64 * row);
  Lanes base[2] = {Lanes{0, top, 32, top}, Lanes{0, top + 32, 32, top + 32}};
  const Lanes step = {64, 0, 64, 0};
  for (uint32_t i = 0; i < columns; ++i) {
    for (int half = 0; half < 2; ++half) {
      Lanes16 v16;
      std::memcpy(&v16, vectors + 8 * i + 4 * half, sizeof v16);
      const Lanes v = __builtin_convertvector(v16, Lanes) + base[half];
      const Lanes odd = (v & 1) != 0;
      const Lanes lo = Choose(odd, low[0], low[1]), hi = Choose(odd, high[0], high[1]);
      Lanes limited;
      if (kRevised) {
        limited = Choose(v < lo, Choose(hi < v, v, hi), lo);
      } else {
        using Unsigned = uint32_t __attribute__((vector_size(16)));
        const Unsigned u = Unsigned(v), ulo = Unsigned(lo);
        limited = Choose((u - ulo) <= Unsigned(hi), Choose(u < ulo, hi, lo), v);
      }
      std::memcpy(out + 8 * i + 4 * half, &limited, sizeof limited);
      base[half] += step;
    }
  }
}

}  // namespace

void Kivo2MotionPositions(Kivo2DecoderState* s, uint32_t slice, uint32_t row) {
  const int16_t* vectors = s->vectors + size_t(slice) * s->mbColumns * 8;
  int32_t* out = s->motionPositions + size_t(slice) * s->mbColumns * 8;
  const int32_t* c = s->clamp;
  const Lanes low[2] = {Lanes{c[kKivo2ClampXWholeLow], c[kKivo2ClampYWholeLow], c[kKivo2ClampXWholeLow], c[kKivo2ClampYWholeLow]},
                        Lanes{c[kKivo2ClampXHalfLow], c[kKivo2ClampYHalfLow], c[kKivo2ClampXHalfLow], c[kKivo2ClampYHalfLow]}};
  const Lanes high[2] = {
      Lanes{c[kKivo2ClampXWholeHigh], c[kKivo2ClampYWholeHigh], c[kKivo2ClampXWholeHigh], c[kKivo2ClampYWholeHigh]},
      Lanes{c[kKivo2ClampXHalfHigh], c[kKivo2ClampYHalfHigh], c[kKivo2ClampXHalfHigh], c[kKivo2ClampYHalfHigh]}};
  if (s->frameFlags & kKivo2FlagRevisedClamp) {
    MotionPositionsOf<true>(vectors, out, s->mbColumns, row, low, high);
  } else {
    MotionPositionsOf<false>(vectors, out, s->mbColumns, row, low, high);
  }
}

void Kivo2ReconstructLumaRow(Kivo2DecoderState* s, uint8_t* dst, int32_t dstPitch, const uint8_t* ref,
                             int32_t refPitch, int plane, uint32_t row) {
  ReconstructRow<4>(s, dst, dstPitch, ref, refPitch, plane, row);
}

void Kivo2ReconstructChromaRow(Kivo2DecoderState* s, uint8_t* dst, int32_t dstPitch, const uint8_t* ref,
                               int32_t refPitch, int plane, uint32_t row) {
  ReconstructRow<2>(s, dst, dstPitch, ref, refPitch, plane, row);
}

void Kivo2SetPixelDcs(uint16_t* words, bool chroma, const uint8_t* px, int32_t pitch) {
  chroma ? SetPixelDcs<2>(words, px, pitch) : SetPixelDcs<4>(words, px, pitch);
}
