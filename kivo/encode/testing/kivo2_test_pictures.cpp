/*
 * Codes a test picture into a frame in a plain, direct way and builds the picture a decoder should
 * get from it. Kivo2TestWriteFrame checks the input, then takes the macroblocks row by row and
 * lets Writer fill the fields and the reconstruction together. Intra and Inter both quantise
 * through Analyse and then rebuild the pixels from the quantised values. They share dcGrid,
 * through which later intra blocks see the DCs of earlier ones, so the macroblock order cannot
 * change. The collected fields are turned into bits at the very end.
 */
#include "kivo/encode/testing/kivo2_test_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kivo/decode/kivo2_dsp.h"
#include "kivo/decode/kivo2_kernels.h"
#include "kivo/decode/kivo2_recon.h"
#include "kivo/decode/kivo2_residual.h"
#include "kivo/encode/kivo2_transform.h"
#include "kivo/runtime/kivo_slice_layout.h"

namespace {

// Blocks are numbered in 2 x 2 groups, the groups again 2 x 2: gx = 2, gy = 1 is block 6. Intra
// and Inter undo this when they turn k back into gx and gy.
inline int BlockAt(int gx, int gy) { return (gy >> 1) * 8 + (gx >> 1) * 4 + (gy & 1) * 2 + (gx & 1); }

// Left plus above minus above-left, held within the range of the three. 100, 120 and 90 give 130,
// cut to 120; 100, 120 and 110 give 110.
int32_t Med(int32_t l, int32_t a, int32_t al) {
  return std::max(std::min(l + a - al, std::max({l, a, al})), std::min({l, a, al}));
}

// The DC residual whose decoded value brings pred closest to target.
int ChooseResidual(int32_t target, int32_t pred, int q, int32_t lo, int32_t hi) {
  // Only a first guess, as rounding and the clamp to lo and hi can make a neighbour better. With a
  // scale of 2048 a difference of 10 gives 5, and 4, 5 and 6 are tried. On a tie the lowest stays.
  const int guess = int(std::lround(double(target - pred) * 1024.0 / kKivo2DcScale[q]));
  int best = 0;
  int32_t bestErr = INT32_MAX;
  for (int r = guess - 1; r <= guess + 1; ++r) {
    const int c = std::clamp(r, -kKivo2MaxDcResidual, kKivo2MaxDcResidual);
    const int32_t err = std::abs(std::clamp(pred + Kivo2DequantDc(c, q), lo, hi) - target);
    if (err < bestErr) best = c, bestErr = err;
  }
  return best;
}

// Index of the highest set bit of each block's mask, one byte per block.
uint32_t LastPositions(const uint64_t* kept) {
  uint32_t last = 0;
  for (int b = 0; b < 4; ++b) {
    // A mask with bits 3 and 17 set gives 17. An empty mask is skipped, because __builtin_clzll is
    // undefined for 0, and its byte stays 0.
    if (kept[b]) last |= uint32_t(63 - __builtin_clzll(kept[b])) << (8 * b);
  }
  return last;
}

// The working state of one frame. It holds references to the caller's pictures and options and
// must not outlive them. ref may be null on a key frame, where Predict is not reached.
struct Writer {
  const Kivo2TestPicture& src;
  const Kivo2TestPicture* ref;
  Kivo2TestPicture& rec;
  const Kivo2TestFrameOptions& o;
  std::vector<bool> firstRowOfSlice;
  // Per plane and 8x8 block of the frame: the DC field its block word holds when intra neighbours
  // read it (intra: reconstructed DC; inter: pixel DC).
  std::vector<int32_t> dcGrid[kKivo2Planes];

  int BlocksWide(int p) const { return src.Width(p) / 8; }
  int32_t& Dc(int p, int bx, int by) { return dcGrid[p][size_t(by) * size_t(BlocksWide(p)) + size_t(bx)]; }

  // Gives an inter macroblock the DCs that intra neighbours will read. They are measured on the
  // reconstructed pixels, so rec must be finished for this macroblock first.
  void SetPixelDcs(int p, int i, int r) {
    const int n = Kivo2PlaneIsChroma(p) ? 2 : 4, size = 8 * n;
    uint16_t words[16] = {};
    Kivo2SetPixelDcs(words, Kivo2PlaneIsChroma(p), rec.Row(p, r * size) + i * size, rec.Width(p));
    for (int gy = 0; gy < n; ++gy) {
      for (int gx = 0; gx < n; ++gx) Dc(p, i * n + gx, r * n + gy) = words[BlockAt(gx, gy)] & kKivo2WordDcMask;
    }
  }

  // Transform and quantise area a of a plane of macroblock (i, r): pixels, or pixels minus pred.
  void Analyse(int p, int i, int r, int a, const uint8_t* pred, int predPitch, Kivo2MatrixSet kind,
               Kivo2EncFloatArea* area, Kivo2EncQuantArea* qa) {
    // An area is 16 x 16 pixels, four 8x8 blocks handled as four lanes. A chroma plane has one per
    // macroblock, the other planes four, where area 3 starts 16 right and 16 down.
    const int size = Kivo2PlaneIsChroma(p) ? 16 : 32;
    const uint8_t* s = src.Row(p, r * size + 16 * (a >> 1)) + i * size + 16 * (a & 1);
    if (pred) {
      Kivo2EncResidualToFloat(area, pred, s, predPitch, src.Width(p));
    } else {
      Kivo2EncGatherFloat4(area, s, src.Width(p));
    }
    Kivo2EncForwardDct4(area);
    Kivo2EncQuantise(qa, *area, o.quantiser, kind);
    // The hook must fill all four masks. It can only drop coefficients, since its choice is
    // combined with those that are non-zero. Dropped values are also zeroed, so that the written
    // fields and the reconstruction agree. Index 0 is left alone because DC is coded separately.
    if (o.chooseCoefs) {
      uint64_t kept[4];
      o.chooseCoefs(p, *qa, *area, kept);
      for (int lane = 0; lane < 4; ++lane) {
        kept[lane] &= qa->nonzero[lane];
        for (int s = 1; s < 64; ++s)
          if (!(kept[lane] >> s & 1)) qa->value[s][lane] = 0;
        qa->nonzero[lane] = kept[lane];
      }
    }
  }

  void Intra(int p, int i, int r, Kivo2EncPlaneFields* f) {
    const bool chroma = Kivo2PlaneIsChroma(p);
    const int n = chroma ? 2 : 4, areas = chroma ? 1 : 4, size = 8 * n, q = o.quantiser;
    // Slices begin at whole rows, so the left neighbour is always in the same slice, but the one
    // above is not when a slice starts here.
    const bool hasLeft = i > 0, hasAbove = !firstRowOfSlice[size_t(r)];
    const Kivo2MatrixSet kind = chroma ? kKivo2MatrixIntraChroma : kKivo2MatrixIntraLuma;
    f->dcCoded = !hasLeft && !hasAbove;  // a corner macroblock always codes its DC residuals
    for (int a = 0; a < areas; ++a) {
      Kivo2EncFloatArea area;
      Kivo2EncQuantArea qa{};
      Analyse(p, i, r, a, nullptr, 0, kind, &area, &qa);
      int32_t dc[4];
      for (int lane = 0; lane < 4; ++lane) {
        const int k = 4 * a + lane;
        // For example k = 6 gives gx = 2, gy = 1. In this order the left, upper and upper-left
        // blocks inside the macroblock are always done before they are needed.
        const int gx = ((k >> 1) & 2) | (k & 1), gy = ((k >> 2) & 2) | ((k >> 1) & 1);
        const int bx = i * n + gx, by = r * n + gy;
        const bool l = gx > 0 || hasLeft, u = gy > 0 || hasAbove;
        // Without neighbours the prediction is the middle of the range 0 to 2047.
        int32_t pred = 1024;
        if (l && u) {
          pred = Med(Dc(p, bx - 1, by), Dc(p, bx, by - 1), Dc(p, bx - 1, by - 1));
        } else if (l) {
          pred = Dc(p, bx - 1, by);
        } else if (u) {
          pred = Dc(p, bx, by - 1);
        }
        // 2040 is 8 x 255, the DC of a block that is white throughout.
        const int32_t target = std::clamp(int32_t(std::lround(area.v[0][lane])), 0, 2040);
        const int residual = ChooseResidual(target, pred, q, 0, 2047);
        // Repeats the decoder's arithmetic from the coded residual. Predicting from this value
        // rather than from the target keeps rounding errors from building up, and it is stored at
        // once because the next lane may read it.
        dc[lane] = std::clamp(pred + Kivo2DequantDc(residual, q), 0, 2047);
        Dc(p, bx, by) = dc[lane];
        f->dc[k] = int16_t(residual);
        f->dcCoded |= residual != 0;
        for (int s = 1; s < 64; ++s) f->ac[k][s] = qa.value[s][lane];
      }
      alignas(16) int16_t coefs[4][64];
      for (int lane = 0; lane < 4; ++lane) Kivo2EncDequantise(coefs[lane], qa, lane, qa.nonzero[lane]);
      uint8_t* dst = rec.Row(p, r * size + 16 * (a >> 1)) + i * size + 16 * (a & 1);
      alignas(16) uint8_t alt[16 * 16];
      // Without smoothing the player paints level-only blocks flat: the alternative reconstruction.
      if (Kivo2EncReconIntra(dst, coefs, dc, rec.Width(p), LastPositions(qa.nonzero), alt, 16)) {
        for (int y = 0; y < 16; ++y) std::memcpy(dst + size_t(y) * size_t(rec.Width(p)), alt + 16 * y, 16);
      }
    }
  }

  // Prediction of a plane of macroblock (i, r) from its vectors into pred (pitch 8 x n).
  void Predict(int p, int i, int r, const Kivo2EncVector* v, uint8_t* pred) {
    const int n = Kivo2PlaneIsChroma(p) ? 2 : 4, size = 8 * n;
    // Positions and limits are in half luma pixels, hence the doubled sizes.
    const int32_t w2 = 2 * src.lumaWidth, h2 = 2 * int32_t(Kivo2EncFrameGridOf(o.width, o.height).decodedHeight);
    for (int k = 0; k < 4; ++k) {
      // A macroblock is 32 pixels or 64 half pixels wide, and each of its four quarters has its
      // own vector. i = 2, k = 1 and a vector of -3 give 157, luma pixel 78.5. Chroma reads the
      // same number in quarter pixels, 39.25, as its planes are half the size.
      const int32_t x = Kivo2ClampCoord(64 * i + 32 * (k & 1) + v[k].x, w2);
      const int32_t y = Kivo2ClampCoord(64 * r + 32 * (k >> 1) + v[k].y, h2);
      uint8_t* d = pred + (size / 2) * (k & 1) + size * (size / 2) * (k >> 1);
      if (!Kivo2PlaneIsChroma(p)) {
        Kivo2MotionHalf16(d, ref->planes[p].data(), x, y, size, ref->Width(p));
      } else {
        Kivo2MotionQuarter8(d, ref->planes[p].data(), x, y, size, ref->Width(p));
      }
    }
  }

  void Inter(int p, int i, int r, const Kivo2TestMbPlan& mb, Kivo2EncPlaneFields* f) {
    const bool chroma = Kivo2PlaneIsChroma(p);
    const int n = chroma ? 2 : 4, areas = chroma ? 1 : 4, size = 8 * n, q = o.quantiser;
    alignas(32) uint8_t pred[32 * 32];
    Predict(p, i, r, mb.vectors, pred);
    uint8_t* dst = rec.Row(p, r * size) + i * size;
    // Without a residual the prediction is the final picture, and the plane's fields are left as
    // they were.
    if (mb.kind != kKivo2MbMotionResidual) {
      for (int y = 0; y < size; ++y) std::memcpy(dst + size_t(y) * size_t(rec.Width(p)), pred + size * y, size_t(size));
      return;
    }
    // Starts empty for each macroblock: unlike intra, DC prediction never crosses its border, and
    // the first block is predicted as 0.
    int32_t grid[4][4] = {};
    for (int a = 0; a < areas; ++a) {
      const uint8_t* predArea = pred + size * 16 * (a >> 1) + 16 * (a & 1);
      Kivo2EncFloatArea area;
      Kivo2EncQuantArea qa{};
      Analyse(p, i, r, a, predArea, size, kKivo2MatrixInter, &area, &qa);
      int32_t dc[4];
      for (int lane = 0; lane < 4; ++lane) {
        const int k = 4 * a + lane;
        const int gx = ((k >> 1) & 2) | (k & 1), gy = ((k >> 2) & 2) | ((k >> 1) & 1);
        int32_t predDc = 0;
        // The top row predicts from the left, the left column from above, and the rest from all
        // three neighbours.
        if (gy == 0 && gx > 0) predDc = grid[0][gx - 1];
        if (gx == 0 && gy > 0) predDc = grid[gy - 1][0];
        if (gx > 0 && gy > 0) predDc = Med(grid[gy][gx - 1], grid[gy - 1][gx], grid[gy - 1][gx - 1]);
        // The DC of a difference can be negative, so the range lies on both sides of 0.
        const int32_t target = std::clamp(int32_t(std::lround(area.v[0][lane])), -2047, 2047);
        const int residual = ChooseResidual(target, predDc, q, -2047, 2047);
        dc[lane] = grid[gy][gx] = std::clamp(predDc + Kivo2DequantDc(residual, q), -2047, 2047);
        f->dc[k] = int16_t(residual);
        f->dcCoded |= residual != 0;
        for (int s = 1; s < 64; ++s) f->ac[k][s] = qa.value[s][lane];
      }
      alignas(16) int16_t coefs[4][64];
      for (int lane = 0; lane < 4; ++lane) Kivo2EncDequantise(coefs[lane], qa, lane, qa.nonzero[lane]);
      Kivo2EncReconInter(dst + size_t(rec.Width(p)) * 16 * (a >> 1) + 16 * (a & 1), coefs, predArea, dc,
                         rec.Width(p), size, LastPositions(qa.nonzero));
    }
  }
};

}  // namespace

// Returns a message for input that does not fit, before recon is touched, and otherwise what the
// assembler returns. recon must not be the reference picture, since it is overwritten with the
// source before the reference is read.
std::string Kivo2TestWriteFrame(const Kivo2TestPicture& source, const Kivo2TestPicture* reference,
                                const Kivo2TestFrameOptions& options, Kivo2EncFrameOutput* out,
                                Kivo2TestPicture* recon) {
  const Kivo2EncFrameGrid grid = Kivo2EncFrameGridOf(options.width, options.height);
  // The source has to be padded to whole macroblocks, so its height is compared with rows x 32 and
  // not with the visible height.
  if (source.lumaWidth != grid.lumaWidth || source.lumaHeight != grid.rows * 32) return "source of the wrong size";
  const size_t count = size_t(grid.columns) * size_t(grid.rows);
  if (!options.key && (!reference || options.plan.size() != count)) return "delta frame without reference or plan";
  // Kivo2ClampCoord knows no frame as low as 16 rows, whose vertical positions all clamp to 0.
  if (!options.key && grid.decodedHeight <= 16) return "delta frames need more than 16 rows";
  *recon = source;
  Kivo2SelectKernels();

  Kivo2EncFrameFields frame;
  frame.width = options.width;
  frame.height = options.height;
  frame.key = options.key;
  frame.sliceStartRows = options.sliceStartRows;
  frame.strength = options.strength;
  frame.horizontalOff = frame.verticalOff = !options.edgeFilters;
  frame.macroblocks.resize(count);

  Writer w{source, reference, *recon, options, std::vector<bool>(size_t(grid.rows)), {}};
  w.firstRowOfSlice[0] = true;
  // Row 0 begins a slice anyway, and rows outside the frame are passed over so that they cannot
  // index past the flags.
  for (int row : options.sliceStartRows) {
    if (row > 0 && row < grid.rows) w.firstRowOfSlice[size_t(row)] = true;
  }
  frame.alphaPresent = source.Has(kKivo2PlaneAlpha);
  frame.hdrPresent = source.Has(kKivo2PlaneHdr);
  for (int p = 0; p < kKivo2Planes; ++p)
    if (source.Has(p)) w.dcGrid[p].assign(size_t(source.Width(p) / 8) * size_t(source.Height(p) / 8), 0);

  for (int r = 0; r < grid.rows; ++r) {
    for (int i = 0; i < grid.columns; ++i) {
      Kivo2EncMbFields& mb = frame.macroblocks[size_t(r) * size_t(grid.columns) + size_t(i)];
      // A key frame takes the default plan and never looks at options.plan, which may then be
      // empty.
      const Kivo2TestMbPlan plan = options.key ? Kivo2TestMbPlan{} : options.plan[size_t(r) * size_t(grid.columns) + size_t(i)];
      mb.kind = plan.kind;
      const bool coded = plan.kind == kKivo2MbIntra || plan.kind == kKivo2MbMotionResidual;
      mb.quantiser = coded ? uint8_t(options.quantiser) : 0;
      mb.chromaCoded = coded;
      if (plan.kind == kKivo2MbMotion || plan.kind == kKivo2MbMotionResidual) {
        std::copy(plan.vectors, plan.vectors + 4, mb.vectors);
      }
      for (int p = 0; p < kKivo2Planes; ++p) {
        if (!source.Has(p)) continue;
        if (plan.kind == kKivo2MbIntra) {
          w.Intra(p, i, r, &mb.planes[p]);
        } else {
          w.Inter(p, i, r, plan, &mb.planes[p]);
          // Must follow Inter, whose pixels it reads. Intra has already stored its own DCs.
          w.SetPixelDcs(p, i, r);
        }
        // A luma plane that codes no block keeps run code set 0.
        bool anyAc = p != 0;
        // The search decides only for plane 0. The others start as true and take the chosen set
        // whenever the macroblock is coded.
        for (const auto& block : mb.planes[p].ac)
          for (int16_t v : block) anyAc |= v != 0;
        if (coded && anyAc) mb.planes[p].tableSet = options.tableSet;
      }
    }
  }
  // No edge filter has been run on recon, even when the frame's fields leave the filters on.
  return Kivo2EncAssembleFrame(frame, out);
}
