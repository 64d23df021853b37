// Revision-f macroblocks: the syntax of one macroblock read plane by plane, each plane reconstructed
// as soon as it is read: intra blocks through the float transform, skip copies, motion predictions and
// residuals added to them. Halves that the call does not store go to scratch, where an intra
// macroblock to the right reads them for its DC prediction, or are left out (intra).
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kivo/decode/kivo2_dsp.h"
#include "kivo/decode/kivo2f_internal.h"
#include "kivo/decode/kivo2f_syntax.h"
#include "kivo/decode/kivo2f_tables.h"
#include "kivo/decode/kivo2f_transform.h"

namespace {

// Where one plane of a macroblock goes: its top half (luma rows 0..15, chroma rows 0..7) and its
// bottom half, each in the frame or in scratch, and whether the frame holds it.
struct PlaneTarget {
  uint8_t* half[2];
  int32_t pitch[2];
  bool stored[2];
  const uint8_t* ref;  // reference plane (null in key frames), and its pitch
  int32_t refPitch;
};

// Top-left pixel of luma or alpha quadrant q.
inline uint8_t* QuadrantAt(const PlaneTarget& t, int q) { return t.half[q >> 1] + 16 * (q & 1); }

inline int16_t DcField(int32_t dc, bool chroma) {
  const int32_t rounded = chroma ? dc : Kivo2FTruncate(float(dc) + kKivo2FRoundHalf);
  return int16_t(Kivo2FSaturate16(rounded) & 0x0FFF);
}

inline int16_t SignExtend12(uint16_t word) { return int16_t(uint16_t(word << 4)) >> 4; }

// Block word of an intra block from its DC field and its remaining-coefficient count.
inline uint16_t IntraWord(int16_t dcField, uint32_t remaining) {
  const uint32_t nonzero = 63 - remaining;
  const uint32_t cls = 4 + (nonzero < 8) + (nonzero < 4) + (nonzero == 0);
  return uint16_t(cls << 13 | uint16_t(dcField));
}

// Grid index (row x 4 + column) of sub-block i of luma quadrant q.
inline int LumaGrid(int q, int i) { return ((q >> 1) * 2 + (i >> 1)) * 4 + (q & 1) * 2 + (i & 1); }

// Block order index of grid position (row, column): the inverse of LumaGrid.
inline int LumaBlock(int row, int col) { return (row >> 1) * 8 + (col >> 1) * 4 + (row & 1) * 2 + (col & 1); }

struct MbContext {
  Kivo2FCall* c;
  Kivo2BitReader* r;
  uint32_t x;
  Kivo2FAvailability avail;
  PlaneTarget target[kKivo2FPlanes];
  int32_t positions[8];
  Kivo2FScratch* scratch;
};

void ToFloats(const int32_t* dcs, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = float(dcs[i]);
}

// Where plane p of the macroblock at column x of the current row is: each half in the frame when the
// row stores it, else in scratch (which holds the halves of the last non-intra macroblock decoded).
PlaneTarget TargetOf(const Kivo2FCall* c, Kivo2FScratch* scratch, int p, uint32_t x) {
  PlaneTarget t{};
  if (!c->dst[p]) return t;
  const bool chroma = Kivo2FIsChroma(p);
  const bool stored[2] = {c->storedLo == 0 && c->storedHi >= 2, c->storedHi == 4 && c->storedLo <= 2};
  const ptrdiff_t px = chroma ? x * 16 : x * 32, py = chroma ? c->y / 2 : c->y;
  for (int h = 0; h < 2; ++h) {
    t.stored[h] = stored[h];
    if (stored[h]) {
      t.half[h] = c->dst[p] + (py + h * (chroma ? 8 : 16)) * c->dstPitch[p] + px;
      t.pitch[h] = c->dstPitch[p];
    } else {
      t.half[h] = scratch->half[p][h];
      t.pitch[h] = chroma ? 16 : 32;
    }
  }
  t.ref = c->ref[p];
  t.refPitch = c->refPitch[p];
  return t;
}

inline bool IntraWordAt(const uint16_t* words) { return words[0] & 0x8000; }

// The values the DC prediction of an intra plane takes from outside the macroblock: the DCs of intra
// neighbours (the left one's as decoded, the DC fields of the above ones' bottom words), else the
// block sums of their reconstructed pixels, which no filter has touched yet: the left macroblock's
// right column (in the frame or in scratch), the eight rows above.
Kivo2FDcNeighbours IntraNeighbours(const MbContext& m, int p, int32_t (&left)[4], int32_t (&above)[4]) {
  const Kivo2FCall* c = m.c;
  const int side = Kivo2FSide(p);
  const bool chroma = Kivo2FIsChroma(p);
  Kivo2FDcNeighbours n{nullptr, nullptr, 0};
  uint32_t sums[4];
  if (m.avail.left) {
    if (IntraWordAt(c->window[(m.x - 1) % 3].words[0])) {
      n.left = c->leftDc[p];
    } else if (c->dst[p]) {
      const PlaneTarget t = TargetOf(c, m.scratch, p, m.x - 1);
      for (int row = 0; row < side; ++row) {
        const int h = chroma ? row : row >> 1;
        const ptrdiff_t down = chroma ? 0 : (row & 1) * 8 * ptrdiff_t(t.pitch[h]);
        Kivo2DspBlockMean8(sums, t.half[h] + (chroma ? 8 : 24) + down, t.pitch[h]);
        left[row] = int32_t(sums[0]);
      }
      n.left = left;
    } else {
      n.left = left;  // parsed only: the values do not matter
    }
  }
  if (m.avail.above) {
    const uint16_t* words = c->above[m.x].words + kKivo2FAboveWordsAt[p] + side;  // the bottom block row
    const uint8_t* rows = c->dst[p] ? c->dst[p] + ptrdiff_t((chroma ? c->y / 2 : c->y) - 8) * c->dstPitch[p] +
                                          (chroma ? 16 : 32) * ptrdiff_t(m.x)
                                    : nullptr;
    if (IntraWordAt(words)) {
      for (int col = 0; col < side; ++col) above[col] = SignExtend12(words[col]);
    } else if (rows) {
      (chroma ? Kivo2DspBlockSums16 : Kivo2DspBlockAvg16)(sums, rows, c->dstPitch[p]);
      for (int col = 0; col < side; ++col) above[col] = int32_t(sums[col]);
    }
    n.above = above;
    if (m.avail.left) {
      const uint16_t* aboveLeft = c->above[m.x - 1].words + kKivo2FAboveWordsAt[p] + side;
      if (IntraWordAt(aboveLeft)) {
        n.aboveLeft = SignExtend12(aboveLeft[side - 1]);
      } else if (rows) {
        Kivo2DspBlockMean8(sums, rows - 8, c->dstPitch[p]);
        n.aboveLeft = int32_t(sums[0]);
      }
    }
  }
  return n;
}

void DecodeIntraPlane(MbContext& m, int p, Kivo2FMbWords& mb) {
  Kivo2FCall* c = m.c;
  const bool chroma = Kivo2FIsChroma(p);
  const int side = Kivo2FSide(p), blocks = side * side;
  const uint32_t mask = chroma ? Kivo2FReadChromaMask(m.r, c->maskPredictor[p]) : Kivo2FReadLumaMask(m.r, c->maskPredictor[p]);
  c->maskPredictor[p] = mask;
  const int q = Kivo2FReadQuantDelta(m.r, &c->quantiser[p]);
  int32_t left[4] = {}, above[4] = {};
  int32_t dcs[16];
  const Kivo2FDcNeighbours neighbours = IntraNeighbours(m, p, left, above);
  if (chroma)
    Kivo2FReadChromaDc(m.r, neighbours, q, true, 0, kKivo2FIntraDcMax, dcs);
  else
    Kivo2FReadLumaDc(m.r, neighbours, q, true, 0, kKivo2FIntraDcMax, dcs);

  const PlaneTarget& t = m.target[p];
  Kivo2FScratch& s = *m.scratch;
  const float* weights = chroma ? kKivo2FWeightChroma : kKivo2FWeightLumaIntra;
  for (int g = 0; g < blocks / 4; ++g) {
    const uint32_t remaining = Kivo2FReadAcCoefficients(m.r, mask >> 4 * g, chroma ? kKivo2FScanChroma : kKivo2FScanLuma, s.group);
    for (int i = 0; i < 4; ++i) {
      const int b = chroma ? i : 4 * g + i;
      mb.words[p][chroma ? i : LumaGrid(g, i)] = IntraWord(DcField(dcs[b], chroma), remaining >> 8 * i & 0xFF);
    }
    if (remaining == kKivo2FNoAc || !t.half[0]) continue;  // DC only: the fill paints the group
    const int half = chroma ? 0 : g >> 1;
    if (!t.stored[half] && (chroma ? !t.stored[1] : true)) continue;
    float dcf[4];
    ToFloats(dcs + (chroma ? 0 : 4 * g), dcf, 4);
    Kivo2FInverseTransform4(s.samples, s.group, q, weights, dcf);
    if (chroma) {
      Kivo2FStoreBlocks16(s.samples, t.half[0], t.pitch[0], t.half[1], t.pitch[1]);
    } else {
      uint8_t* top = QuadrantAt(t, g);
      Kivo2FStoreBlocks16(s.samples, top, t.pitch[half], top + 8 * ptrdiff_t(t.pitch[half]), t.pitch[half]);
    }
  }
  // What the next macroblock predicts from: the DCs of the right column.
  for (int row = 0; row < side; ++row) c->leftDc[p][row] = dcs[chroma ? 2 * row + 1 : LumaBlock(row, 3)];
}

// The prediction of one plane of a motion macroblock into a 16x16 area: luma quadrant q (16x16 at
// half-sample positions) or the four chroma blocks (8x8 at quarter-sample positions).
void PredictLumaQuadrant(const MbContext& m, const PlaneTarget& t, int q, uint8_t* dst, int32_t pitch) {
  Kivo2MotionHalf16(dst, t.ref, m.positions[2 * q], m.positions[2 * q + 1], pitch, t.refPitch);
}

void PredictChroma(const MbContext& m, const PlaneTarget& t, uint8_t* top, int32_t topPitch, uint8_t* bottom,
                   int32_t bottomPitch) {
  for (int i = 0; i < 4; ++i) {
    uint8_t* dst = (i < 2 ? top : bottom) + 8 * (i & 1);
    Kivo2MotionQuarter8(dst, t.ref, m.positions[2 * i], m.positions[2 * i + 1], i < 2 ? topPitch : bottomPitch, t.refPitch);
  }
}

void DecodeResidualPlane(MbContext& m, int p) {
  Kivo2FCall* c = m.c;
  const bool chroma = Kivo2FIsChroma(p);
  const int blocks = chroma ? 4 : 16;
  const uint32_t mask = chroma ? Kivo2FReadChromaMask(m.r, c->maskPredictor[4 + p])
                               : Kivo2FReadLumaMask(m.r, c->maskPredictor[4 + p]);
  c->maskPredictor[4 + p] = mask;
  const int q = Kivo2FReadQuantDelta(m.r, &c->quantiser[4 + p]);
  int32_t dcs[16];
  const Kivo2FDcNeighbours none{nullptr, nullptr, 0};
  if (chroma)
    Kivo2FReadChromaDc(m.r, none, q, false, -kKivo2FResidualDcMax, kKivo2FResidualDcMax, dcs);
  else
    Kivo2FReadLumaDc(m.r, none, q, false, -kKivo2FResidualDcMax, kKivo2FResidualDcMax, dcs);

  const PlaneTarget& t = m.target[p];
  Kivo2FScratch& s = *m.scratch;
  for (int g = 0; g < blocks / 4; ++g) {
    const uint32_t remaining = Kivo2FReadAcCoefficients(m.r, mask >> 4 * g, chroma ? kKivo2FScanChroma : kKivo2FScanLuma, s.group);
    if (!t.half[0]) continue;
    uint8_t *top, *bottom;
    int32_t topPitch, bottomPitch;
    if (chroma) {
      PredictChroma(m, t, s.pred, 16, s.pred + 128, 16);
      top = t.half[0], topPitch = t.pitch[0], bottom = t.half[1], bottomPitch = t.pitch[1];
    } else {
      PredictLumaQuadrant(m, t, g, s.pred, 16);
      const int half = g >> 1;
      top = QuadrantAt(t, g), topPitch = bottomPitch = t.pitch[half];
      bottom = top + 8 * ptrdiff_t(topPitch);
    }
    float dcf[4];
    ToFloats(dcs + 4 * g, dcf, 4);
    if (remaining == kKivo2FNoAc) {
      Kivo2FAddDcOnly16(dcf, s.pred, top, topPitch, bottom, bottomPitch);
    } else {
      Kivo2FInverseTransform4(s.samples, s.group, q, chroma ? kKivo2FWeightChroma : kKivo2FWeightLumaInter, dcf);
      Kivo2FAddResidual16(s.samples, s.pred, top, topPitch, bottom, bottomPitch);
    }
  }
}

void PredictPlane(const MbContext& m, int p) {
  const PlaneTarget& t = m.target[p];
  if (!t.half[0]) return;
  if (Kivo2FIsChroma(p)) {
    PredictChroma(m, t, t.half[0], t.pitch[0], t.half[1], t.pitch[1]);
    return;
  }
  for (int q = 0; q < 4; ++q) PredictLumaQuadrant(m, t, q, QuadrantAt(t, q), t.pitch[q >> 1]);
}

// A skip macroblock copies the reference at its own position. A bottom half below the buffer (kept
// only in scratch) copies the rows of the top half instead, the rows below not existing.
void CopyPlane(const MbContext& m, int p) {
  const PlaneTarget& t = m.target[p];
  if (!t.half[0]) return;
  const bool chroma = Kivo2FIsChroma(p);
  const int rows = chroma ? 8 : 16;
  const uint32_t belowBuffer = m.c->rowFlags & kKivo2FBelowBuffer;
  const ptrdiff_t x = chroma ? m.x * 16 : m.x * 32, y = chroma ? m.c->y / 2 : m.c->y;
  for (int h = 0; h < 2; ++h) {
    const uint8_t* src = t.ref + (y + (h && !belowBuffer ? rows : 0)) * t.refPitch + x;
    for (int col = 0; col < (chroma ? 16 : 32); col += 16) {
      if (src == t.half[h]) continue;  // a one-buffer ring predicts from the picture itself
      if (chroma)
        Kivo2Copy16x8(t.half[h] + col, t.pitch[h], src + col, t.refPitch);
      else
        Kivo2Copy16x16(t.half[h] + col, t.pitch[h], src + col, t.refPitch);
    }
  }
}

// The first eight reference rows of each luma quadrant's prediction, ahead of the predictions.
void PrefetchReference(const MbContext& m) {
  const PlaneTarget& t = m.target[kKivo2FPlaneY];
  for (int q = 0; q < 4; ++q) {
    const uint8_t* row = t.ref + ptrdiff_t(m.positions[2 * q + 1] >> 1) * t.refPitch + (m.positions[2 * q] >> 1);
    for (int r = 0; r < 8; ++r) __builtin_prefetch(row + r * ptrdiff_t(t.refPitch));
  }
}

bool Decoded(const Kivo2FCall* c, int p) { return p != kKivo2FPlaneAlpha || c->parseAlpha; }

}  // namespace

void Kivo2FClampVectors(int32_t* positions, uint32_t mbX, uint32_t mbY, const int32_t* vectors, uint32_t width2,
                        uint32_t height2) {
  for (int i = 0; i < 4; ++i) {
    for (int axis = 0; axis < 2; ++axis) {
      const uint32_t limit = axis ? height2 : width2;
      const uint32_t origin = axis ? 2 * mbY + 32 * uint32_t(i >> 1) : 2 * mbX + 32 * uint32_t(i & 1);
      uint32_t p = origin + uint32_t(vectors[2 * i + axis]);
      const bool odd = (p & 1) && limit >= 42;  // a half-sample filter needs 21 rows or columns
      const uint32_t low = odd ? 4 : 0, margin = odd ? 42 : 32;
      if (p - low > limit - margin) p = p < low ? low : limit - margin;
      positions[2 * i + axis] = int32_t(p);
    }
  }
}

void Kivo2FDecodeMacroblock(Kivo2FCall* c, Kivo2BitReader* r, uint32_t x) {
  MbContext m{c, r, x, {x > 0, !(c->rowFlags & (kKivo2FSliceTop | kKivo2FFrameRow0))}, {}, {}, &c->scratch};
  for (int p = 0; p < kKivo2FPlanes; ++p) m.target[p] = TargetOf(c, m.scratch, p, x);
  Kivo2FMbWords& mb = c->window[x % 3];
  std::memset(&mb, 0, sizeof mb);
  const uint32_t type = c->key ? kKivo2FIntra : Kivo2FReadBlockType(r);
  int32_t* vectors = c->key ? nullptr : c->vectors + 8 * x;
  const int32_t* left = x > 0 && vectors ? vectors - 8 : nullptr;
  const int32_t* above = vectors ? c->aboveVectors + 8 * x : nullptr;
  const int32_t* aboveLeft = x > 0 && vectors ? above - 8 : nullptr;

  if (type == kKivo2FIntra) {
    for (int p = 0; p < kKivo2FPlanes; ++p)
      if (Decoded(c, p)) DecodeIntraPlane(m, p, mb);
    if (vectors) Kivo2FPredictIntraVectors(m.avail, left, above, aboveLeft, vectors);
    return;
  }
  if (type == kKivo2FSkip) {
    std::fill(vectors, vectors + 8, 0);
    for (int p = 0; p < kKivo2FPlanes; ++p) CopyPlane(m, p);
  } else {
    Kivo2FReadMotionVectors(r, m.avail, left, above, aboveLeft, vectors);
    Kivo2FClampVectors(m.positions, 32 * x, c->y, vectors, 2 * c->width, 2 * c->height);
    PrefetchReference(m);
    for (int p = 0; p < kKivo2FPlanes; ++p) {
      if (type == kKivo2FMotion)
        PredictPlane(m, p);
      else if (Decoded(c, p))
        DecodeResidualPlane(m, p);
    }
  }
}
