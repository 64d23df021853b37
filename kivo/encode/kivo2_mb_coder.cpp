#include "kivo/encode/kivo2_mb_coder.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "kivo/decode/kivo2_dsp.h"
#include "kivo/decode/kivo2_kernels.h"
#include "kivo/decode/kivo2_recon.h"
#include "kivo/decode/kivo2_residual.h"
#include "kivo/encode/kivo2_coef_choice.h"
#include "kivo/encode/kivo2_mb_codes.h"

namespace {

constexpr double kNoCost = 1e300;
// Weight of what lies outside the picture: its pixels hardly count, its bits do.
constexpr double kOutsideWeight = 1.1687185e-11;
constexpr uint32_t kHeaderMaxBits = 256;
constexpr uint32_t kPlaneMaxBits = 0x4000;
// A best coding at most this large and this distorted is good enough to skip the costlier candidates.
constexpr uint32_t kSmallBits = 2500;
constexpr float kSmallDistortion = 4000;

inline bool IsChroma(int p) { return Kivo2PlaneIsChroma(p); }
inline int AreasOf(int p) { return IsChroma(p) ? 1 : 4; }
inline int SizeOf(int p) { return IsChroma(p) ? 16 : 32; }
inline int32_t PitchOf(const Kivo2EncContext* c, int p) {
  return int32_t(IsChroma(p) ? c->chromaPitch : c->lumaPitch);
}
// Copies Rows rows of Width bytes as fixed-length copies written out row by row: the compiler turns
// each into a load and a store, where a loop spends as much again on its counting.
template <int Rows, int Width>
inline void CopyRows(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch) {
#pragma GCC unroll 32
  for (int r = 0; r < Rows; ++r) std::memcpy(dst + dstPitch * r, src + srcPitch * r, Width);
}
// Copies the square of a plane (32 rows of 32 bytes, or 16 of 16 for chroma).
inline void CopySquare(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, int size) {
  if (size == 32) {
    CopyRows<32, 32>(dst, dstPitch, src, srcPitch);
  } else {
    CopyRows<16, 16>(dst, dstPitch, src, srcPitch);
  }
}
// Copies a 16x16 area between the coder's own buffers, whose pitches are known here.
template <ptrdiff_t dstPitch, ptrdiff_t srcPitch>
inline void CopyArea(uint8_t* dst, const uint8_t* src) {
  CopyRows<16, 16>(dst, dstPitch, src, srcPitch);
}
// Offset of 16x16 area a (0..3) in a plane of the given pitch.
inline ptrdiff_t AreaOffset(int a, int32_t pitch) { return ptrdiff_t(pitch) * 16 * (a >> 1) + 16 * (a & 1); }

// The planes a macroblock of this frame codes: luma and both chroma, alpha when the frame codes it, the
// fifth plane when present.
inline bool PlaneUsed(const Kivo2EncContext* c, int p) {
  if (p == kKivo2PlaneAlpha) return c->alphaCoded;
  if (p == kKivo2PlaneHdr) return c->hdrPresent;
  return true;
}

// Block b of grid cell (gx, gy) in the decoder's nested quadrant order.
inline int BlockAt(int gx, int gy) { return (gy >> 1) * 8 + (gx >> 1) * 4 + (gy & 1) * 2 + (gx & 1); }


// Adds the time of its scope to one of the scratch's counters.
class Timed {
 public:
  Timed(Kivo2EncCoderScratch* s, Kivo2EncTimed what) : to_(&s->nanoseconds[what]), start_(Clock::now()) {}
  ~Timed() { *to_ += uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count()); }
  Timed(const Timed&) = delete;
  Timed& operator=(const Timed&) = delete;

 private:
  using Clock = std::chrono::steady_clock;
  uint64_t* to_;
  Clock::time_point start_;
};

// Which of a plane's two kept DC choices (see Coder) is the one at DC quantiser d.
inline int DcChoiceSlot(int d) { return d == Kivo2EncDcQuantiser(0) ? 0 : 1; }

// The choice of one macroblock under way.
struct Coder {
  Kivo2EncContext* ctx;
  Kivo2EncMacroblock* mb;
  Kivo2EncCoderScratch* s;
  Kivo2EncDistortionFunction distortion;
  double lambda;
  uint8_t list[4];  // the kind list this macroblock codes its kind against
  int predictedQuant[2];
  Kivo2EncVectorNeighbours neighbours;
  int32_t clamp[8];
  bool sourceReady;  // s->source holds the transformed source
  // Motion: the vectors found, their code and differences, and the prediction's distortion per plane.
  Kivo2EncVector vectors[4];
  int32_t diffs[8];
  uint16_t vectorCode[32];
  uint32_t vectorBits;
  float predDistortion[kKivo2Planes];
  // The prediction's distortion per area as the motion search measured it (-1: an area PlaneDistortion
  // skips), which a residual rebuild that adds nothing to the prediction takes.
  float predAreaDistortion[kKivo2Planes][4];
  // The coded candidate kept last, whose bits are yet to be written (from s->kept).
  struct {
    bool pending;
    int q;
    unsigned planeMask;
  } unwritten;
  // A DC choice made at one DC quantiser.
  struct DcChoice {
    int at;  // DC quantiser, -1: none yet
    int result;
    Kivo2EncDcCoding coding;
    int32_t recon[16];
  };
  // Per coded kind (0 intra, 1 inter) and plane, what the DC coding works out for the DCs and weight
  // kept beside it (valid until the kind's areas are transformed anew): the predicted-only coding,
  // which every quantiser tried shares (not for the corner table), and two choices: the one at DC
  // quantiser 8, which the quantisers up to 8 share and the search comes back to between others, and
  // the last one at any other. The choice of the quantiser tried last is also that of the plane in
  // s->plane, which a record of the candidate keeps.
  struct PlaneDcs {
    bool valid;
    double weight;
    float dcs[16];
    Kivo2EncDcPredicted predicted;
    DcChoice choices[2];  // by DcChoiceSlot
  } dcCodings[2][kKivo2Planes];
};

const Kivo2EncMacroblock* AboveLeft(const Kivo2EncMacroblock* mb) {
  return mb->left && mb->above ? mb->above->left : nullptr;
}

// The pattern plane p of a coded kind is coded against: the left macroblock's.
uint32_t PredictedPattern(const Kivo2EncMacroblock* mb, bool intra, int p) {
  return mb->left ? mb->left->pattern[intra ? 0 : 1][p] : 0;
}

// The DC choice of plane p of a coded kind (intra or motion with residual) at quantiser q.
const Coder::DcChoice& DcChoiceOf(const Coder& c, uint8_t kind, int p, int q) {
  return c.dcCodings[kind == kKivo2MbIntra ? 0 : 1][p].choices[DcChoiceSlot(Kivo2EncDcQuantiser(q))];
}

float Measure(const Coder& c, const uint8_t* recon, int32_t reconPitch, int p, int subArea,
              Kivo2EncReconActivity* activity = nullptr) {
  return c.distortion(recon, reconPitch, c.mb->source, p, PitchOf(c.ctx, p), subArea, activity);
}

// Distortion of a whole candidate plane held at recon: luma-sized planes by quarter (luma and the fifth
// plane skip the quarters outside the picture), chroma as one area. With areas, each area's measure is
// kept there too (-1 for a quarter skipped).
float PlaneDistortion(const Coder& c, const uint8_t* recon, int32_t reconPitch, int p, float* areas = nullptr) {
  if (IsChroma(p)) {
    const float d = Measure(c, recon, reconPitch, p, 0);
    if (areas) areas[0] = d;
    return d;
  }
  float d = 0;
  for (int q = 0; q < 4; ++q) {
    float m = -1;
    if (p == kKivo2PlaneAlpha || !(c.mb->quarterMask >> q & 1)) {
      m = Measure(c, recon + AreaOffset(q, reconPitch), reconPitch, p, q);
      d += m;
    }
    if (areas) areas[q] = m;
  }
  return d;
}

// The quantiser matrices of intra planes.
inline Kivo2MatrixSet IntraMatrix(int p) { return IsChroma(p) ? kKivo2MatrixIntraChroma : kKivo2MatrixIntraLuma; }

// ---- Preparation --------------------------------------------------------------------------------

void TransformSource(Coder& c) {
  if (c.sourceReady) return;
  for (int p = 0; p < kKivo2Planes; ++p) {
    if (!PlaneUsed(c.ctx, p)) continue;
    const int32_t pitch = PitchOf(c.ctx, p);
    for (int a = 0; a < AreasOf(p); ++a) {
      Kivo2EncFloatArea* area = &c.s->source[p][a];
      Kivo2EncGatherFloat4(area, c.mb->source.src[p] + AreaOffset(a, pitch), pitch);
      Kivo2EncForwardDct4(area);
      Kivo2EncWeighArea(&c.s->sourceScan[p][a], *area, IntraMatrix(p));
    }
    c.dcCodings[0][p].valid = false;
  }
  c.sourceReady = true;
}

// Squared (with kEnergy) and absolute AC sums of transformed areas of the used planes, chroma counted
// twice, each added up term by term in one running sum.
template <bool kEnergy>
void AcSums(const Coder& c, const Kivo2EncFloatArea (*areas)[4], double* energy, double* absSum) {
  double e = 0, t = 0;
  for (int p = 0; p < kKivo2Planes; ++p) {
    if (!PlaneUsed(c.ctx, p)) continue;
    const double weight = IsChroma(p) ? 2.0 : 1.0;
    double pe = 0, pt = 0;
    for (int a = 0; a < AreasOf(p); ++a) {
      for (int k = 1; k < 64; ++k) {
        // The four lanes widened, squared and made positive two at a time (each exact in doubles),
        // then added lane by lane.
        const __m128 v = _mm_load_ps(areas[p][a].v[k]);
        const __m128d sign = _mm_set1_pd(-0.0);
        for (const __m128d pair : {_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))}) {
          if (kEnergy) {
            const __m128d square = _mm_mul_pd(pair, pair);
            pe += _mm_cvtsd_f64(square);
            pe += _mm_cvtsd_f64(_mm_unpackhi_pd(square, square));
          }
          const __m128d magnitude = _mm_andnot_pd(sign, pair);
          pt += _mm_cvtsd_f64(magnitude);
          pt += _mm_cvtsd_f64(_mm_unpackhi_pd(magnitude, magnitude));
        }
      }
    }
    e += weight * pe;
    t += weight * pt;
  }
  if (kEnergy) *energy = e;
  *absSum = t;
}

// The absolute AC sum of AcSums from float sums, one per block and plane: each adds at most 252
// non-negative terms, so lies within 251 x 2^-24 (below 1.6e-5) of their exact sum, and so does the
// estimate of the whole.
double AcAbsSumEstimate(const Coder& c, const Kivo2EncFloatArea (*areas)[4]) {
  const __m128 sign = _mm_set1_ps(-0.0f);
  double t = 0;
  for (int p = 0; p < kKivo2Planes; ++p) {
    if (!PlaneUsed(c.ctx, p)) continue;
    __m128 sums = _mm_setzero_ps();
    for (int a = 0; a < AreasOf(p); ++a) {
#pragma GCC unroll 8
      for (int k = 1; k < 64; ++k) sums = _mm_add_ps(sums, _mm_andnot_ps(sign, _mm_load_ps(areas[p][a].v[k])));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, sums);
    t += (IsChroma(p) ? 2.0 : 1.0) * ((double(lanes[0]) + lanes[1]) + (double(lanes[2]) + lanes[3]));
  }
  return t;
}

// Whether a and b (not negative) lie so close that an estimate of one within 1.6e-5 of it might
// compare with the other differently than the exact value does.
bool TooCloseToCompare(double a, double b) { return std::fabs(a - b) <= 1e-4 * (a + b); }

// Distortion of the macroblock's region of a copy source (the reference or the previous
// reconstruction): luma quarters inside the picture, chroma twice, alpha and the fifth plane.
float CopyDistortionOf(const Coder& c, const uint8_t* const* planes, bool atMacroblock) {
  float d = 0;
  for (int p = 0; p < kKivo2Planes; ++p) {
    if (!PlaneUsed(c.ctx, p)) continue;
    if (!planes[p]) return 1e36f;
    const int32_t pitch = PitchOf(c.ctx, p);
    const uint8_t* at = planes[p];
    if (!atMacroblock) {
      at += IsChroma(p) ? ptrdiff_t(pitch) * (c.mb->y / 2) + c.mb->x / 2 : ptrdiff_t(pitch) * c.mb->y + c.mb->x;
    }
    if (IsChroma(p)) {
      if ((c.mb->quarterMask & 15) != 15) d += 2 * Measure(c, at, pitch, p, 0);
    } else {
      d += PlaneDistortion(c, at, pitch, p);
    }
  }
  return d;
}

// The rounded mean of the visible pixels of an 8x8 block of plane p at plane position (bx, by), by
// the alpha plane: a luma-sized pixel is visible under non-zero alpha, a chroma pixel when any of its
// four alpha pixels is. False when no pixel of the block is visible.
bool VisibleMean(const Coder& c, int p, int32_t bx, int32_t by, int* mean) {
  const Kivo2EncContext* ctx = c.ctx;
  const bool chroma = IsChroma(p);
  const int32_t pitch = PitchOf(ctx, p), alphaPitch = int32_t(ctx->lumaPitch);
  const int32_t mx = int32_t(chroma ? c.mb->x / 2 : c.mb->x), my = int32_t(chroma ? c.mb->y / 2 : c.mb->y);
  // Planes and alpha addressed from the macroblock, which may lie to the right of or below the block.
  const uint8_t* plane = c.mb->source.src[p] + ptrdiff_t(pitch) * (by - my) + (bx - mx);
  const uint8_t* alpha = c.mb->source.src[kKivo2PlaneAlpha];
  const int32_t ax = (chroma ? 2 * bx : bx) - int32_t(c.mb->x), ay = (chroma ? 2 * by : by) - int32_t(c.mb->y);
  uint32_t sum = 0, count = 0;
  for (int r = 0; r < 8; ++r) {
    for (int col = 0; col < 8; ++col) {
      bool visible;
      if (chroma) {
        const uint8_t* a = alpha + ptrdiff_t(alphaPitch) * (ay + 2 * r) + ax + 2 * col;
        visible = a[0] | a[1] | a[alphaPitch] | a[alphaPitch + 1];
      } else {
        visible = alpha[ptrdiff_t(alphaPitch) * (ay + r) + ax + col] != 0;
      }
      if (visible) sum += plane[ptrdiff_t(pitch) * r + col], ++count;
    }
  }
  if (!count) return false;
  *mean = int((sum + count / 2) / count);
  return true;
}

// Colours under zero alpha of plane p (luma, chroma, fifth plane) become those of what is visible
// nearby, block by block: a block's invisible pixels the mean of its visible ones, a wholly invisible
// block the mean of the visible means of its eight neighbours inside the plane (neutral without any).
void FillTransparent(Coder& c, int p) {
  const Kivo2EncContext* ctx = c.ctx;
  const bool chroma = IsChroma(p);
  const int32_t pitch = PitchOf(ctx, p), alphaPitch = int32_t(ctx->lumaPitch);
  const int32_t planeW = int32_t(chroma ? ctx->lumaWidth / 2 : ctx->lumaWidth);
  const int32_t planeH = int32_t(chroma ? ctx->lumaHeight / 2 : ctx->lumaHeight);
  const int32_t mx = int32_t(chroma ? c.mb->x / 2 : c.mb->x), my = int32_t(chroma ? c.mb->y / 2 : c.mb->y);
  uint8_t* plane = const_cast<uint8_t*>(c.mb->source.src[p]);
  const uint8_t* alpha = c.mb->source.src[kKivo2PlaneAlpha];
  const int size = SizeOf(p);
  for (int by = 0; by < size; by += 8) {
    for (int bx = 0; bx < size; bx += 8) {
      int mean;
      if (VisibleMean(c, p, mx + bx, my + by, &mean)) {
        for (int r = 0; r < 8; ++r) {
          for (int col = 0; col < 8; ++col) {
            const int ay = chroma ? 2 * (by + r) : by + r, ax = chroma ? 2 * (bx + col) : bx + col;
            const uint8_t* a = alpha + ptrdiff_t(alphaPitch) * ay + ax;
            const bool visible = chroma ? (a[0] | a[1] | a[alphaPitch] | a[alphaPitch + 1]) != 0 : a[0] != 0;
            if (!visible) plane[ptrdiff_t(pitch) * (by + r) + bx + col] = uint8_t(mean);
          }
        }
        continue;
      }
      int sum = 0, count = 0;
      for (int dy = -8; dy <= 8; dy += 8) {
        for (int dx = -8; dx <= 8; dx += 8) {
          const int32_t nx = mx + bx + dx, ny = my + by + dy;
          if ((!dx && !dy) || nx < 0 || ny < 0 || nx + 8 > planeW || ny + 8 > planeH) continue;
          int m;
          if (VisibleMean(c, p, nx, ny, &m)) sum += m, ++count;
        }
      }
      const int value = count ? (sum + count / 2) / count : chroma ? 128 : 0;
      for (int r = 0; r < 8; ++r) std::memset(plane + ptrdiff_t(pitch) * (by + r) + bx, value, 8);
    }
  }
}

// Quarters whose alpha, with an 8-pixel margin within the picture, is zero everywhere.
uint8_t TransparentQuarters(const Coder& c) {
  const Kivo2EncContext* ctx = c.ctx;
  const uint8_t* alpha = c.mb->source.src[kKivo2PlaneAlpha];
  const int32_t pitch = int32_t(ctx->lumaPitch);
  uint8_t quarters = 0;
  for (int q = 0; q < 4; ++q) {
    const int32_t x0 = std::max(int32_t(c.mb->x) + 16 * (q & 1) - 8, 0);
    const int32_t y0 = std::max(int32_t(c.mb->y) + 16 * (q >> 1) - 8, 0);
    const int32_t x1 = std::min(int32_t(c.mb->x) + 16 * (q & 1) + 24, int32_t(ctx->visibleWidth));
    const int32_t y1 = std::min(int32_t(c.mb->y) + 16 * (q >> 1) + 24, int32_t(ctx->visibleHeight));
    bool clear = true;
    for (int32_t y = y0; y < y1 && clear; ++y) {
      const uint8_t* row = alpha + ptrdiff_t(pitch) * (y - int32_t(c.mb->y)) - int32_t(c.mb->x);
      for (int32_t x = x0; x < x1; ++x) clear &= row[x] == 0;
    }
    if (clear) quarters |= uint8_t(1 << q);
  }
  return quarters;
}

void Prepare(Coder& c) {
  Kivo2EncMacroblock* mb = c.mb;
  if (c.ctx->maskedAlpha && c.ctx->alphaCoded) {
    if (c.ctx->fillTransparent) {
      for (int p : {kKivo2PlaneLuma, kKivo2PlaneU, kKivo2PlaneV, kKivo2PlaneHdr}) {
        if (PlaneUsed(c.ctx, p)) FillTransparent(c, p);
      }
    }
    mb->quarterMask |= TransparentQuarters(c);
  }
  mb->source.edgeFlags = mb->quarterMask;
  // The reference and the source are the frame's own from here on: what was measured before is not.
  if (c.ctx->measureCaches) Kivo2EncMeasureCacheNewFrame(&c.ctx->measureCaches[mb->index]);
  for (int p = 0; p < kKivo2Planes; ++p) {
    if (PlaneUsed(c.ctx, p)) Kivo2EncSourceActivity(&mb->source, p, PitchOf(c.ctx, p));
  }
  TransformSource(c);
  double energy, absSum;
  AcSums<true>(c, c.s->source, &energy, &absSum);
  mb->sourceEnergy = float(energy);
  mb->sourceAbsSum = float(absSum);
  mb->copyDistortion = 1e36f;
  if (!c.ctx->key) {
    const uint8_t* previous[kKivo2Planes];
    bool havePrevious = true;
    for (int p = 0; p < kKivo2Planes; ++p) {
      previous[p] = mb->previousRecon[p];
      havePrevious &= !PlaneUsed(c.ctx, p) || previous[p];
    }
    float d = CopyDistortionOf(c, c.ctx->reference, false);
    if (havePrevious) d = std::min(d, CopyDistortionOf(c, previous, true));
    mb->copyDistortion = d;
  }
  mb->prepared = 1;
}

// ---- Motion prediction --------------------------------------------------------------------------

int32_t ClampAxis(const int32_t* clamp, int32_t v, int axis) {
  const int* base = axis ? &clamp[kKivo2ClampYWholeLow] : &clamp[kKivo2ClampXWholeLow];
  const int lo = (v & 1) ? base[2] : base[0], hi = (v & 1) ? base[3] : base[1];
  return Kivo2ClampPosition(v, lo, hi, true);
}

// The prediction of every used plane from the vectors into s->pred (pitch 32), at the positions the
// player clamps them to and through the player's own kernels. (The half-pel planes of the search are
// not used here: they are built for blocks whose position keeps the six taps inside the plane in both
// directions, while a vector may reach the last columns with half-pel steps down only, or the last
// rows with half-pel steps across only.)
void PredictPlanes(Coder& c, const Kivo2EncVector* vectors) {
  const Kivo2EncContext* ctx = c.ctx;
  int32_t x[4], y[4];
  for (int k = 0; k < 4; ++k) {
    x[k] = ClampAxis(c.clamp, int32_t(2 * (c.mb->x + 16 * (k & 1))) + vectors[k].x, 0);
    y[k] = ClampAxis(c.clamp, int32_t(2 * (c.mb->y + 16 * (k >> 1))) + vectors[k].y, 1);
  }
  // Blocks side by side of one phase take one call of the pair kernels where the processor has them.
  const Kivo2KernelEntry* slots = Kivo2KernelSlots();
  const bool pairs = __atomic_load_n(&Kivo2PairKernelsOn, __ATOMIC_RELAXED) != 0;
  const int32_t lumaPitch = int32_t(ctx->lumaPitch), chromaPitch = int32_t(ctx->chromaPitch);
  for (int k = 0; k < 4; k += 2) {
    for (int p : {kKivo2PlaneLuma, kKivo2PlaneAlpha, kKivo2PlaneHdr}) {
      if (!PlaneUsed(ctx, p)) continue;
      uint8_t* dst = c.s->pred[p] + AreaOffset(k, 32);
      Kivo2MotionHalf16Pair(slots, pairs, dst, dst + 16, ctx->reference[p], x[k], y[k], x[k + 1], y[k + 1], 32,
                            lumaPitch);
    }
    for (int p = kKivo2PlaneU; p <= kKivo2PlaneV; ++p) {
      uint8_t* dst = c.s->pred[p] + 32 * 8 * (k >> 1);
      Kivo2MotionQuarter8Pair(slots, pairs, dst, dst + 8, ctx->reference[p], x[k], y[k], x[k + 1], y[k + 1], 32,
                              chromaPitch);
    }
  }
}

// Where the alpha mask is zero the source becomes the prediction: luma per pixel, chroma where all four
// mask pixels are zero. The transformed source is then out of date.
void BlendPrediction(Coder& c) {
  const Kivo2EncContext* ctx = c.ctx;
  const uint8_t* mask = c.mb->lumaMask ? c.mb->lumaMask : c.mb->source.src[kKivo2PlaneAlpha];
  const int32_t maskPitch = int32_t(ctx->lumaPitch);
  uint8_t* luma = const_cast<uint8_t*>(c.mb->source.src[kKivo2PlaneLuma]);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      if (!mask[ptrdiff_t(maskPitch) * y + x]) luma[ptrdiff_t(ctx->lumaPitch) * y + x] = c.s->pred[kKivo2PlaneLuma][32 * y + x];
    }
  }
  for (int p = kKivo2PlaneU; p <= kKivo2PlaneV; ++p) {
    uint8_t* chroma = const_cast<uint8_t*>(c.mb->source.src[p]);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const uint8_t* m = mask + ptrdiff_t(maskPitch) * 2 * y + 2 * x;
        if (!(m[0] | m[1] | m[maskPitch] | m[maskPitch + 1])) {
          chroma[ptrdiff_t(ctx->chromaPitch) * y + x] = c.s->pred[p][32 * y + x];
        }
      }
    }
  }
  c.sourceReady = false;
}

void TransformResidual(Coder& c) {
  for (int p = 0; p < kKivo2Planes; ++p) {
    if (!PlaneUsed(c.ctx, p)) continue;
    const int32_t pitch = PitchOf(c.ctx, p);
    for (int a = 0; a < AreasOf(p); ++a) {
      Kivo2EncFloatArea* area = &c.s->residual[p][a];
      Kivo2EncResidualToFloat(area, c.s->pred[p] + AreaOffset(a, 32), c.mb->source.src[p] + AreaOffset(a, pitch), 32,
                              pitch);
      Kivo2EncForwardDct4(area);
      Kivo2EncWeighArea(&c.s->residualScan[p][a], *area, kKivo2MatrixInter);
    }
    c.dcCodings[1][p].valid = false;
  }
}

// ---- Plane coding -------------------------------------------------------------------------------

// What the block coder's distortion callback rebuilds: one area of one plane.
struct AreaJob {
  const Coder* c;
  int plane, area;
  bool intra;
  const int32_t* dc;     // the area's four reconstructed DCs
  const uint8_t* pred;   // inter: the area's prediction (pitch 32)
  uint8_t* dst;          // where the area is rebuilt (pitch 32)
  float factor;          // 2 for chroma
  // The hash of the area and its DCs, worked out on the first rebuild with these DCs (dc points at
  // values that stay put while the job lives).
  const int32_t* hashedDc = nullptr;
  uint64_t areaHash = 0;
};

// Whether each of an inter area's four DCs (eighths of a level) adds (8 x DC + 32) >> 6 = 0 to its block,
// as a residual block with only its DC adds it: the DCs -4 to 3.
bool FillsAddNothing(const int32_t* dc) {
  const __m128i shifted = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dc)), _mm_set1_epi32(4));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(shifted, 3), _mm_setzero_si128())) == 0xFFFF;
}

float Rebuild(const AreaJob& j, int16_t (*coefs)[64], uint32_t lastPos) {
  const Coder& c = *j.c;
  float d;
  if (j.intra) {
    if (Kivo2EncReconIntra(j.dst, coefs, j.dc, 32, lastPos, c.s->alt, 16)) {
      // The flat form keeps the blocks with AC coefficients and paints the others one level each, whose
      // activity beyond the DC is 0: once the first measure has the blocks' activities, the second
      // takes them from it.
      Kivo2EncReconActivity activity;
      activity.known = false;
      d = Measure(c, j.dst, 32, j.plane, j.area, &activity);
      if (activity.known) {
        const uint32_t ac = Kivo2EncBlocksWithAc(lastPos);
        for (int b = 0; b < 4; ++b) {
          if (!(ac >> b & 1)) activity.block[b] = 0;
        }
      }
      const float flat = Measure(c, c.s->alt, 16, j.plane, j.area, &activity);
      if (flat < d) {
        CopyArea<32, 16>(j.dst, c.s->alt);
        d = flat;
      }
    } else {
      d = Measure(c, j.dst, 32, j.plane, j.area);
    }
  } else if (lastPos == 0 && FillsAddNothing(j.dc) && c.predAreaDistortion[j.plane][j.area] >= 0) {
    // DCs alone whose fills round to 0 leave the prediction as it is, measured once by the motion search.
    CopyArea<32, 32>(j.dst, j.pred);
    d = c.predAreaDistortion[j.plane][j.area];
  } else {
    Kivo2EncReconInter(j.dst, coefs, j.pred, j.dc, 32, 32, lastPos);
    d = Measure(c, j.dst, 32, j.plane, j.area);
  }
  return d * j.factor;
}

// The pair of slots a rebuild from DCs alone may take in the scratch's table, by a hash of its area and
// its DCs, kept in the job, as every rebuild of the area asks for it.
Kivo2EncRebuildSlot* RebuildPairOf(AreaJob& j) {
  if (j.dc != j.hashedDc) {
    uint64_t h = uint64_t(j.plane) << 8 | uint64_t(j.area) << 4 | uint64_t(j.intra);
    h = (h ^ (uint64_t(uint32_t(j.dc[0])) << 32 | uint32_t(j.dc[1]))) * 0x9E3779B97F4A7C15ull;
    j.areaHash = (h ^ (uint64_t(uint32_t(j.dc[2])) << 32 | uint32_t(j.dc[3]))) * 0xD6E8FEB86659FD93ull;
    j.hashedDc = j.dc;
  }
  return &j.c->s->rebuilds[2 * (j.areaHash >> (64 - kKivo2EncRebuildSlotBits + 1))];
}

// Whether two areas' four DCs are the same.
bool SameDcs(const int32_t* a, const int32_t* b) {
  return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)))) == 0xFFFF;
}

// Whether slot r holds the rebuild of the job's area from its DCs.
bool RebuildMatches(const Kivo2EncRebuildSlot& r, uint32_t generation, const AreaJob& j) {
  return r.generation == generation && r.plane == j.plane && r.area == j.area && r.intra == j.intra &&
         SameDcs(r.dc, j.dc);
}

// Rebuilds an area from its DCs into the slot of its pair not of this macroblock, else into the one used
// longer ago; out of line, as the look-up that finds the rebuild is the common path.
[[gnu::noinline]] float RebuildIntoPair(Kivo2EncRebuildSlot* pair, const AreaJob& j, int16_t (*coefs)[64],
                                        uint32_t now) {
  const uint32_t generation = j.c->s->rebuildGeneration;
  const auto stale = [&](const Kivo2EncRebuildSlot& r) { return r.generation != generation; };
  Kivo2EncRebuildSlot& r =
      stale(pair[0]) ? pair[0] : stale(pair[1]) || pair[1].lastUse < pair[0].lastUse ? pair[1] : pair[0];
  r.distortion = Rebuild(j, coefs, 0);
  r.generation = generation;
  r.lastUse = now;
  r.plane = uint8_t(j.plane), r.area = uint8_t(j.area), r.intra = j.intra;
  std::copy(j.dc, j.dc + 4, r.dc);
  CopyArea<16, 32>(r.recon, j.dst);
  return r.distortion;
}

// A rebuild depends only on the coefficients and the DCs once the macroblock's prediction is made. The
// rebuild from the DCs alone is asked for over and over: dropping every coefficient is weighed under
// both run code sets and every quantiser tried, and quantisers that share a DC quantiser leave the DCs
// the same. Each is kept for the rest of the macroblock, each pair of slots keeping the two of its hash
// used last. Rebuilds with AC coefficients are hardly ever asked for twice (the coefficients change
// with the quantiser, and a run code set that keeps what the other kept takes its rebuild): they are
// made afresh.
float RebuildArea(void* user, int16_t (*coefs)[64], uint32_t lastPos) {
  AreaJob& j = *static_cast<AreaJob*>(user);
  if (lastPos) return Rebuild(j, coefs, lastPos);
  Kivo2EncCoderScratch* s = j.c->s;
  Kivo2EncRebuildSlot* pair = RebuildPairOf(j);
  const uint32_t now = ++s->rebuildClock;
  for (int way = 0; way < 2; ++way) {
    Kivo2EncRebuildSlot& r = pair[way];
    if (RebuildMatches(r, s->rebuildGeneration, j)) {
      r.lastUse = now;
      CopyArea<32, 16>(j.dst, r.recon);
      return r.distortion;
    }
  }
  return RebuildIntoPair(pair, j, coefs, now);
}

// DCs of the neighbouring macroblocks that an intra plane predicts from.
Kivo2EncDcNeighbours DcNeighbours(const Kivo2EncMacroblock* mb, int p) {
  Kivo2EncDcNeighbours nb{};
  const int n = IsChroma(p) ? 2 : 4;
  if (mb->left) {
    for (int r = 0; r < n; ++r) nb.left[r] = mb->left->dc[p][r * 4 + n - 1];
  }
  if (mb->above) {
    for (int col = 0; col < n; ++col) nb.above[col] = mb->above->dc[p][(n - 1) * 4 + col];
  }
  if (const Kivo2EncMacroblock* al = AboveLeft(mb)) nb.aboveLeft = al->dc[p][(n - 1) * 4 + n - 1];
  return nb;
}

// What a try of a coded kind has settled before a plane, and the cost from which it no longer matters:
// a try that cannot come in below the best of its quantiser search changes neither the search nor the
// macroblock's choice, so it may stop as soon as a lower bound of its cost reaches that best. The final
// distortion is (luma-sized planes in order) + chroma; a partial sum added in that same order is never
// above it, as float rounding keeps the order of non-negative sums.
struct TryBudget {
  double limit;        // kNoCost: no limit
  float dBefore;       // the luma-sized planes coded before this one, summed in order
  float dAfter;        // what chroma adds at the end
  uint32_t bitsBefore; // every bit the try is certain to hold
};

enum class PlaneResult { kCoded, kUncodable, kOverBudget };

// Codes plane p at quantiser q into s->plane[p]: DCs, the kept AC coefficients under the cheaper run
// code set, the pattern code and the reconstruction. Uncodable when the plane cannot be coded at q or
// would outgrow its limits; over budget when a lower bound of the try's cost reaches the budget's limit
// (the plane is then left half coded).
PlaneResult CodePlane(Coder& c, int p, int q, bool intra, const TryBudget& budget) {
  const Kivo2EncContext* ctx = c.ctx;
  const Kivo2EncMacroblock* mb = c.mb;
  Kivo2EncPlaneCoding& out = c.s->plane[p];
  const bool chroma = IsChroma(p);
  const int areas = AreasOf(p);
  const Kivo2EncFloatArea* src = intra ? c.s->source[p] : c.s->residual[p];
  const Kivo2EncScanArea* scan = intra ? c.s->sourceScan[p] : c.s->residualScan[p];
  const Kivo2MatrixSet matrix = intra ? IntraMatrix(p) : kKivo2MatrixInter;
  const bool allOutside = (mb->quarterMask & 15) == 15;
  const double scale =
      c.lambda * (chroma ? 2.0 : 1.0) * (allOutside && p != kKivo2PlaneAlpha ? kOutsideWeight : 1.0);
  AreaJob job;
  job.c = &c, job.plane = p, job.area = 0, job.intra = intra;
  job.dc = nullptr, job.pred = nullptr, job.dst = nullptr;
  job.factor = chroma ? 2.0f : 1.0f;
  Kivo2EncCoefSettings settings;
  const double dcWeight = Kivo2EncSetBlockLambda(&settings, RebuildArea, &job, ctx->lambdaFactor, scale);

  // DCs, coded first: the areas are rebuilt on them. A kind's transformed areas stay put from the
  // transform that makes them (which clears valid) to the end of the macroblock's coding, and so does
  // the weight, which follows the macroblock's lambda: the DC work is redone only for a DC quantiser
  // not kept.
  auto& dc = c.dcCodings[intra ? 0 : 1][p];
  const bool dcsKept = dc.valid && dc.weight == dcWeight;
  const int dcQuantiser = Kivo2EncDcQuantiser(q);
  Coder::DcChoice& chosen = dc.choices[DcChoiceSlot(dcQuantiser)];
  if (!dcsKept || chosen.at != dcQuantiser) {
    const Kivo2EncDcNeighbours nb = intra ? DcNeighbours(mb, p) : Kivo2EncDcNeighbours{};
    const Kivo2EncDcPredictor& kinds = Kivo2EncDcPredictorFor(intra, mb->left != nullptr, mb->above != nullptr);
    const unsigned outside = p == kKivo2PlaneAlpha ? 0 : mb->quarterMask & 15;
    // The DC data is written behind the pattern code once the plane is coded to the end.
    const int32_t dcLow = intra ? 0 : -2047, dcHigh = 2047;
    if (!dcsKept) {
      for (int a = 0; a < areas; ++a) std::memcpy(dc.dcs + 4 * a, src[a].v[0], sizeof src[a].v[0]);
      if (!kinds.intraCorner) {
        Kivo2EncPredictDCs(&dc.predicted, nb, kinds, dc.dcs, dcWeight, dcLow, dcHigh, areas, outside);
      }
      dc.valid = true;
      dc.weight = dcWeight;
      dc.choices[0].at = dc.choices[1].at = -1;
    }
    chosen.result = Kivo2EncChooseDC(nb, kinds, chosen.recon, &chosen.coding, dc.dcs, dcWeight, dcQuantiser, dcLow,
                                     dcHigh, areas, outside, kinds.intraCorner ? nullptr : &dc.predicted);
    chosen.at = dcQuantiser;
  }
  if (!chosen.result) return PlaneResult::kUncodable;
  const int32_t* dcRecon = chosen.recon;
  const uint32_t dcBits = chosen.coding.bits;
  if (dcBits > kKivo2EncPlaneHeadMaxBits) return PlaneResult::kUncodable;

  // AC coefficients per area under both run code sets; each set rebuilds into its own buffer, and the
  // one the plane keeps stays its reconstruction.
  double cost[2] = {0, 0};
  uint32_t acBits[2] = {0, 0};
  float distortion[2] = {0, 0};
  Kivo2EncCoefChoice choice[2][4];
  unsigned rebuiltUnderSetZeroOnly = 0;  // areas whose set-1 reconstruction is in set 0's buffer
  for (int a = 0; a < areas; ++a) {
    Kivo2EncQuantiseScan(&out.quant[a], c.s->gain, scan[a], q, matrix);
    const int areaX = int(mb->x) + 16 * (a & 1), areaY = int(mb->y) + 16 * (a >> 1);
    Kivo2EncCoefCosts(&settings, &out.quant[a], c.s->gain, areaX, areaY, int(ctx->visibleWidth),
                      int(ctx->visibleHeight));
    const bool skip = chroma ? allOutside : p != kKivo2PlaneAlpha && (mb->quarterMask >> a & 1);
    job.area = a;
    job.dc = dcRecon + 4 * a;
    job.pred = c.s->pred[p] + AreaOffset(a, 32);
    for (int set = 0; set < 2; ++set) {
      job.dst = out.recon[set] + AreaOffset(a, 32);
      float d;
      acBits[set] += uint32_t(Kivo2EncChooseCoefs(&settings, &choice[set][a], &d, &cost[set], set, skip));
      distortion[set] += d;
    }
    if (settings.tookSetZero) rebuiltUnderSetZeroOnly |= 1u << a;
    // Whichever set the plane keeps, its distortion and bits hold at least the smaller partial sums.
    if (budget.limit < kNoCost) {
      const float d = (budget.dBefore + std::min(distortion[0], distortion[1])) + budget.dAfter;
      const uint32_t bits = budget.bitsBefore + dcBits + std::min(acBits[0], acBits[1]);
      if (double(d) * c.lambda + bits >= budget.limit) return PlaneResult::kOverBudget;
    }
  }
  const int set = cost[1] < cost[0] ? 1 : 0;
  if (set == 1) {
    for (unsigned m = rebuiltUnderSetZeroOnly; m; m &= m - 1) {
      const ptrdiff_t at = AreaOffset(std::countr_zero(m), 32);
      CopyArea<32, 32>(out.recon[1] + at, out.recon[0] + at);
    }
  }
  std::copy(choice[set], choice[set] + areas, out.choice);
  out.reconSet = set;

  uint32_t pattern = 0;
  for (int a = 0; a < areas; ++a) pattern |= (out.choice[a].flags & 15) << (4 * a);
  if (pattern || chroma) pattern |= set ? kKivo2PatternSetBit : 0;
  out.pattern = pattern;
  // The pattern code and the DC data are written only for the plane kept (WriteBits); their size is
  // what the choice needs here.
  const uint32_t predicted = PredictedPattern(mb, intra, p);
  out.headBits = (chroma ? Kivo2EncChoice4Bits(pattern, predicted) : Kivo2EncChoice16Bits(pattern, predicted)) + dcBits;
  out.acBits = acBits[set];
  out.distortion = distortion[set];
  return out.headBits <= kKivo2EncPlaneHeadMaxBits && out.headBits + out.acBits <= kPlaneMaxBits
             ? PlaneResult::kCoded
             : PlaneResult::kUncodable;
}

// ---- Recording a choice -------------------------------------------------------------------------

// Writes the candidate header: kind code (delta frames), vectors (motion kinds), quantiser code (coded
// kinds). Returns its size in bits, or 0 when it outgrows its limit.
uint32_t WriteHeader(Coder& c, uint8_t kind, int q) {
  Kivo2EncBitWriter w;
  Kivo2EncBitWriterInit(&w, c.s->header, sizeof c.s->header);
  if (!c.ctx->key) Kivo2EncWriteKind(&w, c.list, kind);
  if (kind == kKivo2MbMotion || kind == kKivo2MbMotionResidual) Kivo2EncWriteBits16(&w, c.vectorCode, c.vectorBits);
  if (kind == kKivo2MbIntra || kind == kKivo2MbMotionResidual) {
    Kivo2EncWriteQuantDelta(&w, q, c.predictedQuant[kind == kKivo2MbIntra ? 0 : 1]);
  }
  const uint32_t bits = uint32_t(Kivo2EncBitCount(&w));
  Kivo2EncFlush(&w);
  return bits <= kHeaderMaxBits ? bits : 0;
}

// The size WriteHeader gives, worked out without writing: a try needs only the size, and the header
// of the candidate kept is written when its bits are.
uint32_t HeaderBits(const Coder& c, uint8_t kind, int q) {
  uint32_t bits = c.ctx->key ? 0 : Kivo2EncKindBits(c.list, kind);
  if (kind == kKivo2MbMotion || kind == kKivo2MbMotionResidual) bits += c.vectorBits;
  if (kind == kKivo2MbIntra || kind == kKivo2MbMotionResidual) {
    bits += Kivo2EncQuantDeltaBits(q, c.predictedQuant[kind == kKivo2MbIntra ? 0 : 1]);
  }
  return bits <= kHeaderMaxBits ? bits : 0;
}

// Writes the macroblock's bits: the header, then the kept planes in planeMask (a chroma flag before
// the first chroma plane of motion with residual).
uint32_t WriteBits(Coder& c, uint8_t kind, uint32_t headerBits, unsigned planeMask) {
  Kivo2EncBitWriter w;
  Kivo2EncBitWriterInit(&w, c.mb->bits, kKivo2EncMbBitUnits * 2);
  Kivo2EncWriteBits16(&w, c.s->header, headerBits);
  for (int p = 0; p < kKivo2Planes; ++p) {
    if (kind == kKivo2MbMotionResidual && p == kKivo2PlaneU) Kivo2EncPutBits(&w, planeMask >> p & 1, 1);
    if (!(planeMask >> p & 1)) continue;
    const Kivo2EncKeptPlane& plane = c.s->kept[p];
    const uint32_t predicted = PredictedPattern(c.mb, kind == kKivo2MbIntra, p);
    if (IsChroma(p)) {
      Kivo2EncWriteChoice4(&w, plane.pattern, predicted);
    } else {
      Kivo2EncWriteChoice16(&w, plane.pattern, predicted);
    }
    Kivo2EncWriteDcResiduals(&w, plane.dc.coded, plane.dc.residuals, 4 * AreasOf(p));
    for (int a = 0; a < AreasOf(p); ++a) Kivo2EncWriteCoefs(plane.quant[a], &w, plane.choice[a]);
  }
  const uint32_t bits = uint32_t(Kivo2EncBitCount(&w));
  Kivo2EncFlush(&w);
  return bits;
}

void StoreRecon(Coder& c, int p, const uint8_t* from, int32_t fromPitch) {
  CopySquare(c.mb->recon[p], PitchOf(c.ctx, p), from, fromPitch, SizeOf(p));
}

// The record's fields common to every kind: cost, distortion, size and the predictors passed on.
void RecordChoice(Coder& c, uint8_t kind, double cost, float distortion, uint32_t bits) {
  Kivo2EncMacroblock* mb = c.mb;
  mb->kind = kind;
  mb->bestCost = cost;
  mb->bestDistortion = distortion;
  mb->bestBits = bits;
  std::fill(mb->planeBytes, mb->planeBytes + kKivo2Planes, 0u);
  for (int cls = 0; cls < 2; ++cls) {
    mb->quantiser[cls] = uint8_t(c.predictedQuant[cls]);
    for (int p = 0; p < kKivo2Planes; ++p) mb->pattern[cls][p] = mb->left ? mb->left->pattern[cls][p] : 0;
  }
  std::fill(mb->vectors, mb->vectors + 4, Kivo2EncVector{0, 0});
  std::fill(mb->vectorDiffs, mb->vectorDiffs + 8, 0);
  c.unwritten.pending = false;
}

// Records a coded candidate (intra or motion with residual) of the given size whose planes are in
// s->plane. Its bits are written when no cheaper candidate has come after it (WritePendingBits), from
// copies of its planes.
void RecordCoded(Coder& c, uint8_t kind, double cost, float distortion, int q, uint32_t bits, unsigned planeMask) {
  Kivo2EncMacroblock* mb = c.mb;
  RecordChoice(c, kind, cost, distortion, bits);
  c.unwritten = {true, q, planeMask};
  const int cls = kind == kKivo2MbIntra ? 0 : 1;
  mb->quantiser[cls] = uint8_t(q);
  for (int p = 0; p < kKivo2Planes; ++p) {
    if (!PlaneUsed(c.ctx, p)) continue;
    if (planeMask >> p & 1) {
      const Kivo2EncPlaneCoding& plane = c.s->plane[p];
      Kivo2EncKeptPlane& kept = c.s->kept[p];
      std::copy(plane.quant, plane.quant + AreasOf(p), kept.quant);
      std::copy(plane.choice, plane.choice + AreasOf(p), kept.choice);
      kept.pattern = plane.pattern;
      kept.dc = DcChoiceOf(c, kind, p, q).coding;
      mb->planeBytes[p] = Kivo2EncPlaneStorage(plane.choice, AreasOf(p));
      mb->pattern[cls][p] = plane.pattern;
      StoreRecon(c, p, plane.recon[plane.reconSet], 32);
      if (kind == kKivo2MbIntra) {
        const int32_t* recon = DcChoiceOf(c, kind, p, q).recon;
        for (int i = 0; i < 4 * AreasOf(p); ++i) mb->dc[p][kKivo2DcCodingOrder[i]] = recon[i];
      }
    } else {
      // Motion with residual without chroma: the prediction stands and the chroma patterns start over.
      mb->pattern[cls][p] = 0;
      StoreRecon(c, p, c.s->pred[p], 32);
    }
  }
  if (kind == kKivo2MbIntra) {
    Kivo2EncPredictVectorsInPlace(mb->vectors, c.neighbours);
  } else {
    std::copy(c.vectors, c.vectors + 4, mb->vectors);
    std::copy(c.diffs, c.diffs + 8, mb->vectorDiffs);
  }
}

// Writes the bits of the coded candidate kept last, when no other came after it. The size packed is
// the size written, so the frame never takes more or fewer bits than the macroblock holds.
void WritePendingBits(Coder& c) {
  if (!c.unwritten.pending) return;
  const uint8_t kind = c.mb->kind;
  c.mb->bestBits = WriteBits(c, kind, WriteHeader(c, kind, c.unwritten.q), c.unwritten.planeMask);
  c.unwritten.pending = false;
}

// ---- Candidates ---------------------------------------------------------------------------------

void TryCopy(Coder& c) {
  Timed timed(c.s, kKivo2EncTimedCopy);
  Kivo2EncMacroblock* mb = c.mb;
  const uint32_t headerBits = WriteHeader(c, kKivo2MbCopy, 0);
  const double cost = double(mb->copyDistortion) * c.lambda + headerBits;
  if (!(cost < mb->bestCost)) return;
  const uint32_t bits = WriteBits(c, kKivo2MbCopy, headerBits, 0);
  RecordChoice(c, kKivo2MbCopy, cost, mb->copyDistortion, bits);
  // The reference's macroblock; in a last row of half height the player builds the lower half from the
  // clamped prediction of the rows above, and so does this.
  const bool halfRow = mb->y + 32 > c.ctx->decodedHeight;
  if (halfRow) {
    const Kivo2EncVector zero[4] = {};
    PredictPlanes(c, zero);
  }
  for (int p = 0; p < kKivo2Planes; ++p) {
    if (!PlaneUsed(c.ctx, p)) continue;
    const int32_t pitch = PitchOf(c.ctx, p);
    if (halfRow) {
      StoreRecon(c, p, c.s->pred[p], 32);
    } else {
      const uint8_t* ref = c.ctx->reference[p] +
                           (IsChroma(p) ? ptrdiff_t(pitch) * (mb->y / 2) + mb->x / 2 : ptrdiff_t(pitch) * mb->y + mb->x);
      StoreRecon(c, p, ref, pitch);
    }
  }
}

// Motion search; on success the vectors, their code and the prediction and residual are ready.
bool SearchMotion(Coder& c) {
  Timed timed(c.s, kKivo2EncTimedSearch);
  const Kivo2EncSearchMb search{int32_t(c.mb->x), int32_t(c.mb->y), c.neighbours, c.mb->quarterMask,
                                c.ctx->measureCaches ? &c.ctx->measureCaches[c.mb->index] : nullptr};
  if (!Kivo2EncMotionSearchMB(c.vectors, c.ctx->search, search, c.lambda)) return false;
  Kivo2EncBitWriter w;
  Kivo2EncBitWriterInit(&w, c.vectorCode, sizeof c.vectorCode);
  if (!Kivo2EncWriteVectors(&w, c.vectors, c.neighbours, c.diffs)) return false;
  c.vectorBits = uint32_t(Kivo2EncBitCount(&w));
  Kivo2EncFlush(&w);
  if (c.vectorBits > kHeaderMaxBits) return false;
  PredictPlanes(c, c.vectors);
  if (c.ctx->maskedAlpha && c.ctx->alphaCoded && c.ctx->blendPrediction) BlendPrediction(c);
  for (int p = 0; p < kKivo2Planes; ++p) {
    c.predDistortion[p] = PlaneUsed(c.ctx, p) ? PlaneDistortion(c, c.s->pred[p], 32, p, c.predAreaDistortion[p]) : 0;
  }
  TransformResidual(c);
  return true;
}

void TryMotion(Coder& c) {
  Timed timed(c.s, kKivo2EncTimedMotion);
  const uint32_t headerBits = WriteHeader(c, kKivo2MbMotion, 0);
  if (!headerBits) return;
  float d = 0;
  for (int p = 0; p < kKivo2Planes; ++p) d += (IsChroma(p) ? 2 : 1) * c.predDistortion[p];
  const double cost = double(d) * c.lambda + headerBits;
  if (!(cost < c.mb->bestCost)) return;
  const uint32_t bits = WriteBits(c, kKivo2MbMotion, headerBits, 0);
  RecordChoice(c, kKivo2MbMotion, cost, d, bits);
  for (int p = 0; p < kKivo2Planes; ++p) {
    if (PlaneUsed(c.ctx, p)) StoreRecon(c, p, c.s->pred[p], 32);
  }
  std::copy(c.vectors, c.vectors + 4, c.mb->vectors);
  std::copy(c.diffs, c.diffs + 8, c.mb->vectorDiffs);
}

// One try of a coded kind at quantiser q; its cost (kNoCost when it cannot be coded, or when it stops
// at the limit, below which its cost would have mattered). A try cheaper than the record's best becomes
// the macroblock's coding.
double TryCoded(Coder& c, uint8_t kind, int q, double limit) {
  const bool intra = kind == kKivo2MbIntra;
  const uint32_t headerBits = HeaderBits(c, kind, q);
  if (!headerBits) return kNoCost;
  uint32_t bits = headerBits + (intra ? 0 : 1);
  // Chroma first: what it adds is then settled, and the bound on the luma-sized planes, which hold most
  // of the work, can stop a losing try after any of their areas.
  unsigned mask = 0;
  uint32_t chromaBits = 0;
  float chromaDistortion = 0;
  for (int p : {kKivo2PlaneU, kKivo2PlaneV}) {
    if (CodePlane(c, p, q, intra, TryBudget{kNoCost, 0, 0, 0}) != PlaneResult::kCoded) return kNoCost;
    mask |= 1u << p;
    chromaBits += c.s->plane[p].headBits + c.s->plane[p].acBits;
    chromaDistortion += c.s->plane[p].distortion;
  }
  // Motion with residual keeps the chroma prediction when coding its residual does not pay.
  const float predicted = 2 * (c.predDistortion[kKivo2PlaneU] + c.predDistortion[kKivo2PlaneV]);
  float chroma = chromaDistortion;
  if (!intra && double(chromaDistortion) * c.lambda + chromaBits > double(predicted) * c.lambda + 1) {
    mask &= ~(1u << kKivo2PlaneU | 1u << kKivo2PlaneV);
    chroma = predicted;
  } else {
    bits += chromaBits;
  }
  if (double(chroma) * c.lambda + bits >= limit) return kNoCost;
  float d = 0;
  for (int p : {kKivo2PlaneLuma, kKivo2PlaneAlpha, kKivo2PlaneHdr}) {
    if (!PlaneUsed(c.ctx, p)) continue;
    if (CodePlane(c, p, q, intra, TryBudget{limit, d, chroma, bits}) != PlaneResult::kCoded) return kNoCost;
    mask |= 1u << p;
    d += c.s->plane[p].distortion;
    bits += c.s->plane[p].headBits + c.s->plane[p].acBits;
    if (double(d + chroma) * c.lambda + bits >= limit) return kNoCost;
  }
  d += chroma;
  if (bits > kKivo2EncMbMaxBits) return kNoCost;
  const double cost = double(d) * c.lambda + bits;
  if (cost < c.mb->bestCost) RecordCoded(c, kind, cost, d, q, bits, mask);
  return cost;
}

// The quantiser search of a coded kind from its predicted quantiser; with onlyFirst the first index is
// the only one tried unless it cannot be coded.
void SearchQuantiser(Coder& c, uint8_t kind, int start, bool onlyFirst) {
  Kivo2EncQuantSearch search;
  Kivo2EncQuantSearchStart(&search);
  int q = start;
  while (q >= 0) {
    // A try that cannot steer the search any more matters only if it beats the macroblock's best.
    double limit = search.best >= 0 ? search.cost[search.best] : kNoCost;
    if (!onlyFirst && Kivo2EncQuantSearchEndsAfter(&search, q, c.lambda)) limit = std::min(limit, c.mb->bestCost);
    const double cost = TryCoded(c, kind, q, limit);
    if (onlyFirst && cost < kNoCost) break;
    q = Kivo2EncQuantSearchStep(&search, q, cost, c.lambda);
  }
}

void TryIntra(Coder& c) {
  Timed timed(c.s, kKivo2EncTimedIntra);
  TransformSource(c);
  const bool first = c.mb->firstInSlice != 0;
  SearchQuantiser(c, kKivo2MbIntra, first ? 0 : c.predictedQuant[0], first);
  // Every index too large for the limits: the coarsest one stands in.
  if (c.mb->kind == kKivo2EncKindChoosing) TryCoded(c, kKivo2MbIntra, 36, kNoCost);
}

void TryMotionResidual(Coder& c) {
  Timed timed(c.s, kKivo2EncTimedResidual);
  SearchQuantiser(c, kKivo2MbMotionResidual, c.predictedQuant[1], false);
}

// Pixel DCs of a macroblock that is not intra, for the intra prediction of its neighbours: what the
// player puts in its block words, from the whole 32 rows it rebuilds.
void StorePixelDcs(Coder& c) {
  for (int p = 0; p < kKivo2Planes; ++p) {
    if (!PlaneUsed(c.ctx, p)) continue;
    const bool chroma = IsChroma(p);
    const int n = chroma ? 2 : 4;
    uint16_t words[16] = {};
    Kivo2SetPixelDcs(words, chroma, c.mb->recon[p], PitchOf(c.ctx, p));
    for (int gy = 0; gy < n; ++gy) {
      for (int gx = 0; gx < n; ++gx) c.mb->dc[p][gy * 4 + gx] = words[BlockAt(gx, gy)] & kKivo2WordDcMask;
    }
  }
}

}  // namespace

Kivo2EncVaqBounds Kivo2EncVaqBoundsOf(uint32_t vaqMode) {
  static constexpr Kivo2EncVaqBounds kBounds[4] = {{0.5, 2.0}, {1.0, 1.0}, {0.75, 1.3333}, {0.25, 4.0}};
  return kBounds[vaqMode < 4 ? vaqMode : 0];
}

double Kivo2EncMacroblockLambda(double quality, double acEnergy, uint32_t vaqMode) {
  const Kivo2EncVaqBounds b = Kivo2EncVaqBoundsOf(vaqMode);
  const double a = std::clamp(std::sqrt(std::max(acEnergy, 0.0)) / 1024.0, b.lower, b.upper);
  return quality / a;
}

void Kivo2EncQuantSearchStart(Kivo2EncQuantSearch* s) {
  std::fill(s->cost, s->cost + 37, kNoCost);
  std::fill(s->tried, s->tried + 37, false);
  s->step = 8;
  s->best = -1;
}

namespace {

// The index to try next around the cheapest index b, halving the step while both neighbours at it
// have been tried (tried(i): whether index i has); -1 when the search is over.
template <class Tried>
int NextQuant(Tried tried, int b, int* step, double lambda) {
  for (;;) {
    if (b - *step >= 0 && !tried(b - *step)) return b - *step;
    if (b + *step <= 36 && !tried(b + *step)) return b + *step;
    if (*step == 1) return !tried(0) && lambda > 16384 ? 0 : -1;
    *step /= 2;
  }
}

}  // namespace

int Kivo2EncQuantSearchStep(Kivo2EncQuantSearch* s, int q, double cost, double lambda) {
  s->tried[q] = true;
  s->cost[q] = cost;
  if (s->best < 0 || cost < s->cost[s->best]) s->best = q;
  return NextQuant([s](int i) { return s->tried[i]; }, s->best, &s->step, lambda);
}

bool Kivo2EncQuantSearchEndsAfter(const Kivo2EncQuantSearch* s, int q, double lambda) {
  const auto tried = [s, q](int i) { return i == q || s->tried[i]; };
  int stepIfCheapest = s->step, stepIfNot = s->step;
  return NextQuant(tried, q, &stepIfCheapest, lambda) < 0 &&
         (s->best < 0 || NextQuant(tried, s->best, &stepIfNot, lambda) < 0);
}

int Kivo2EncQuantBest(const Kivo2EncQuantSearch* s) {
  return s->best >= 0 && s->cost[s->best] < kNoCost ? s->best : -1;
}

uint32_t Kivo2EncPlaneStorage(const Kivo2EncCoefChoice* choices, int areas) {
  uint32_t size = 4;
  // Every block's share times its coded flag: which blocks are coded varies too much to branch on.
  for (int a = 0; a < areas; ++a) {
    for (int b = 0; b < 4; ++b) size += (choices[a].flags >> b & 1) * (8 + 2 * choices[a].count[b]);
  }
  return (size + 3) & ~3u;
}

void Kivo2EncCodeMacroblock(Kivo2EncContext* context, Kivo2EncMacroblock* mb, Kivo2EncWorkerScratch* scratch) {
  Coder c{};
  c.ctx = context;
  c.mb = mb;
  c.s = &scratch->coder;
  c.distortion = mb->distortion ? mb->distortion : Kivo2EncDistortion;
  ++c.s->rebuildGeneration;  // the rebuilds kept for the previous macroblock no longer hold
  mb->bestCost = kNoCost;
  mb->bestDistortion = 1e36f;
  mb->bestBits = 0x10000;
  mb->kind = kKivo2EncKindChoosing;
  if (!mb->prepared) Prepare(c);
  c.lambda = Kivo2EncMacroblockLambda(context->quality, mb->sourceEnergy, context->vaqMode);
  std::copy_n(mb->left ? mb->left->kindList : kKivo2FirstKindList, 4, c.list);
  const Kivo2EncMacroblock* al = AboveLeft(mb);
  for (int cls = 0; cls < 2; ++cls) {
    c.predictedQuant[cls] = Kivo2EncPredictQuant(mb->left != nullptr, mb->above != nullptr,
                                                 mb->left ? mb->left->quantiser[cls] : 0,
                                                 mb->above ? mb->above->quantiser[cls] : 0, al ? al->quantiser[cls] : 0);
  }
  c.neighbours = {mb->left ? mb->left->vectors : nullptr, mb->above ? mb->above->vectors : nullptr,
                  al ? al->vectors : nullptr};
  Kivo2MotionClamps(c.clamp, context->lumaWidth, context->decodedHeight, true);

  // tryIntra: 0 the residual is clearly smaller than the source, 1 try intra when the best is large,
  // 2 intra was tried, 3 always try intra.
  int tryIntra = 1;
  bool tryResidual = true;
  bool done = false;
  if (!context->key) {
    if (mb->bestDistortion != 0) TryCopy(c);
    bool haveVectors = false;
    if (mb->bestDistortion != 0 && SearchMotion(c)) {
      haveVectors = true;
      // Only how the residual's absolute AC sum compares with the source's matters here: an estimate
      // decides unless it lies too close to a bound, where the exact sum is formed.
      const double s = mb->sourceAbsSum;
      double t = AcAbsSumEstimate(c, c.s->residual);
      if (TooCloseToCompare(0.75 * s, t) || TooCloseToCompare(0.75 * t, s)) {
        AcSums<false>(c, c.s->residual, nullptr, &t);
      }
      tryIntra = 0.75 * s > t ? 0 : 1;
      tryResidual = !(0.75 * t > s);
      if (s == 0 || mb->firstInSlice) {
        tryIntra = 3;
      } else if (tryIntra == 0 && !tryResidual) {
        tryResidual = true;
      }
      TryMotion(c);
      if (mb->bestDistortion != 0 && tryResidual) TryMotionResidual(c);
    }
    if (!haveVectors) tryIntra = 1, tryResidual = true;
    if (tryIntra != 3) {
      done = mb->bestDistortion == 0 || tryIntra == 2 ||
             (tryIntra == 0 && mb->bestBits <= kSmallBits && mb->bestDistortion <= kSmallDistortion);
    }
  }
  if (!done) {
    TryIntra(c);
    const bool small = mb->bestBits <= kSmallBits && mb->bestDistortion <= kSmallDistortion;
    if (!tryResidual && !context->key && !small) {
      tryIntra = 2;
      TryMotionResidual(c);
    }
  }
  WritePendingBits(c);
  std::copy_n(c.list, 4, mb->kindList);
  Kivo2EncUpdateKindList(mb->kindList, mb->kind);
  if (mb->kind != kKivo2MbIntra) StorePixelDcs(c);
}
