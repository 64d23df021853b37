// The second-generation writer against the decoder's slice parser: random legal frames written from
// field records parse back to the same fields, whole or slice by slice.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "kivo/decode/kivo2_residual.h"
#include "kivo/decode/kivo2_slice_parser.h"
#include "kivo/decode/testing/kivo2_test_support.h"
#include "kivo/encode/kivo2_frame_fields.h"
#include "kivo/encode/testing/kivo2_test_streams.h"

namespace {

// One test case's frame: alpha and fifth become alphaPresent and hdrPresent in RoundTrip, and
// dense may be left out of a braced list, which keeps it false.
struct Shape {
  int width, height, slices;
  bool alpha, fifth;
  bool dense = false;
};

// A failed ASSERT leaves only this function, not its caller, so RoundTrip asks HasFatalFailure
// before it uses the output.
void WriteRandomFrame(const Kivo2TestFrameShape& shape, uint64_t seed, Kivo2EncFrameFields* f,
                      Kivo2EncFrameOutput* out) {
  Kivo2TestRandomFrame(shape, seed, f);
  ASSERT_EQ(Kivo2EncAssembleFrame(*f, out), "");
}

// Tells whether a plane has coefficients in the frame. Chroma is switched per macroblock, alpha
// and HDR per frame, and luma has no switch: it is coded in both coded kinds. Constant alpha
// counts as not coded, since its single value is checked with the frame header.
bool PlaneCoded(const Kivo2EncFrameFields& f, const Kivo2EncMbFields& mb, int p) {
  if (mb.kind != kKivo2MbIntra && mb.kind != kKivo2MbMotionResidual) return false;
  if (p == kKivo2PlaneU || p == kKivo2PlaneV) return mb.chromaCoded;
  if (p == kKivo2PlaneAlpha) return f.alphaPresent && !f.constantAlpha;
  if (p == kKivo2PlaneHdr) return f.hdrPresent;
  return true;
}

// DCs of an inter plane from its coded differences: each block predicted from the blocks before it
// on the macroblock's block grid, limited to +-2047 (the writer always sets the extended mode).
void InterDcs(const int32_t* differences, int blocks, int32_t* dc) {
  int32_t grid[4][4] = {};
  for (int k = 0; k < blocks; ++k) {
    // Blocks come in 2 x 2 groups, so k = 4 lies at x 2, y 0 and k = 6 at x 2, y 1. In this order
    // the left, upper and upper-left blocks are done before the block that needs them.
    const int x = ((k >> 1) & 2) | (k & 1), y = ((k >> 2) & 2) | ((k >> 1) & 1);
    // Block 0 is predicted from 0, the rest of the top row from the left and the first column from
    // above.
    int32_t pred = 0;
    if (y == 0 && x > 0) pred = grid[0][x - 1];
    if (x == 0 && y > 0) pred = grid[y - 1][0];
    if (x > 0 && y > 0) {
      const int32_t l = grid[y][x - 1], u = grid[y - 1][x], ul = grid[y - 1][x - 1];
      const int32_t lo = std::min({l, u, ul}), hi = std::max({l, u, ul});
      // The gradient is held within its three neighbours: l = 10, u = 20, ul = 5 gives 25, limited
      // to 20.
      pred = std::clamp(l + u - ul, lo, hi);
    }
    // The grid keeps the limited value, so later blocks are predicted from what the decoder holds,
    // not from the raw sum.
    grid[y][x] = std::clamp(pred + differences[k], -2047, 2047);
    dc[k] = grid[y][x];
  }
}

// Compares what the parser handed on for macroblock i with the record it was written from.
void ExpectMacroblock(const Kivo2EncFrameFields& f, int i, const Kivo2TestCapture::Mb& got, const Kivo2DecoderState* s) {
  const Kivo2EncMbFields& mb = f.macroblocks[size_t(i)];
  SCOPED_TRACE("macroblock " + std::to_string(i) + " kind " + std::to_string(mb.kind));
  // In a key frame the expected type is intra whatever kind the record carries.
  const uint8_t type = f.key ? kKivo2MbIntra : mb.kind;
  ASSERT_EQ(got.type, type);
  const bool coded = type == kKivo2MbIntra || type == kKivo2MbMotionResidual;
  ASSERT_EQ(got.quantiser, coded ? mb.quantiser : kKivo2NoQuantiser);
  for (int k = 0; k < 4; ++k) {
    const bool motion = type == kKivo2MbMotion || type == kKivo2MbMotionResidual;
    // The captured vectors alternate x and y per quadrant, and kinds without motion must deliver
    // zeros, not leftovers.
    ASSERT_EQ(got.vectors[2 * k], motion ? int16_t(mb.vectors[k].x) : 0) << "quadrant " << k;
    ASSERT_EQ(got.vectors[2 * k + 1], motion ? int16_t(mb.vectors[k].y) : 0) << "quadrant " << k;
  }
  const bool intra = type == kKivo2MbIntra;
  for (int p = 0; p < kKivo2Planes; ++p) {
    if (!s->blockWords[p]) continue;
    SCOPED_TRACE("plane " + std::to_string(p));
    const bool chroma = p == kKivo2PlaneU || p == kKivo2PlaneV;
    const int blocks = chroma ? 4 : 16;
    // A plane without coefficients must give no record and all-zero words. That differs from a
    // coded plane with empty blocks, whose words still carry class 3.
    if (!PlaneCoded(f, mb, p)) {
      ASSERT_FALSE(got.hasRecord[p]);
      for (int k = 0; k < blocks; ++k) ASSERT_EQ(got.words[p][k], 0);
      continue;
    }
    ASSERT_TRUE(got.hasRecord[p]);
    const Kivo2EncPlaneFields& plane = mb.planes[p];
    int32_t dc[16];
    // Dequantising comes before prediction, because InterDcs adds up dequantised differences.
    // Planes without coded DCs stay at 0 and skip the predictor.
    for (int k = 0; k < blocks; ++k) dc[k] = plane.dcCoded ? Kivo2DequantDc(plane.dc[k], mb.quantiser) : 0;
    // Working in place is fine here: InterDcs reads entry k before it overwrites it and takes its
    // predictions from its own grid.
    if (!intra && plane.dcCoded) InterDcs(dc, blocks, dc);
    const Kivo2MatrixSet set = !intra ? kKivo2MatrixInter : chroma ? kKivo2MatrixIntraChroma : kKivo2MatrixIntraLuma;
    const Kivo2TestRecord& rec = got.records[p];
    uint32_t acBlocks = 0;
    for (int k = 0; k < blocks; ++k) {
      uint64_t positions = 0;
      int count = 0;
      // Position 0 is the DC, which is checked through the block word instead.
      for (int pos = 1; pos < 64; ++pos) {
        if (plane.ac[k][pos] == 0) continue;
        positions |= uint64_t(1) << pos;
        ++count;
        // Values are compared only where a coefficient was written; the position mask below
        // catches any extra one the parser might report.
        ASSERT_EQ(rec.values[k][pos], Kivo2DequantAc(plane.ac[k][pos], set, mb.quantiser, pos)) << k << "/" << pos;
      }
      if (positions) acBlocks |= 1u << k;
      ASSERT_EQ(rec.positions[k], positions) << "block " << k;
      // The class falls as the number of AC coefficients grows: 8 or more give 0, 4 to 7 give 1, 1
      // to 3 give 2 and none gives 3. A block with five coefficients is therefore class 1.
      const int cls = count >= 8 ? 0 : count >= 4 ? 1 : count ? 2 : 3;
      // The mask cuts a negative DC to the word's DC field, so its sign bits cannot spill into the
      // class and intra bits.
      ASSERT_EQ(got.words[p][k], (intra ? kKivo2WordIntra : 0) | cls << kKivo2WordClassShift | (dc[k] & kKivo2WordDcMask))
          << "block " << k;
    }
    ASSERT_EQ(rec.blocks, acBlocks);
  }
}

void ExpectFrameHeader(const Kivo2EncFrameFields& f, const Kivo2DecoderState* s) {
  EXPECT_EQ(s->smoothThreshold, f.strength * 8u);
  // The record says "off" while the two low state bits say "on", hence the inversion: only
  // verticalOff set leaves the value 2.
  EXPECT_EQ(s->frameFlags & 3, (f.verticalOff ? 0u : 1u) | (f.horizontalOff ? 0u : 2u));
  EXPECT_EQ(s->constantAlpha, f.constantAlpha ? f.alphaValue : 0u);
  // Edge bitmaps are read from the lowest bit up, so edge 10 is bit 2 of byte 1.
  auto flag = [](const uint8_t* bits, size_t i) { return bits[i >> 3] >> (i & 7) & 1; };
  for (size_t j = 0; j < f.horizontalEdges.size(); ++j) ASSERT_EQ(flag(s->rowEdges, j), f.horizontalEdges[j]) << j;
  for (size_t j = 0; j < f.verticalEdges.size(); ++j) ASSERT_EQ(flag(s->columnEdges, j), f.verticalEdges[j]) << j;
}

// Writes a random frame of the shape, parses it whole and slice by slice, and compares.
void RoundTrip(const Shape& shape, bool key, uint64_t seed) {
  SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) + " slices " +
               std::to_string(shape.slices) + (key ? " key" : " delta") + " seed " + std::to_string(seed));
  Kivo2TestFrameShape fs;
  fs.width = shape.width;
  fs.height = shape.height;
  fs.alphaPresent = shape.alpha;
  fs.hdrPresent = shape.fifth;
  fs.key = key;
  fs.dense = shape.dense;
  // A partly filled last macroblock row counts as a row: 40 lines give 2 rows and 1080 give 34.
  fs.sliceStartRows = Kivo2TestSliceStarts((shape.height + 31) / 32, shape.slices);
  Kivo2EncFrameFields f;
  Kivo2EncFrameOutput out;
  WriteRandomFrame(fs, seed, &f, &out);
  if (testing::Test::HasFatalFailure()) return;

  Kivo2TestState t(uint32_t(f.width), uint32_t(f.height), f.alphaPresent, f.hdrPresent,
                   Kivo2TestSliceEnds(uint32_t(f.height), f.sliceStartRows));
  ASSERT_NE(t.state, nullptr);
  const uint32_t slices = t.state->layout->sliceCount;
  // The first word of the block is the frame word, so the start of slice k is stored at byte 4 * k
  // and slice 0 has no entry.
  for (uint32_t k = 1; k < slices; ++k) {
    uint32_t offset;
    std::memcpy(&offset, out.block.data() + 4 * k, 4);
    ASSERT_EQ(offset, out.sliceOffsets[k]);
  }
  // The header is prepared once, and every Decode below, whole or partial, works from this same
  // state.
  Kivo2PrepareFrame(t.state, out.block.data(), out.block.data() + out.block.size());
  ASSERT_EQ(t.state->frameOk, 1u);
  ExpectFrameHeader(f, t.state);

  Kivo2TestCapture whole(t.state);
  ASSERT_EQ(whole.Decode(out.block, f.key, Kivo2DecodeFlags(0, slices)), kKivo2ResultOk);
  for (int i = 0; i < int(f.macroblocks.size()); ++i) {
    ExpectMacroblock(f, i, whole.mbs[size_t(i)], t.state);
    if (testing::Test::HasFatalFailure()) return;
  }

  // Each slice alone, and the slices after the first together, give the same macroblocks.
  std::vector<std::pair<uint32_t, uint32_t>> parts;
  for (uint32_t k = 0; k < slices; ++k) parts.push_back({k, 1});
  // With two slices the pair {1, 1} from the loop already covers everything after the first, so
  // this case starts at three.
  if (slices >= 3) parts.push_back({1, slices - 1});
  for (auto [first, count] : parts) {
    // A fresh capture per part keeps results of an earlier parse from satisfying the comparison.
    Kivo2TestCapture alone(t.state);
    ASSERT_EQ(alone.Decode(out.block, f.key, Kivo2DecodeFlags(first, count)), kKivo2ResultOk) << first;
    const uint32_t from = first ? t.state->layout->sliceEnds[first - 1] / 32 : 0;
    const uint32_t to = t.state->layout->sliceEnds[first + count - 1] / 32;
    // Captured macroblocks are indexed by their place in the whole frame, even when the parse
    // starts at a later slice.
    for (uint32_t i = from * t.state->mbColumns; i < to * t.state->mbColumns; ++i) {
      ExpectMacroblock(f, int(i), alone.mbs[i], t.state);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

// The encoder reconstructs DCs with the multipliers the player dequantises with.
TEST(Kivo2DecodeRoundTrip, DcMultipliersAreThePlayersScales) {
  for (int q = 0; q <= kKivo2MaxQuantiser; ++q) {
    EXPECT_EQ(kKivo2DcDequant[Kivo2EncDcQuantiser(q)], kKivo2DcScale[q]) << q;
  }
}

TEST(Kivo2DecodeRoundTrip, RandomFramesOfManySizesAndSliceCounts) {
  const Shape shapes[] = {
      {16, 16, 1, false, false},  {32, 32, 1, true, false},   {48, 40, 2, false, true},
      {100, 70, 3, true, true},   {176, 144, 3, false, false}, {200, 260, 8, true, false},
      {352, 288, 8, false, true}, {640, 360, 2, true, true},
  };
  // Each run takes a new seed, 1 to 48 over the 8 shapes, 2 frame kinds and 3 runs, and the trace
  // prints it so that a failure can be repeated.
  uint64_t seed = 1;
  for (const Shape& shape : shapes) {
    for (bool key : {true, false}) {
      for (int run = 0; run < 3; ++run) RoundTrip(shape, key, seed++);
    }
  }
}

TEST(Kivo2DecodeRoundTrip, FullHdFrames) {
  for (int slices : {1, 2, 3, 8}) {
    // Alpha comes only with 3 slices and the HDR plane only with 8, so the other two counts run
    // without extra planes.
    RoundTrip({1920, 1088, slices, slices == 3, slices == 8}, false, 100 + slices);
  }
  // 1080 lines need the same 34 macroblock rows as 1088, but the last one is only partly covered.
  RoundTrip({1920, 1080, 8, false, false}, true, 200);
}

TEST(Kivo2DecodeRoundTrip, DenseFrame) { RoundTrip({320, 96, 3, true, false, true}, true, 7); }

// Two threads parse disjoint slices of one frame into one state at the same time.
TEST(Kivo2DecodeRoundTrip, SlicesParsedOnTwoThreadsAtOnce) {
  Kivo2TestFrameShape fs;
  fs.width = 640;
  fs.height = 480;
  fs.alphaPresent = true;
  fs.sliceStartRows = Kivo2TestSliceStarts(15, 8);
  Kivo2EncFrameFields f;
  Kivo2EncFrameOutput out;
  WriteRandomFrame(fs, 77, &f, &out);
  Kivo2TestState t(640, 480, true, false, Kivo2TestSliceEnds(480, fs.sliceStartRows));
  Kivo2PrepareFrame(t.state, out.block.data(), out.block.data() + out.block.size());
  for (int run = 0; run < 4; ++run) {
    // Each thread has its own capture; the decoder state is what they share.
    Kivo2TestCapture upper(t.state), lower(t.state);
    int upperResult = 0, lowerResult = 0;
    std::thread other([&] { lowerResult = lower.Decode(out.block, false, Kivo2DecodeFlags(3, 5)); });
    upperResult = upper.Decode(out.block, false, Kivo2DecodeFlags(0, 3));
    // The join must come before lowerResult and the lower capture are read, as the other thread
    // writes them until then.
    other.join();
    ASSERT_EQ(upperResult, kKivo2ResultOk);
    ASSERT_EQ(lowerResult, kKivo2ResultOk);
    const uint32_t split = t.state->layout->sliceEnds[2] / 32 * t.state->mbColumns;
    for (uint32_t i = 0; i < f.macroblocks.size(); ++i) {
      ExpectMacroblock(f, int(i), i < split ? upper.mbs[i] : lower.mbs[i], t.state);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

// The writer's per-slice statistics are the coefficient bytes the parser needs per row: as limits
// they decode with result 1, and one plane given less gives result 2 with every row still parsed.
TEST(Kivo2DecodeRoundTrip, SliceStatisticsAsLimits) {
  Kivo2TestFrameShape fs;
  fs.width = 256;
  fs.height = 192;
  fs.alphaPresent = true;
  fs.sliceStartRows = {2, 4};
  Kivo2EncFrameFields f;
  Kivo2EncFrameOutput out;
  WriteRandomFrame(fs, 42, &f, &out);
  uint32_t limits[KivoSliceLimitEntries];
  std::fill(limits, limits + KivoSliceLimitEntries, kKivo2NoLimit);
  for (int p = 0; p < 4; ++p) {
    // Limits are rounded up to whole steps of 32 bytes, so a need of 100 becomes 128.
    for (int k = 0; k < 3; ++k) limits[p * KivoSliceLimitSlots + k] = (out.sliceStats[p][k] + 31) / 32 * 32;
  }
  // The limits are captured by reference and each call builds a new state, so the second decode
  // sees the lowered entry.
  auto decode = [&](size_t* calls) {
    Kivo2TestState t(256, 192, true, false, {64, 128, 192}, limits);
    Kivo2PrepareFrame(t.state, out.block.data(), out.block.data() + out.block.size());
    Kivo2TestCapture c(t.state);
    int result = c.Decode(out.block, false, Kivo2DecodeFlags(0, 3));
    *calls = c.calls.size();
    return result;
  };
  size_t calls = 0;
  EXPECT_EQ(decode(&calls), kKivo2ResultOk);
  // Above 32 the rounded limit is at least 64, so taking off one step cannot reach zero. It does
  // fall below the need: 100 gives 128, then 96.
  ASSERT_GT(out.sliceStats[0][1], 32u);
  limits[0 * KivoSliceLimitSlots + 1] -= 32;
  EXPECT_EQ(decode(&calls), kKivo2ResultOverLimit);
  EXPECT_EQ(calls, 6u + 3u);
}

}  // namespace
