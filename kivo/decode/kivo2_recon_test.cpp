// Macroblock reconstruction from hand-set block words: the legacy residual filter inside inter
// macroblocks and the clamped motion positions of a row.
#include "kivo/decode/kivo2_recon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kivo/decode/kivo2_kernels.h"
#include "kivo/decode/kivo2_residual.h"
#include "kivo/decode/testing/kivo2_test_support.h"

namespace {

// One 32x32 inter macroblock without AC coefficients over a flat reference of 100, with DC-only
// blocks 0 (DC 0) and 1 (its right neighbour) carrying the given DC.
std::vector<uint8_t> ReconstructTwoBlocks(int32_t dc1, uint32_t frameFlags) {
  Kivo2TestState st(32, 32, false, false, {32});
  Kivo2DecoderState* s = st.state;
  Kivo2SelectKernels();
  s->frameFlags = frameFlags;
  uint16_t* words = s->blockWords[0];
  for (int k = 0; k < 16; ++k) words[k] = 3 << kKivo2WordClassShift;
  words[1] |= uint16_t(dc1 & kKivo2WordDcMask);
  for (int k = 0; k < 4; ++k) {
    s->motionPositions[2 * k] = 32 * (k & 1);
    s->motionPositions[2 * k + 1] = 32 * (k >> 1);
  }
  std::vector<uint8_t> ref(32 * 32, 100), dst(32 * 32, 0);
  Kivo2ReconstructLumaRow(s, dst.data(), 32, ref.data(), 32, 0, 0);
  return dst;
}

TEST(Kivo2Recon, LegacyResidualFilterOnlyAcrossDistinctDcOnlyBlocks) {
  const uint32_t legacy = kKivo2FlagVerticalEdges | kKivo2FlagHorizontalEdges;
  // DCs 10 apart (residuals 0 and 1): both class 3 within 32 of each other, no filtering.
  std::vector<uint8_t> near = ReconstructTwoBlocks(10, legacy);
  EXPECT_EQ(near[6], 100);
  EXPECT_EQ(near[8], 101);  // (8 x 10 + 32) >> 6

  // DCs 40 apart: residual step 0 | 5, d = 5 gives g = 1, h = 1 on both sides of the edge (class 3).
  std::vector<uint8_t> far = ReconstructTwoBlocks(40, legacy);
  const uint8_t row[12] = {100, 100, 100, 100, 100, 100, 101, 101, 104, 104, 105, 105};
  EXPECT_EQ(std::memcmp(far.data(), row, 12), 0);
  // Block 1's lower edge with block 3 (DC 0): d = -5, g = h = -1 (arithmetic shifts).
  EXPECT_EQ(far[5 * 32 + 10], 105);
  EXPECT_EQ(far[6 * 32 + 10], 104);
  EXPECT_EQ(far[7 * 32 + 10], 104);
  EXPECT_EQ(far[8 * 32 + 10], 101);
  EXPECT_EQ(far[10 * 32 + 10], 100);

  // Extended mode and frames without edge filtering leave the residual alone.
  for (uint32_t flags : {legacy | kKivo2FlagExtended, 0u}) {
    std::vector<uint8_t> plain = ReconstructTwoBlocks(40, flags);
    EXPECT_EQ(plain[7], 100) << flags;
    EXPECT_EQ(plain[8], 105) << flags;
  }
}

TEST(Kivo2Recon, MotionPositionsUseTheClampOfTheirParity) {
  // The two macroblocks of a 64x64 frame: positions 64 i + 32 (k & 1) + x, 32 (k >> 1) + y in half
  // samples.
  const int16_t v[16] = {-34, 0, 1, 0, -100, -33, 0, 57, -70, 0, 3, -1, 40, 2, -1, 1};
  struct Case {
    uint32_t frameWord;
    int32_t want[16];
  };
  const Case cases[] = {
      // Legacy: whole 0..96, half 4..86 by the unsigned test, which keeps odd values up to 4 + 86 and
      // turns negative ones into the high limit.
      {0x2000, {96, 0, 33, 0, 96, 86, 32, 89, 96, 0, 86, 86, 96, 34, 86, 33}},
      // Revised: whole 0..96, half 5..91.
      {0x22000, {0, 0, 33, 0, 0, 5, 32, 89, 0, 0, 91, 5, 96, 34, 91, 33}},
  };
  for (const Case& c : cases) {
    Kivo2TestState st(64, 64, false, false, {64});
    Kivo2DecoderState* s = st.state;
    Kivo2BitReader r;
    const uint8_t none[8] = {};
    Kivo2BrInit(&r, none, none + 8);
    Kivo2ParseFrameHeader(s, c.frameWord, 64, 64, &r);
    std::memcpy(s->vectors, v, sizeof v);
    Kivo2MotionPositions(s, 0, 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s->motionPositions[i], c.want[i]) << std::hex << c.frameWord << " " << i;
  }
}

}  // namespace
