/*
 * Tests the frame setup, the planes derived from the reference and the wavefront pass on small
 * synthetic frames. A Fixture owns the planes and a context prepared from them; tests that need
 * other pixels change the bytes in place and prepare the frame again. In the wavefront test the
 * value of a macroblock builds on its left and upper neighbours, so one coded too early can leave
 * a wrong reconstruction. The half-pel tests take the decoder's own prediction kernels as the
 * truth, and the alpha test compares with masks worked out by hand.
 */
#include "kivo/encode/kivo2_enc_wavefront.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "kivo/decode/kivo2_dsp.h"
#include "kivo/encode/kivo2_enc_setup.h"
#include "kivo/runtime/kivo_slice_layout.h"
#include "kivo/encode/testing/kivo2_enc_test_coder.h"

namespace {

// Makes the unique_ptr release the context through Kivo2EncFreeContext, the counterpart of
// Kivo2EncAllocContext, instead of delete.
struct ContextDeleter {
  void operator()(Kivo2EncContext* c) const { Kivo2EncFreeContext(c); }
};
using ContextPtr = std::unique_ptr<Kivo2EncContext, ContextDeleter>;

// A context over planes of its own, prepared for one delta frame.
struct Fixture {
  ContextPtr context;
  // The macroblock records point into these vectors, so tests overwrite bytes in place; resizing a
  // vector would leave the context with dangling pointers until the next prepare.
  std::vector<uint8_t> planes[2][kKivo2Planes];  // source, reference

  explicit Fixture(Kivo2EncGeometry g, bool key = false) : context(Kivo2EncAllocContext(g)) {
    if (!context) return;
    Kivo2EncContext* c = context.get();
    Kivo2EncFrameInput in{};
    for (int s = 0; s < 2; ++s)
      for (int p = 0; p < kKivo2Planes; ++p) {
        // A plane without a buffer in the encoder pair is skipped, which leaves its vector empty
        // and its input pointer null.
        if (!c->encoderPair.buffers[0][p].data) continue;
        const size_t bytes = Kivo2PlaneIsChroma(p) ? size_t{c->chromaPitch} * c->chromaHeight
                                                   : size_t{c->lumaPitch} * c->lumaHeight;
        // Flat fills that tell plane and side apart: source plane 2 holds 2, reference plane 2
        // holds 18.
        planes[s][p].assign(bytes, static_cast<uint8_t>(16 * s + p));
        if (s)
          in.reference[p] = planes[s][p].data();
        else
          in.source[p] = planes[s][p].data();
      }
    in.key = key;
    Kivo2EncPrepareFrame(c, in);
  }
};

// The luma value every macroblock must hold after a try at `quality`, worked out in raster order.
std::vector<uint8_t> ExpectedValues(const Kivo2EncContext& c, double quality) {
  std::vector<uint8_t> v(c.mbCount);
  for (uint32_t i = 0; i < c.mbCount; ++i) {
    const Kivo2EncMacroblock& mb = c.macroblocks[i];
    // Raster order is enough because the left neighbour is i - 1 and the upper one i - columns,
    // both filled in by then. The cast wraps the sum modulo 256, so 200 + 100 becomes 44.
    v[i] = static_cast<uint8_t>(Kivo2TestCoderSeed(i, quality) + (mb.left ? v[i - 1] : 0) +
                                (mb.above ? v[i - c.columns] : 0));
  }
  return v;
}

struct Shape {
  const char* name;
  Kivo2EncGeometry geometry;
  uint32_t slices;
  uint32_t width;  // Kivo2EncParallelWidth
};

class WavefrontShapes : public testing::TestWithParam<Shape> {};

TEST_P(WavefrontShapes, EveryTryCodesEachMacroblockOnceAfterItsNeighbours) {
  const Shape& shape = GetParam();
  Fixture f(shape.geometry);
  ASSERT_TRUE(f.context);
  Kivo2EncContext* c = f.context.get();
  EXPECT_EQ(c->sliceCount, shape.slices);
  EXPECT_EQ(Kivo2EncParallelWidth(c), shape.width);
  Kivo2TestCoderReset(*c);

  const uint32_t tries = 12;
  // The control word belongs to the calling thread. A pass that switched it for its float work and
  // did not put it back would change the caller's arithmetic, hence the comparison at the end.
  const unsigned callerControl = _mm_getcsr();
  for (uint32_t t = 0; t < tries; ++t) {
    // The quality differs on each try and goes into the expected seeds, so values left over from
    // an earlier try can show up as mismatches.
    c->quality = 0.5 + t;
    uint32_t intra = 0;
    double distortion = 0;
    const uint64_t bits = Kivo2EncMacroblockPass(c, &intra, &distortion);

    // Eight slices need 256 header bits and three need 96, while one or two both need 64.
    uint64_t wantBits = c->sliceCount > 2 ? 32 * c->sliceCount : 64;
    uint32_t wantIntra = 0;
    double wantDistortion = 0;
    for (uint32_t i = 0; i < c->mbCount; ++i) {
      // The wanted total is summed from these same fields, so a macroblock left at zero would go
      // unnoticed in the comparison below.
      ASSERT_GT(c->macroblocks[i].bestBits, 0u);
      wantBits += c->macroblocks[i].bestBits;
      wantIntra += i % 4 == 0;
      // The distortions are whole numbers of moderate size, which a double adds without rounding.
      // The exact comparison therefore holds in whatever order the participants finish.
      wantDistortion += 5000.0f + float(i);
    }
    ASSERT_EQ(bits, wantBits);
    ASSERT_EQ(intra, wantIntra);
    ASSERT_EQ(distortion, wantDistortion);
    const std::vector<uint8_t> want = ExpectedValues(*c, c->quality);
    for (uint32_t i = 0; i < c->mbCount; ++i) {
      const Kivo2EncMacroblock& mb = c->macroblocks[i];
      ASSERT_EQ(mb.recon[0][0], want[i]) << "macroblock " << i << " try " << t;
      // The last pixel of the 32 x 32 block must agree with the first, so a partly written
      // macroblock fails too.
      ASSERT_EQ(mb.recon[0][31 * c->lumaPitch + 31], want[i]);
    }
  }
  // The test coder was reset before the first try, so its counters run over all twelve. The total
  // alone could hide one macroblock coded too often and another too rarely; the counts per
  // macroblock cannot.
  EXPECT_EQ(Kivo2TestCoderOrderFaults(), 0u);
  EXPECT_EQ(Kivo2TestCoderCalls(), uint64_t{tries} * c->mbCount);
  for (uint32_t i = 0; i < c->mbCount; ++i) ASSERT_EQ(Kivo2TestCoderCount(i), tries);
  EXPECT_EQ(_mm_getcsr(), callerControl);
}

// The widths follow from the sizes. 1920 x 1080 has 60 columns and 34 rows, and no slice has more
// rows than there are columns, so the sum is 34. 32 x 1024 has a single column, so each of its
// eight slices keeps one participant busy, which gives 8.
INSTANTIATE_TEST_SUITE_P(
    Shapes, WavefrontShapes,
    testing::Values(Shape{"OneColumnEightSlices", {32, 1024, false, false, 3}, 8, 8},
                    Shape{"OneColumnTwoSlices", {20, 1000, false, false, 0}, 2, 2},
                    Shape{"OneRowPerSlice", {1024, 256, false, false, 3}, 8, 8},
                    Shape{"OneRowOneSlice", {1000, 32, false, false, 3}, 1, 1},
                    Shape{"EightEqualSlices", {640, 512, false, false, 3}, 8, 16},
                    Shape{"OneMacroblock", {17, 9, false, false, 0}, 1, 1},
                    Shape{"FourSlices1080p", {1920, 1080, true, true, 2}, 4, 34}),
    [](const testing::TestParamInfo<Shape>& info) { return info.param.name; });

TEST(WavefrontSetup, NeighboursStopAtSliceBoundariesAndQuarterMasksFollowTheVisibleSize) {
  // 72 x 200: three columns (the last holds 8 visible columns), seven rows in three slices.
  Fixture f({72, 200, false, false, 1});
  ASSERT_TRUE(f.context);
  const Kivo2EncContext& c = *f.context;
  ASSERT_EQ(c.sliceCount, 3u);
  ASSERT_EQ(c.columns, 3u);
  ASSERT_EQ(c.rows, 7u);
  // The context's sliceStartRows counts pixel rows and leaves out the first slice, which starts at
  // 0; dividing by 32 gives macroblock rows.
  const uint32_t firstRows[3] = {0, c.sliceStartRows[0] / 32, c.sliceStartRows[1] / 32};
  for (uint32_t i = 0; i < c.mbCount; ++i) {
    const Kivo2EncMacroblock& mb = c.macroblocks[i];
    const uint32_t row = i / 3, column = i % 3;
    // A boundary cuts both ways: the row that starts a slice has no upper neighbours, and the row
    // before it no lower ones.
    const bool sliceTop = row == firstRows[1] || row == firstRows[2] || row == 0;
    const bool sliceBottom = row + 1 == firstRows[1] || row + 1 == firstRows[2] || row + 1 == c.rows;
    EXPECT_EQ(mb.x, 32 * column);
    EXPECT_EQ(mb.y, 32 * row);
    EXPECT_EQ(mb.left, column ? &c.macroblocks[i - 1] : nullptr);
    EXPECT_EQ(mb.above, sliceTop ? nullptr : &c.macroblocks[i - 3]) << i;
    EXPECT_EQ(mb.below, sliceBottom ? nullptr : &c.macroblocks[i + 3]) << i;
    EXPECT_EQ(mb.firstInSlice, sliceTop && column == 0);
    EXPECT_EQ(mb.kind, kKivo2EncKindUnset);
    uint8_t mask = 0;
    // A quarter is outside when its first pixel lies at or past the visible size. The last column
    // starts at 64, so its right quarters start at 80, beyond 72; those of the column before start
    // at 48 and are inside.
    if (mb.x + 16 >= 72) mask |= kKivo2EncQuarterTopRight | kKivo2EncQuarterBottomRight;
    if (mb.y + 16 >= 200) mask |= kKivo2EncQuarterBottomLeft | kKivo2EncQuarterBottomRight;
    EXPECT_EQ(mb.quarterMask, mask) << i;
    // Chroma is half size both ways, hence the halved offsets. The address must lie in the
    // fixture's own plane, which shows that the source is referenced and not copied.
    EXPECT_EQ(mb.source.src[kKivo2PlaneU], f.planes[0][kKivo2PlaneU].data() + mb.y / 2 * c.chromaPitch + mb.x / 2);
    EXPECT_EQ(mb.source.src[kKivo2PlaneAlpha], nullptr);
  }
  // The last row ends in quarters outside on the bottom: 200 = 6 x 32 + 8.
  EXPECT_EQ(c.macroblocks[18].quarterMask, kKivo2EncQuarterBottomLeft | kKivo2EncQuarterBottomRight);
  // Macroblock 20 is in the last column and the last row, so only its top-left quarter is visible
  // and the other three bits are set.
  EXPECT_EQ(c.macroblocks[20].quarterMask, 14);
}

}  // namespace

namespace {

// Every 16 x 16 block a clamped motion vector can address in the half-pel planes equals the decoder's
// own half-sample prediction there.
TEST(EncoderSetup, HalfPelPlanesMatchTheDecodersPredictionWhereverVectorsReach) {
  for (auto [width, height] : {std::pair{64u, 32u}, std::pair{200u, 120u}}) {
    Kivo2EncGeometry g{width, height, true, true, 0};
    Fixture f(g);
    ASSERT_TRUE(f.context);
    Kivo2EncContext* c = f.context.get();
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(width);
    // Noise is needed here: on the fixture's flat planes every vector predicts the same value, and
    // a wrong address would still match.
    for (int p : {kKivo2PlaneLuma, kKivo2PlaneAlpha, kKivo2PlaneHdr})
      for (uint8_t& v : f.planes[1][p]) v = static_cast<uint8_t>(random());
    // The fixture's alpha is one flat value, which counts as constant; a single differing pixel is
    // enough to end that.
    f.planes[0][kKivo2PlaneAlpha][5] = 1;  // alpha is coded
    Kivo2EncFrameInput in{};
    for (int p = 0; p < kKivo2Planes; ++p) {
      in.source[p] = f.planes[0][p].data();
      in.reference[p] = f.planes[1][p].data();
    }
    // The fixture prepared the frame while alpha was still flat, so it is prepared again before
    // the half-pel planes are built.
    Kivo2EncPrepareFrame(c, in);
    ASSERT_TRUE(c->alphaCoded);
    Kivo2EncBuildHalfPel(c);
    const int32_t w2 = 2 * int32_t(c->lumaWidth), h2 = 2 * int32_t(c->decodedHeight);
    const int planes[3] = {kKivo2PlaneLuma, kKivo2PlaneAlpha, kKivo2PlaneHdr};
    for (int32_t y = 0; y < h2; ++y)
      for (int32_t x = 0; x < w2; ++x) {
        const int32_t cx = Kivo2ClampCoord(x, w2), cy = Kivo2ClampCoord(y, h2);
        // Coordinates count half pixels. Positions the clamp would move are left out, and so are
        // those with both coordinates even, which are whole pixels without a half sample: (6, 4)
        // is skipped, (7, 4) is compared.
        if (cx != x || cy != y || ((x | y) & 1) == 0) continue;
        for (int k = 0; k < 3; ++k) {
          alignas(16) uint8_t want[256];
          const uint8_t* plane = c->reference[planes[k]];
          Kivo2MotionHalf16(want, plane, x, y, 16, int32_t(c->lumaPitch));
          const uint8_t* got = Kivo2EncHalfPelAddress(plane, &c->halfPel[k], x, y, int32_t(c->lumaPitch));
          for (int row = 0; row < 16; ++row)
            ASSERT_EQ(std::memcmp(got + row * c->lumaPitch, want + 16 * row, 16), 0)
                << width << "x" << height << " plane " << k << " at " << x << ", " << y << " row " << row;
        }
      }
  }
}

// Every 8 x 8 chroma block at a whole or half chroma pixel whose prediction stays inside the decoded
// chroma area reads from the chroma half-pel planes what the decoder's quarter-pel kernel predicts.
// 200 x 120 decodes all 128 rows, so its lowest blocks reach the plane's last row.
TEST(EncoderSetup, ChromaHalfPelPlanesMatchTheDecodersQuarterPelBlocks) {
  for (auto [width, height] : {std::pair{64u, 32u}, std::pair{200u, 120u}, std::pair{48u, 8u}}) {
    Kivo2EncGeometry g{width, height, false, false, 0};
    Fixture f(g);
    ASSERT_TRUE(f.context);
    Kivo2EncContext* c = f.context.get();
    std::mt19937 random(width + height);
    for (int p : {kKivo2PlaneU, kKivo2PlaneV})
      for (uint8_t& v : f.planes[1][p]) v = static_cast<uint8_t>(random());
    Kivo2EncFrameInput in{};
    for (int p = 0; p < kKivo2Planes; ++p) {
      in.source[p] = f.planes[0][p].data();
      in.reference[p] = f.planes[1][p].data();
    }
    Kivo2EncPrepareFrame(c, in);
    Kivo2EncBuildHalfPel(c);
    // The height is half the decoded height and not that of the plane, so rows below the decoded
    // area are not compared.
    const int32_t pitch = int32_t(c->chromaPitch), w = int32_t(c->chromaWidth), h = int32_t(c->decodedHeight / 2);
    for (int k = 0; k < 2; ++k)
      for (int32_t y = 0; y + 8 <= h; ++y)
        for (int32_t x = 0; x + 8 <= w; ++x)
          for (int phase = 0; phase < 4; ++phase) {
            // The low bit of the phase is the half step in x, the high bit the one in y. Phase 2
            // has fx 0 and fy 1, which is (4x, 4y + 2) in quarter pixels and (2x, 2y + 1) in half
            // pixels.
            const int fx = phase & 1, fy = phase >> 1;
            // Interpolation reads one column or row more than the block covers, so with fx = 1 the
            // block needs x + 9 <= w.
            if (x + 8 + fx > w || y + 8 + fy > h) continue;
            alignas(16) uint8_t want[64];
            const uint8_t* plane = c->reference[kKivo2PlaneU + k];
            Kivo2MotionQuarter8(want, plane, 4 * x + 2 * fx, 4 * y + 2 * fy, 8, pitch);
            const uint8_t* got = Kivo2EncHalfPelAddress(plane, &c->chromaHalfPel[k], 2 * x + fx, 2 * y + fy, pitch);
            for (int row = 0; row < 8; ++row)
              ASSERT_EQ(std::memcmp(got + row * pitch, want + 8 * row, 8), 0)
                  << width << "x" << height << " plane " << k << " at " << x << ", " << y << " phase " << phase;
          }
  }
}

TEST(EncoderSetup, AlphaMasksAndConstantAlpha) {
  Kivo2EncGeometry g{64, 64, true, false, 0};
  Fixture f(g);
  ASSERT_TRUE(f.context);
  Kivo2EncContext* c = f.context.get();
  std::vector<uint8_t>& alpha = f.planes[0][kKivo2PlaneAlpha];
  Kivo2EncFrameInput in{};
  for (int p = 0; p < kKivo2Planes; ++p) {
    in.source[p] = f.planes[0][p].data();
    in.reference[p] = f.planes[1][p].data();
  }
  in.maskedAlpha = true;

  // All 0 but a visible 2 x 2 square at (10, 10) and a pixel at the top-left corner.
  std::fill(alpha.begin(), alpha.end(), 0);
  for (uint32_t y : {10u, 11u})
    for (uint32_t x : {10u, 11u}) alpha[y * 64 + x] = 200;
  alpha[0] = 90;
  Kivo2EncPrepareFrame(c, in);
  ASSERT_TRUE(c->alphaCoded);
  ASSERT_TRUE(c->maskedAlpha);
  EXPECT_EQ(c->distortion, &Kivo2EncDistortionMasked);
  auto mask = [c](uint32_t x, uint32_t y) { return c->lumaMask[y * c->lumaPitch + x]; };
  // A visible pixel has its alpha as weight, a transparent one touching it, even diagonally, has
  // 20, and one farther off has 0. The square ends at 11, so (12, 12) touches it and (13, 12) does
  // not.
  EXPECT_EQ(mask(10, 10), 200);
  EXPECT_EQ(mask(9, 9), 20);
  EXPECT_EQ(mask(12, 12), 20);
  EXPECT_EQ(mask(13, 12), 0);
  EXPECT_EQ(mask(1, 1), 20);
  EXPECT_EQ(mask(0, 0), 90);
  EXPECT_EQ(mask(2, 0), 0);
  // Half-size: the rounded mean of 2 x 2: four 200s at (5, 5); at (4, 4) only (9, 9) is 20.
  EXPECT_EQ(c->chromaMask[5 * c->chromaPitch + 5], 200);
  EXPECT_EQ(c->chromaMask[4 * c->chromaPitch + 4], (20 + 2) >> 2);
  EXPECT_EQ(c->macroblocks[0].source.vis[kKivo2PlaneLuma], c->lumaMask);
  EXPECT_EQ(c->macroblocks[0].source.vis[kKivo2PlaneAlpha], nullptr);

  // Constant 0 in masked-alpha mode: not coded, every quarter ignored; the reconstruction holds 0.
  alpha[0] = 0;
  for (uint32_t y : {10u, 11u})
    for (uint32_t x : {10u, 11u}) alpha[y * 64 + x] = 0;
  // The same context is prepared again, so nothing of the masked frame may linger: the distortion
  // function must go back to the unweighted one.
  Kivo2EncPrepareFrame(c, in);
  EXPECT_FALSE(c->alphaCoded);
  EXPECT_TRUE(c->constantAlpha);
  EXPECT_EQ(c->distortion, &Kivo2EncDistortion);
  for (uint32_t i = 0; i < c->mbCount; ++i) EXPECT_EQ(c->macroblocks[i].quarterMask, 15);
  const uint8_t* recon = c->macroblocks[0].recon[kKivo2PlaneAlpha];
  EXPECT_EQ(recon[63 * c->lumaPitch + 63], 0);

  // A value in the padding beyond the visible area does not count.
  Fixture narrow({40, 40, true, false, 0});
  std::fill(narrow.planes[0][kKivo2PlaneAlpha].begin(), narrow.planes[0][kKivo2PlaneAlpha].end(), 255);
  // Byte 50 lies in row 0, right of the 40 visible columns, so alpha must still count as constant
  // 255.
  narrow.planes[0][kKivo2PlaneAlpha][50] = 3;
  for (int p = 0; p < kKivo2Planes; ++p) {
    in.source[p] = narrow.planes[0][p].data();
    in.reference[p] = narrow.planes[1][p].data();
  }
  Kivo2EncPrepareFrame(narrow.context.get(), in);
  EXPECT_TRUE(narrow.context->constantAlpha);
  EXPECT_EQ(narrow.context->constantAlphaValue, 255);
}

}  // namespace
