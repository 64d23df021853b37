// Scalar kernels: the reference every processor variant must match byte for byte.
#include <bit>
#include <cstddef>
#include <utility>

#include "kivo/decode/kivo2_dsp.h"
#include "kivo/decode/kivo2_kernel_sets.h"

namespace {

// ---- Quarter-sample bilinear 8x8 ----------------------------------------------------------------

// out = ((4-fx)(4-fy) A + fx(4-fy) B + (4-fx) fy C + fx fy D + 8) >> 4. Column 8 is read only when
// fx is not 0, row 8 only when fy is not 0.
template <int fx, int fy>
void Bilinear8(const uint8_t* src, uint8_t* dst, int32_t src_pitch, int32_t dst_pitch) {
  for (int r = 0; r < 8; ++r) {
    const uint8_t* s0 = src + ptrdiff_t(r) * src_pitch;
    const uint8_t* s1 = s0 + src_pitch;
    uint8_t* d = dst + ptrdiff_t(r) * dst_pitch;
    for (int c = 0; c < 8; ++c) {
      int sum = (4 - fx) * (4 - fy) * s0[c];
      if (fx) sum += fx * (4 - fy) * s0[c + 1];
      if (fy) sum += (4 - fx) * fy * s1[c];
      if (fx && fy) sum += fx * fy * s1[c + 1];
      d[c] = uint8_t((sum + 8) >> 4);
    }
  }
}

// ---- Half-sample six-tap 16x16 ------------------------------------------------------------------

// The value halfway between s0 and s1 of six samples s-2..s3; the two halvings floor separately.
inline int SixTap(int m2, int m1, int s0, int s1, int s2, int s3) {
  return ((19 * (s0 + s1) >> 1) + ((m2 + s3) >> 1) - 2 * (m1 + s2) + 8) >> 4;
}

inline uint8_t ClampByte(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

void SixTapCopy(const uint8_t* src, uint8_t* dst, int32_t src_pitch, int32_t dst_pitch) {
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) dst[ptrdiff_t(r) * dst_pitch + c] = src[ptrdiff_t(r) * src_pitch + c];
}

void SixTapVertical(const uint8_t* src, uint8_t* dst, int32_t src_pitch, int32_t dst_pitch) {
  for (int r = 0; r < 16; ++r) {
    const uint8_t* s = src + ptrdiff_t(r) * src_pitch;
    const ptrdiff_t p = src_pitch;
    for (int c = 0; c < 16; ++c)
      dst[ptrdiff_t(r) * dst_pitch + c] =
          ClampByte(SixTap(s[c - 2 * p], s[c - p], s[c], s[c + p], s[c + 2 * p], s[c + 3 * p]));
  }
}

void SixTapHorizontal(const uint8_t* src, uint8_t* dst, int32_t src_pitch, int32_t dst_pitch) {
  for (int r = 0; r < 16; ++r) {
    const uint8_t* s = src + ptrdiff_t(r) * src_pitch;
    for (int c = 0; c < 16; ++c)
      dst[ptrdiff_t(r) * dst_pitch + c] = ClampByte(SixTap(s[c - 2], s[c - 1], s[c], s[c + 1], s[c + 2], s[c + 3]));
  }
}

// Horizontal pass over rows -2..18 without clamping, then the vertical pass over its results.
void SixTapBoth(const uint8_t* src, uint8_t* dst, int32_t src_pitch, int32_t dst_pitch) {
  int16_t t[21][16];
  for (int i = 0; i < 21; ++i) {
    const uint8_t* s = src + ptrdiff_t(i - 2) * src_pitch;
    for (int c = 0; c < 16; ++c) t[i][c] = int16_t(SixTap(s[c - 2], s[c - 1], s[c], s[c + 1], s[c + 2], s[c + 3]));
  }
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c)
      dst[ptrdiff_t(r) * dst_pitch + c] =
          ClampByte(SixTap(t[r][c], t[r + 1][c], t[r + 2][c], t[r + 3][c], t[r + 4][c], t[r + 5][c]));
}

// ---- Smooth fill of level-only blocks -----------------------------------------------------------

// w is close to g when the larger of the two wrapped 16-bit differences is below the threshold.
inline bool Close(uint16_t w, uint16_t g, int16_t threshold) {
  const int16_t a = int16_t(uint16_t(w - g)), b = int16_t(uint16_t(g - w));
  return (a > b ? a : b) < threshold;
}

inline int Level(uint16_t w) { return w & 0x1FFF; }

// The levels block k (0 left, 1 right) of the pair takes from itself and its eight neighbours: a
// side neighbour's own level when close, else the block's; a corner's when close, else its side's.
void ResolveNeighbours(const uint16_t* a, const uint16_t* b, const uint16_t* c, int16_t threshold, int k,
                       int (&v)[9]) {
  const uint16_t g = b[1 + k];
  const int cv = Level(g);
  auto pick = [&](uint16_t w, int fallback) { return Close(w, g, threshold) ? Level(w) : fallback; };
  v[kFCentre] = cv;
  v[kFLeft] = pick(b[k], cv);
  v[kFRight] = pick(b[k + 2], cv);
  v[kFUp] = pick(a[1 + k], cv);
  v[kFDown] = pick(c[1 + k], cv);
  v[kFTopLeft] = pick(a[k], v[kFLeft]);
  v[kFTopRight] = pick(a[k + 2], v[kFRight]);
  v[kFBottomLeft] = pick(c[k], v[kFLeft]);
  v[kFBottomRight] = pick(c[k + 2], v[kFRight]);
}

// Paints block k (0 left, 1 right) of the pair.
void FillBlock(const uint16_t* a, const uint16_t* b, const uint16_t* c, int16_t threshold, uint8_t* dst,
               int32_t pitch, int k) {
  int v[9];
  ResolveNeighbours(a, b, c, threshold, k, v);
  const int cv = v[kFCentre], l = v[kFLeft], r = v[kFRight], u = v[kFUp], d = v[kFDown];
  const int tl = v[kFTopLeft], tr = v[kFTopRight], bl = v[kFBottomLeft], br = v[kFBottomRight];

  int hu[8], hc[8], hd[8];
  for (int j = 0; j < 8; ++j) {
    const int wn = kKivo2FillNear[j], wf = kKivo2FillFar[j];
    hu[j] = u + (((tl - u) * wn) >> 7) + (((tr - u) * wf) >> 7) + 4;
    hc[j] = cv + (((l - cv) * wn) >> 7) + (((r - cv) * wf) >> 7) + 4;
    hd[j] = d + (((bl - d) * wn) >> 7) + (((br - d) * wf) >> 7) + 4;
  }
  for (int i = 0; i < 8; ++i) {
    const int wn = kKivo2FillNear[i], wf = kKivo2FillFar[i];
    uint8_t* row = dst + ptrdiff_t(i) * pitch + 8 * k;
    for (int j = 0; j < 8; ++j) {
      const int p = hc[j] + (((hu[j] - hc[j]) * wn) >> 7) + (((hd[j] - hc[j]) * wf) >> 7);
      row[j] = ClampByte(p >> 3);
    }
  }
}

template <int pattern>
void DcFill(const uint16_t* above, const uint16_t* row, const uint16_t* below, const int16_t* threshold,
            uint8_t* dst, int32_t pitch) {
  if (pattern & 1) FillBlock(above, row, below, threshold[0], dst, pitch, 0);
  if (pattern & 2) FillBlock(above, row, below, threshold[0], dst, pitch, 1);
}

// Revision-f fill of block k: per pixel a float sum of weight x level in the fixed order of its half
// row, rounded by truncating after adding the constant just below one half.
void FFillBlock(const uint16_t* a, const uint16_t* b, const uint16_t* c, int16_t threshold, uint8_t* dst,
                int32_t pitch, int k) {
  int v[9];
  ResolveNeighbours(a, b, c, threshold, k, v);
  const float round = std::bit_cast<float>(kKivo2FFillRoundBits);
  for (int i = 0; i < 8; ++i) {
    uint8_t* row = dst + ptrdiff_t(i) * pitch + 8 * k;
    for (int half = 0; half < 2; ++half) {
      const Kivo2FFillTerms& terms = kKivo2FFillTerms[i][half];
      for (int p = 0; p < 4; ++p) {
        float sum = terms.weight[0][p] * float(v[terms.neighbour[0]]);
        for (int t = 1; t < terms.count; ++t) sum += terms.weight[t][p] * float(v[terms.neighbour[t]]);
        int value = int(sum + round);
        value = value < -32768 ? -32768 : value > 32767 ? 32767 : value;
        row[4 * half + p] = ClampByte(value);
      }
    }
  }
}

template <int pattern>
void FFill(const uint16_t* above, const uint16_t* row, const uint16_t* below, const int16_t* threshold,
           uint8_t* dst, int32_t pitch) {
  if (pattern & 1) FFillBlock(above, row, below, threshold[0], dst, pitch, 0);
  if (pattern & 2) FFillBlock(above, row, below, threshold[0], dst, pitch, 1);
}

// ---- Frame edge filters -------------------------------------------------------------------------

// The edge filter of one line p1, p0 | q0, q1 with the masks of the code.
inline void FilterLine(uint8_t* p1, uint8_t* p0, uint8_t* q0, uint8_t* q1, const uint16_t* mask) {
  const int d = *q0 - *p0;
  const int u = (2 * d + 8) >> 4, w = (4 * d + 8) >> 4;
  const int np1 = *p1 + u, np0 = *p0 + w, nq0 = *q0 - w, nq1 = *q1 - u;
  if (mask[0]) *p1 = ClampByte(np1);
  if (mask[1]) *p0 = ClampByte(np0);
  if (mask[2]) *q0 = ClampByte(nq0);
  if (mask[3]) *q1 = ClampByte(nq1);
}

void EdgeV(const uint16_t* mask, uint8_t* px, int32_t pitch) {
  for (int r = 0; r < 8; ++r) {
    uint8_t* q = px + ptrdiff_t(r) * pitch;
    FilterLine(q - 2, q - 1, q, q + 1, mask);
  }
}

void EdgeH(uint8_t* px, int32_t pitch, const uint16_t* maskLeft, const uint16_t* maskRight) {
  for (int c = 0; c < 16; ++c) {
    uint8_t* p = px + c;
    FilterLine(p, p + pitch, p + 2 * ptrdiff_t(pitch), p + 3 * ptrdiff_t(pitch), c < 8 ? maskLeft : maskRight);
  }
}

void EdgeCodes8(uint8_t* codes, const uint16_t* wordsP, const uint16_t* wordsQ, const int16_t* vectorsP,
                const int16_t* vectorsQ) {
  for (int j = 0; j < 8; ++j)
    codes[j] = uint8_t(Kivo2EdgeCode(wordsP[j], wordsQ[j], vectorsP + 2 * j, vectorsQ + 2 * j));
}

template <size_t... phase>
constexpr Kivo2KernelSet MakeSet(std::index_sequence<phase...>) {
  return {
      {Bilinear8<phase / 4, phase % 4>...},
      {Kivo2PairOfSingles<Bilinear8<phase / 4, phase % 4>>...},
      {SixTapCopy, SixTapVertical, SixTapHorizontal, SixTapBoth},
      {Kivo2PairOfSingles<SixTapCopy>, Kivo2PairOfSingles<SixTapVertical>, Kivo2PairOfSingles<SixTapHorizontal>,
       Kivo2PairOfSingles<SixTapBoth>},
      {nullptr, DcFill<1>, DcFill<2>, DcFill<3>},
      {nullptr, Kivo2PairOfFills<DcFill<1>>, Kivo2PairOfFills<DcFill<2>>, Kivo2PairOfFills<DcFill<3>>},
      {nullptr, FFill<1>, FFill<2>, FFill<3>},
      {EdgeV, EdgeH, EdgeCodes8, Kivo2SixteenCodes<EdgeCodes8>, Kivo2PairOfEdgesV<EdgeV>, Kivo2PairOfEdgesH<EdgeH>},
  };
}

}  // namespace

constinit const Kivo2KernelSet kKivo2KernelsC = MakeSet(std::make_index_sequence<16>());
