/*
 * Checks the encoder's block metrics against answers worked out independently: a direct Hadamard
 * sum, differences of one known pixel, blocks copied from the reference, and larger shapes rebuilt
 * from small blocks. Plane supplies padded pixel storage, and Reference groups a full-pel plane
 * with three half-pel planes for the metrics that choose among them. Tests that use random pixels
 * seed their own generator with a constant, so each run sees the same data whatever the test
 * order. The selected kernels are process-wide state, while the feature-word comparison fills a
 * local table and leaves that state alone.
 */
#include "kivo/encode/kivo2_enc_kernels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

// A plane with a margin of 48 pixels on every side, so blocks may sit at small negative positions.
struct Plane {
  static constexpr int kMargin = 48;
  // Must stay declared before bytes: members initialise in declaration order, and the size of
  // bytes is computed from pitch.
  int32_t pitch;
  std::vector<uint8_t> bytes;
  explicit Plane(int width, int height, uint8_t fill = 0)
      : pitch(width + 2 * kMargin), bytes(size_t(pitch) * (height + 2 * kMargin), fill) {}
  // Coordinates are not checked; x may run from -48 to width + 47, and y likewise with height. In
  // a 64x64 plane the pitch is 160, so pixel (0, 0) lies at byte 160 x 48 + 48 = 7728.
  uint8_t* at(int x, int y) { return bytes.data() + ptrdiff_t(pitch) * (y + kMargin) + x + kMargin; }
  void randomise(std::mt19937& rng) {
    // Fills the margin too, so blocks reaching past the nominal area still meet varied pixels.
    for (uint8_t& b : bytes) b = uint8_t(rng());
  }
};

// The 8x8 SATD straight from the Hadamard matrix H[i][j] = (-1)^popcount(i & j).
uint32_t SatdByMatrix(const uint8_t* a, const uint8_t* b, int32_t pa, int32_t pb) {
  // The sign is the parity of the bits i and j share: h(3, 5) has 3 & 5 = 1, one bit, hence -1.
  auto h = [](int i, int j) { return __builtin_popcount(i & j) & 1 ? -1 : 1; };
  uint32_t sum = 0;
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      // One coefficient, the sum over all 64 differences; its magnitude is at most 64 x 255 =
      // 16320. Because only absolute values are added up, a kernel may produce its coefficients in
      // another order and still match.
      int32_t t = 0;
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) t += h(u, r) * h(v, c) * (a[r * pa + c] - b[r * pb + c]);
      sum += uint32_t(std::abs(t));
    }
  return sum;
}

TEST(Kivo2EncKernels, SatdMatchesTheHadamardMatrixOnEveryLevel) {
  std::mt19937 rng(7);
  Plane a(64, 64), b(64, 64);
  for (int trial = 0; trial < 50; ++trial) {
    a.randomise(rng);
    b.randomise(rng);
    // The extreme case: every difference is -255, so the DC coefficient is -16320, the other 63
    // cancel to 0, and the SATD is 16320.
    if (trial == 0) std::fill(b.bytes.begin(), b.bytes.end(), 255), std::fill(a.bytes.begin(), a.bytes.end(), 0);
    // The two blocks start at different offsets within their rows, so a kernel that relied on
    // aligned or equally placed inputs would be caught.
    const uint32_t want = SatdByMatrix(a.at(3, 5), b.at(1, 2), a.pitch, b.pitch);
    for (uint32_t word : {0u, 0x8u, 0x28u}) {
      Kivo2EncKernelTable t;
      Kivo2EncKernelTableFill(&t, word);
      EXPECT_EQ(t.satd8x8(a.at(3, 5), b.at(1, 2), a.pitch, b.pitch), want) << "feature word " << word;
    }
  }
}

// One pixel of difference d: SAD |d|; each of the 64 Hadamard coefficients has magnitude |d|.
TEST(Kivo2EncKernels, SinglePixelDifference) {
  // Needed before the pointer is used below, so that the form measured is the one chosen for this
  // processor.
  Kivo2EncSelectKernels();
  for (int d : {1, -1, 37, -200, 255, -255}) {
    // The background is 0 for positive d and 255 for negative d, which keeps the changed pixel
    // within a byte: d = -200 gives 55.
    Plane a(16, 16, d > 0 ? 0 : 255), b(16, 16, d > 0 ? 0 : 255);
    *b.at(5, 9) = uint8_t(*a.at(5, 9) + d);
    EXPECT_EQ(Kivo2EncSad16x16(a.at(0, 0), b.at(0, 0), a.pitch, b.pitch), uint32_t(std::abs(d)));
    // Row 9 falls in the lower left 8x8 block, so the 8x8 kernels start at row 8.
    EXPECT_EQ(Kivo2EncKernels().sad8x8(a.at(0, 8), b.at(0, 8), a.pitch, b.pitch), uint32_t(std::abs(d)));
    EXPECT_EQ(Kivo2EncSatd8x8Pointer(a.at(0, 8), b.at(0, 8), a.pitch, b.pitch), 64u * std::abs(d));
    // The other three 8x8 blocks are equal and add 0, leaving 64 x |d| x 0.125; d = 37 gives 296.
    EXPECT_EQ(Kivo2EncSatd16x16(a.at(0, 0), b.at(0, 0), a.pitch, b.pitch), 8.0f * std::abs(d));
  }
}

TEST(Kivo2EncKernels, HalfPelAddressing) {
  uint8_t full[1], h[1], v[1], d[1];
  const Kivo2EncHalfPlanes half{h, v, d};
  // Row and column are the halved coordinates rounded down. For x = -3 the shift gives -2 and the
  // low bit 1, since -3 = 2 x -2 + 1, so negative odd positions still select a half-pel plane.
  struct Case {
    int x, y;
    const uint8_t* plane;
    ptrdiff_t row, column;
  } cases[] = {
      {4, 6, full, 3, 2}, {7, 2, h, 1, 3}, {2, 7, v, 3, 1}, {3, 5, d, 2, 1}, {-3, -1, d, -1, -2}, {-2, 0, full, 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Kivo2EncHalfPelAddress(full, &half, c.x, c.y, 100), c.plane + 100 * c.row + c.column)
        << c.x << "," << c.y;
}

// The four planes hold unrelated noise, not real interpolations, so reading the wrong one shows up
// as a difference. The pointers in half refer to this object's own planes; a copy would keep
// pointing into the original.
struct Reference {
  Plane full, h, v, d;
  Kivo2EncHalfPlanes half;
  explicit Reference(std::mt19937& rng) : full(96, 96), h(96, 96), v(96, 96), d(96, 96), half{} {
    for (Plane* p : {&full, &h, &v, &d}) p->randomise(rng);
    half = {h.at(0, 0), v.at(0, 0), d.at(0, 0)};
  }
};

// The source is the reference block at (x, y) copied, so every metric there sees identical blocks.
TEST(Kivo2EncKernels, IdenticalBlocksCostNothingWithOrWithoutMask) {
  std::mt19937 rng(3);
  Reference ref(rng);
  Plane src(96, 96), mask(96, 96);
  mask.randomise(rng);
  // The four positions cover each parity of x and y, and so each of the four planes.
  for (int shape = 0; shape < 4; ++shape)
    for (auto [x, y] : {std::pair{20, 12}, {21, 12}, {20, 13}, {21, 13}}) {
      const uint8_t* block = Kivo2EncHalfPelAddress(ref.full.at(0, 0), &ref.half, x, y, ref.full.pitch);
      // Covers the largest shape, 32x32, with two extra pixels on each side.
      for (int r = -2; r < 34; ++r)
        for (int c = -2; c < 34; ++c) src.at(0, 0)[r * src.pitch + c] = block[r * ref.full.pitch + c];
      // A random mask changes nothing here: with s = p the pull is (0 + 64) >> 7 = 0 for any
      // weight.
      for (const uint8_t* m : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(mask.at(0, 0))}) {
        for (int column : {KIVO2_ENC_METRIC_SATD, KIVO2_ENC_METRIC_SAD})
          EXPECT_EQ(Kivo2EncMetricTable[shape][column](src.at(0, 0), &ref.half, ref.full.at(0, 0), x, y, src.pitch, m), 0)
              << "shape " << shape << " column " << column;
      }
      // Chroma: quarter-pel position 0 of the full plane is the plane itself.
      EXPECT_EQ(Kivo2EncMetricTable[shape][KIVO2_ENC_METRIC_CHROMA](ref.full.at(8, 4), nullptr, ref.full.at(0, 0),
                                                                    32, 16, ref.full.pitch, mask.at(0, 0)),
                0);
    }
}

// All-0 masks hide every difference; all-255 masks give the unmasked results; a half mask (w = 64)
// counts d as (d x 64 + 64) >> 7, rounding toward minus infinity.
TEST(Kivo2EncKernels, MaskWeighting) {
  std::mt19937 rng(11);
  Reference ref(rng);
  Plane src(96, 96), zeros(96, 96, 0), ones(96, 96, 255);
  src.randomise(rng);
  const int32_t p = src.pitch;
  // Shape 3 is left out because it costs 0 everywhere, which would fail the check that the
  // unmasked cost is positive.
  for (int shape = 0; shape < 3; ++shape)
    for (int column = 0; column < 3; ++column) {
      // At (23, 9) luma reads the diagonal plane at column 11, row 4. Chroma takes the numbers as
      // quarter-pels, column 5 phase 3 and row 2 phase 1; being odd, they make it interpolate and
      // ignore the noise in the half-pel planes.
      const Kivo2EncMetric metric = Kivo2EncMetricTable[shape][column];
      const float unmasked = metric(src.at(0, 0), &ref.half, ref.full.at(0, 0), 23, 9, p, nullptr);
      EXPECT_GT(unmasked, 0);
      EXPECT_EQ(metric(src.at(0, 0), &ref.half, ref.full.at(0, 0), 23, 9, p, zeros.at(0, 0)), 0);
      EXPECT_EQ(metric(src.at(0, 0), &ref.half, ref.full.at(0, 0), 23, 9, p, ones.at(0, 0)), unmasked);
    }
  Plane half(16, 16, 128);
  // The rounding is asymmetric: d = 1 gives 128 >> 7 = 1 but d = -1 gives 0 >> 7 = 0, and d = -3
  // gives -128 >> 7 = -1, counted as 1.
  for (auto [d, counted] : {std::pair{100, 50}, {-100, 50}, {1, 1}, {-1, 0}, {3, 2}, {-3, 1}}) {
    Plane a(16, 16, 128), b(16, 16, 128);
    *b.at(4, 4) = uint8_t(128 + d);
    int32_t pitch;
    alignas(16) uint8_t scratch[256];
    const uint8_t* pulled = Kivo2EncMaskBlend16(scratch, b.at(0, 0), a.at(0, 0), half.at(0, 0), a.pitch, &pitch);
    EXPECT_EQ(pitch, 16);
    EXPECT_EQ(Kivo2EncSad16x16(a.at(0, 0), pulled, a.pitch, pitch), uint32_t(counted)) << "d " << d;
  }
}

// Shapes are their 16x16 quarters; chroma shapes their 8x8 predictions 32 quarter-pels apart.
TEST(Kivo2EncKernels, ShapesComposeFromQuarters) {
  std::mt19937 rng(5);
  Reference ref(rng);
  Plane src(96, 96), mask(96, 96);
  src.randomise(rng);
  mask.randomise(rng);
  const int32_t p = src.pitch;
  const int x = 13, y = 6;  // odd x, even y: the horizontal plane at row 3, column 6
  float sad = 0, satd = 0;
  // Quarters run left to right, then down, so after q = 1 the sums hold exactly the 32x16 shape.
  // Exact float comparison works because SATD sums are multiples of 0.125 and at most 16711680
  // eighths, below 2^24.
  for (int q = 0; q < 4; ++q) {
    const int dx = 16 * (q & 1), dy = 16 * (q >> 1);
    int32_t bp;
    alignas(16) uint8_t scratch[256];
    // dx and dy are whole pixels, so they are added after the half-pel position has been halved.
    const uint8_t* r = ref.h.at(6 + dx, 3 + dy);
    const uint8_t* b = Kivo2EncMaskBlend16(scratch, src.at(dx, dy), r, mask.at(dx, dy), p, &bp);
    sad += float(Kivo2EncSad16x16(r, b, p, bp));
    satd += Kivo2EncSatd16x16(r, b, p, bp);
    if (q == 1) {
      EXPECT_EQ(Kivo2EncLumaSad32x16(src.at(0, 0), &ref.half, ref.full.at(0, 0), x, y, p, mask.at(0, 0)), sad);
      EXPECT_EQ(Kivo2EncSatdLuma32x16(src.at(0, 0), &ref.half, ref.full.at(0, 0), x, y, p, mask.at(0, 0)), satd);
    }
  }
  EXPECT_EQ(Kivo2EncLumaSad32x32(src.at(0, 0), &ref.half, ref.full.at(0, 0), x, y, p, mask.at(0, 0)), sad);
  EXPECT_EQ(Kivo2EncSatdLuma32x32(src.at(0, 0), &ref.half, ref.full.at(0, 0), x, y, p, mask.at(0, 0)), satd);

  float chroma = 0;
  for (int q = 0; q < 4; ++q) {
    const int dx = 8 * (q & 1), dy = 8 * (q >> 1);
    // Source and mask advance by whole pixels, the reference position by four quarter-pels per
    // pixel: the second block is at x = 37 + 32 = 69, still at phase 1.
    chroma += Kivo2EncPredSad8x8(ref.full.at(0, 0), 37 + 4 * dx, 22 + 4 * dy, src.at(dx, dy), p, mask.at(dx, dy));
    if (q == 1) {
      EXPECT_EQ(Kivo2EncChromaSad16x8(src.at(0, 0), nullptr, ref.full.at(0, 0), 37, 22, p, mask.at(0, 0)), chroma);
    }
  }
  EXPECT_EQ(Kivo2EncChromaSad16x16(src.at(0, 0), nullptr, ref.full.at(0, 0), 37, 22, p, mask.at(0, 0)), chroma);
}

// A prediction at a quarter-pel position is the decoder's: measured against a source equal to it, 0.
TEST(Kivo2EncKernels, ChromaPredictionIsTheDecodersQuarterPelBlock) {
  std::mt19937 rng(9);
  Plane ref(64, 64), src(64, 64);  // one pitch for both
  ref.randomise(rng);
  Kivo2MotionQuarter8(src.at(0, 0), ref.at(0, 0), 21, 14, src.pitch, ref.pitch);
  EXPECT_EQ(Kivo2EncPredSad8x8(ref.at(0, 0), 21, 14, src.at(0, 0), src.pitch, nullptr), 0);
  // A quarter pixel further right the prediction differs, which shows that the 0 above is not
  // returned for every position.
  EXPECT_GT(Kivo2EncPredSad8x8(ref.at(0, 0), 22, 14, src.at(0, 0), src.pitch, nullptr), 0);
}

// With the chroma plane's half-pel planes, a chroma metric at a whole or half chroma pixel gives what
// it gives interpolating, with and without a mask, for every shape.
TEST(Kivo2EncKernels, ChromaHalfPelPlanesGiveTheInterpolatedMetric) {
  std::mt19937 rng(5);
  Plane ref(96, 96), src(96, 96), mask(96, 96), h(96, 96), v(96, 96), d(96, 96);
  for (Plane* p : {&ref, &src, &mask}) p->randomise(rng);
  Plane* halves[3] = {&h, &v, &d};
  const int phaseX[3] = {2, 0, 2}, phaseY[3] = {0, 2, 2};
  // Builds each half-pel plane from the decoder's own 8x8 predictions, tile by tile over 80x80
  // pixels, more than the 16x16 area at pixel (9, 5) that the largest shape reads.
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < 80; y += 8)
      for (int x = 0; x < 80; x += 8)
        Kivo2MotionQuarter8(halves[k]->at(x, y), ref.at(0, 0), 4 * x + phaseX[k], 4 * y + phaseY[k], ref.pitch, ref.pitch);
  const Kivo2EncHalfPlanes half{h.at(0, 0), v.at(0, 0), d.at(0, 0)};
  // In quarter-pels 36 is column 9 at phase 0 and 38 is column 9 at phase 2; rows 20 and 22 are
  // row 5 likewise. The four pairs thus reach the full plane and all three half-pel planes.
  for (int shape = 0; shape < 3; ++shape)
    for (auto [x, y] : {std::pair{36, 20}, {38, 20}, {36, 22}, {38, 22}})
      for (const uint8_t* m : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(mask.at(0, 0))}) {
        const Kivo2EncMetric metric = Kivo2EncMetricTable[shape][KIVO2_ENC_METRIC_CHROMA];
        // Null half-pel planes force interpolation, giving the value the plane lookup must
        // reproduce.
        const float want = metric(src.at(0, 0), nullptr, ref.at(0, 0), x, y, src.pitch, m);
        EXPECT_GT(want, 0);
        EXPECT_EQ(metric(src.at(0, 0), &half, ref.at(0, 0), x, y, src.pitch, m), want)
            << "shape " << shape << " at " << x << ", " << y << (m ? " masked" : "");
      }
}

TEST(Kivo2EncKernels, OutsideThePictureCostsNothing) {
  std::mt19937 rng(1);
  Reference ref(rng);
  Plane src(96, 96);
  src.randomise(rng);
  // The last position lies far beyond the planes' storage, so the row for outside blocks has to
  // return 0 without reading the reference.
  for (auto [x, y] : {std::pair{0, 0}, {-31, 17}, {5000, -7000}})
    for (int column = 0; column < 3; ++column)
      EXPECT_EQ(Kivo2EncMetricTable[3][column](src.at(0, 0), &ref.half, ref.full.at(0, 0), x, y, src.pitch, nullptr), 0);
}

}  // namespace
