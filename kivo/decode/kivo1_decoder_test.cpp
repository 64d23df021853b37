#include "kivo/decode/kivo1_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kivo/decode/kivo1_coefficients.h"
#include "kivo/decode/testing/kivo1_test_support.h"
#include "kivo/decode/kivo1_transform.h"
#include "kivo/runtime/kivo_revision.h"
#include "platform/threads.h"

namespace {

constexpr uint32_t kKVOi = KivoMagic("KVOi");
constexpr uint32_t kKVOk = KivoMagic("KVOk");

using K = Kivo1BundleKind;
using P = Kivo1TestPlane;

// A destination plane (filled with 0xEE) and a reference plane of distinct bytes, with pitches wider
// than the planes and unequal.
struct Planes {
  uint32_t width, height;
  ptrdiff_t dstPitch, refPitch;
  std::vector<uint8_t> dst, ref;

  Planes(uint32_t w, uint32_t h)
      : width(w), height(h), dstPitch(w + 8), refPitch(w + 24), dst(size_t(dstPitch) * h, 0xEE), ref(size_t(refPitch) * h) {
    for (size_t i = 0; i < ref.size(); ++i) ref[i] = uint8_t(i * 7 + 3);
  }
  uint8_t Dst(uint32_t x, uint32_t y) const { return dst[y * dstPitch + x]; }
  uint8_t Ref(ptrdiff_t offset) const { return ref[size_t(offset)]; }
  uint8_t Ref(uint32_t x, uint32_t y) const { return ref[y * refPitch + x]; }

  // Zero words after the stream close the bundles that the next block rows find drained.
  size_t Decode(const P& stream, uint32_t magic = kKVOi, uint32_t flags = 0) {
    std::vector<uint8_t> data = stream.Bytes();
    data.resize(data.size() + 16, 0);
    Kivo1TestState state(width, height);
    const Kivo1PlaneTarget target{dst.data(), dstPitch, ref.data(), refPitch, width, height};
    return Kivo1DecodePlane(target, data.data(), data.size(), 0, state.state->pieces[0], flags, magic);
  }

  // Checks the 8x8 (or larger) area at (x0, y0) against expected(x, y) with x, y inside the area.
  void Expect(uint32_t x0, uint32_t y0, uint32_t side, const std::function<int(uint32_t, uint32_t)>& expected,
              const char* what) const {
    for (uint32_t y = 0; y < side; ++y)
      for (uint32_t x = 0; x < side; ++x)
        ASSERT_EQ(Dst(x0 + x, y0 + y), expected(x, y)) << what << " at " << x0 + x << "," << y0 + y;
  }
  void ExpectUnchanged(uint32_t x0, uint32_t y0, uint32_t side, const char* what) const {
    Expect(x0, y0, side, [](uint32_t, uint32_t) { return 0xEE; }, what);
  }
  void ExpectCopy(uint32_t x0, uint32_t y0, ptrdiff_t refOffset, const char* what) const {
    Expect(x0, y0, 8, [&](uint32_t x, uint32_t y) { return Ref(refOffset + ptrdiff_t(y) * refPitch + x); }, what);
  }
};

// Two blocks of one row: skip, fill, pattern, raw, a type above 9.
TEST(Kivo1DecodePlane, CopiesFillsPatternsAndRawBlocks) {
  {
    Planes p(16, 8);
    P s(16);
    s.Trees().Refills({{K::kKivo1BlockTypes, [](P& s) { s.Values(kKivo1BlockTypes, {0, 6}); }},
                       {K::kKivo1Colours, [](P& s) { s.Colours({0x42}); }}});
    p.Decode(s);
    p.ExpectCopy(0, 0, 0, "skip");
    p.Expect(8, 0, 8, [](uint32_t, uint32_t) { return 0x42; }, "fill");
  }
  {
    Planes p(16, 8);
    P s(16);
    s.Trees().Refills({{K::kKivo1BlockTypes, [](P& s) { s.Values(kKivo1BlockTypes, {10, 8}); }},
                       {K::kKivo1Colours, [](P& s) { s.Colours({0x11, 0xC3}); }},
                       {K::kKivo1Patterns, [](P& s) { s.Patterns({0x01, 0x80, 0xFF, 0x00, 0x0F, 0xF0, 0x55, 0xAA}); }}});
    p.Decode(s);
    p.ExpectUnchanged(0, 0, 8, "type 10");
    static const uint8_t rows[8] = {0x01, 0x80, 0xFF, 0x00, 0x0F, 0xF0, 0x55, 0xAA};
    p.Expect(8, 0, 8, [](uint32_t x, uint32_t y) { return (rows[y] >> x & 1) ? 0xC3 : 0x11; }, "pattern");
  }
  {
    Planes p(16, 8);
    std::vector<uint8_t> colours(64);
    for (int i = 0; i < 64; ++i) colours[i] = uint8_t(200 - 3 * i);
    P s(16);
    s.Trees().Refills({{K::kKivo1BlockTypes, [](P& s) { s.Values(kKivo1BlockTypes, {0, 9}); }},
                       {K::kKivo1Colours, [&](P& s) { s.Colours(colours); }}});
    p.Decode(s);
    p.Expect(8, 0, 8, [&](uint32_t x, uint32_t y) { return colours[8 * y + x]; }, "raw");
  }
}

// Run blocks: scan order 7 (boustrophedon rows); runs of one colour and of single colours; a run
// block whose runs fill 63 positions takes a 64th colour; a run longer than the positions left ends
// the block and the scratch block keeps what the earlier block put there.
TEST(Kivo1DecodePlane, RunBlocks) {
  Planes p(16, 8);
  P s(16);
  // Block 0: runs 16, 16, 16, 15 (63 positions) with flags 1, 0, 1, 1, then the 64th colour.
  // Block 1: runs 10, 16, 16, 16 of one colour each leave 6 positions; the next run of 16 ends the
  // block.
  std::vector<uint8_t> colours{0x10};
  for (int i = 0; i < 16; ++i) colours.push_back(uint8_t(0x40 + i));
  colours.push_back(0x20);
  colours.push_back(0x30);
  colours.push_back(0x99);  // the 64th
  colours.push_back(0x01);  // block 1: run of 10
  colours.push_back(0x02);
  colours.push_back(0x03);
  colours.push_back(0x04);
  s.Trees().Refills({{K::kKivo1BlockTypes, [](P& s) { s.Values(kKivo1BlockTypes, {3, 3}); }},
                     {K::kKivo1Colours, [&](P& s) { s.Colours(colours); }},
                     {K::kKivo1Runs, [](P& s) { s.Values(kKivo1Runs, {15, 15, 15, 14, 9, 15, 15, 15, 15}); }}});
  s.Field(7, 4).Put("1 0 1 1");   // block 0: scan 7, the flags of its four runs
  s.Field(7, 4).Put("1 1 1 1");   // block 1: four runs of one colour each; the fifth ends the block
  p.Decode(s);
  // Scan 7 visits row 0 left to right, row 1 right to left, and so on.
  auto scanIndex = [](uint32_t x, uint32_t y) { return 8 * y + (y % 2 ? 7 - x : x); };
  p.Expect(0, 0, 8,
           [&](uint32_t x, uint32_t y) {
             const uint32_t i = scanIndex(x, y);
             return i < 16 ? 0x10 : i < 32 ? 0x40 + int(i - 16) : i < 48 ? 0x20 : i < 63 ? 0x30 : 0x99;
           },
           "runs to 63 positions and a 64th colour");
  p.Expect(8, 0, 8,
           [&](uint32_t x, uint32_t y) {
             const uint32_t i = scanIndex(x, y);
             if (i < 10) return 0x01;
             if (i < 26) return 0x02;
             if (i < 42) return 0x03;
             if (i < 58) return 0x04;
             return i < 63 ? 0x30 : 0x99;  // left from block 0
           },
           "a run past the end stops the block");
}

// DCT and residue blocks, motion copies, and motion references outside the plane.
TEST(Kivo1DecodePlane, PredictedAndTransformBlocks) {
  {
    SCOPED_TRACE("intra blocks with only a DC term");
    Planes p(16, 8);
    P s(16);
    s.Trees().Refills({{K::kKivo1BlockTypes, [](P& s) { s.Values(kKivo1BlockTypes, {5, 5}); }},
                       {K::kKivo1IntraDc, [](P& s) { s.Dc(kKivo1IntraDc, {8 * 37, 8 * 250}); }}});
    s.Put("0000 0000  0000 0000");  // per block: no AC levels, quantiser 0
    p.Decode(s);
    p.Expect(0, 0, 8, [](uint32_t, uint32_t) { return 37; }, "intra");
    p.Expect(8, 0, 8, [](uint32_t, uint32_t) { return 250; }, "intra");
  }
  {
    SCOPED_TRACE("motion (0, 0), inter at (-1, 0), residue at (0, 0)");
    Planes p(24, 8);
    P s(24);
    s.Trees().Refills({{K::kKivo1BlockTypes, [](P& s) { s.Values(kKivo1BlockTypes, {2, 7, 4}); }},
                       {K::kKivo1XOffsets, [](P& s) { s.Offsets(kKivo1XOffsets, {0, -1, 0}); }},
                       {K::kKivo1YOffsets, [](P& s) { s.Offsets(kKivo1YOffsets, {0, 0, 0}); }},
                       {K::kKivo1InterDc, [](P& s) { s.Dc(kKivo1InterDc, {-8}); }}});
    s.Put("0000 0000");             // inter: no AC levels, quantiser 0: -1 everywhere
    s.Field(0, 7).Put("000 000 1 0 0");  // residue: update limit 0, +1 at index 0
    p.Decode(s);
    p.ExpectCopy(0, 0, 0, "motion (0, 0)");
    p.Expect(8, 0, 8, [&](uint32_t x, uint32_t y) { return uint8_t(p.Ref(7 + x, y) - 1); }, "inter");
    p.Expect(16, 0, 8, [&](uint32_t x, uint32_t y) { return uint8_t(p.Ref(16 + x, y) + (x == 0 && y == 0)); }, "residue");
  }
  {
    SCOPED_TRACE("references outside the plane: the block is left and nothing more is read for it");
    Planes p(24, 8);
    P s(24);
    s.Trees().Refills({{K::kKivo1BlockTypes, [](P& s) { s.Values(kKivo1BlockTypes, {2, 7, 5}); }},
                       {K::kKivo1XOffsets, [](P& s) { s.Offsets(kKivo1XOffsets, {-1, 9}); }},
                       {K::kKivo1YOffsets, [](P& s) { s.Offsets(kKivo1YOffsets, {0, 0}); }},
                       {K::kKivo1IntraDc, [](P& s) { s.Dc(kKivo1IntraDc, {8 * 10}); }},
                       {K::kKivo1InterDc, [](P& s) { s.Dc(kKivo1InterDc, {100}); }}});
    s.Put("0000 1000");  // the intra block: no AC levels, quantiser 1
    p.Decode(s);
    p.ExpectUnchanged(0, 0, 8, "motion at offset -1");
    p.ExpectUnchanged(8, 0, 8, "inter past the plane's last block");
    int16_t coefs[64] = {8 * 10};
    uint8_t expected[64];
    Kivo1IdctPutIntra(expected, 8, coefs, 1);
    p.Expect(16, 0, 8, [&](uint32_t x, uint32_t y) { return expected[8 * y + x]; }, "intra read its own bits");
  }
}

// (-1, 0) at x = 0 of the second block row: the address check alone decides, so the block's left
// column comes from the last byte of the previous row's storage.
TEST(Kivo1DecodePlane, MotionReachesBackIntoThePreviousRowsStorage) {
  Planes p(8, 16);
  P s(8);
  s.Trees().Refills({{K::kKivo1BlockTypes, [](P& s) { s.Values(kKivo1BlockTypes, {0, 2}); }},
                     {K::kKivo1XOffsets, [](P& s) { s.Offsets(kKivo1XOffsets, {-1}); }},
                     {K::kKivo1YOffsets, [](P& s) { s.Offsets(kKivo1YOffsets, {0}); }}});
  // The second row refills nothing: every bundle either holds values or is closed.
  p.Decode(s);
  p.ExpectCopy(0, 0, 0, "skip");
  p.ExpectCopy(0, 8, 8 * p.refPitch - 1, "motion (-1, 0)");
}

// The two offset bundles are read at one index: when only the x offsets are refilled, reading goes
// on from the index the y offsets have reached.
TEST(Kivo1DecodePlane, OffsetsAreReadAtOneIndex) {
  Planes p(8, 16);
  P s(8);
  s.Trees().Refills({{K::kKivo1BlockTypes, [](P& s) { s.Values(kKivo1BlockTypes, {2, 2}); }},
                     {K::kKivo1XOffsets, [](P& s) { s.Offsets(kKivo1XOffsets, {0}); }},
                     {K::kKivo1YOffsets, [](P& s) { s.Offsets(kKivo1YOffsets, {0, -8}); }}});
  s.Offsets(kKivo1XOffsets, {3, 0});  // the second row: only the x offsets are drained
  p.Decode(s);
  p.ExpectCopy(0, 0, 0, "motion (0, 0)");
  p.ExpectCopy(0, 8, 0, "motion (0, -8) with the second x offset");
}

// A video of one frame has one buffer: the plane predicts from itself. Each block reads its reference
// whole before writing, so a block overlapping its own reference reads the plane as it was.
TEST(Kivo1DecodePlane, APlaneThatIsItsOwnReference) {
  Planes p(16, 16);
  P s(16);
  s.Trees().Refills({{K::kKivo1BlockTypes, [](P& s) { s.Values(kKivo1BlockTypes, {6, 2, 7, 0}); }},
                     {K::kKivo1Colours, [](P& s) { s.Colours({0x3C}); }},
                     {K::kKivo1XOffsets, [](P& s) { s.Offsets(kKivo1XOffsets, {-8, 3}); }},
                     {K::kKivo1YOffsets, [](P& s) { s.Offsets(kKivo1YOffsets, {0, -5}); }},
                     {K::kKivo1InterDc, [](P& s) { s.Dc(kKivo1InterDc, {8}); }}});
  s.Close(kKivo1Colours);  // the second row: the colours are drained
  s.Put("0000 0000");      // the inter block: +1 everywhere
  std::vector<uint8_t> plane = p.ref, expected = p.ref;
  auto at = [&](std::vector<uint8_t>& v, int x, int y) -> uint8_t& { return v[size_t(y) * p.refPitch + x]; };
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) at(expected, x, y) = at(expected, 8 + x, y) = 0x3C;
  uint8_t block[8][8];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) block[y][x] = at(expected, 3 + x, 3 + y);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) at(expected, x, 8 + y) = uint8_t(block[y][x] + 1);
  std::vector<uint8_t> data = s.Bytes();
  data.resize(data.size() + 16, 0);
  Kivo1TestState state(16, 16);
  const Kivo1PlaneTarget target{plane.data(), p.refPitch, plane.data(), p.refPitch, 16, 16};
  Kivo1DecodePlane(target, data.data(), data.size(), 0, state.state->pieces[0], 0, kKVOi);
  EXPECT_EQ(plane, expected);
}

TEST(Kivo1DecodePlane, ScaledBlocks) {
  {
    SCOPED_TRACE("a 16x16 fill, an invalid sub-type, and the block row below taking no sub-type");
    Planes p(32, 16);
    P s(32);
    s.Trees().Refills({{K::kKivo1BlockTypes, [](P& s) { s.Values(kKivo1BlockTypes, {1, 1, 1, 1}); }},
                       {K::kKivo1SubBlockTypes, [](P& s) { s.Values(kKivo1SubBlockTypes, {6, 2}); }},
                       {K::kKivo1Colours, [](P& s) { s.Colours({0x77}); }}});
    p.Decode(s);
    p.Expect(0, 0, 16, [](uint32_t, uint32_t) { return 0x77; }, "scaled fill");
    p.ExpectUnchanged(16, 0, 16, "sub-type 2 draws nothing");
  }
  {
    SCOPED_TRACE("a scaled block in the last block column is left, without taking a sub-type");
    Planes p(24, 16);
    P s(24);
    s.Trees().Refills({{K::kKivo1BlockTypes, [](P& s) { s.Values(kKivo1BlockTypes, {1, 1, 1, 0}); }},
                       {K::kKivo1SubBlockTypes, [](P& s) { s.Values(kKivo1SubBlockTypes, {6}); }},
                       {K::kKivo1Colours, [](P& s) { s.Colours({0x66}); }}});
    p.Decode(s);
    p.Expect(0, 0, 16, [](uint32_t, uint32_t) { return 0x66; }, "scaled fill");
    p.ExpectUnchanged(16, 0, 8, "last column");
    p.ExpectCopy(16, 8, 8 * p.refPitch + 16, "the next row's skip");
  }
  {
    SCOPED_TRACE("a scaled block in the last block row is left after its sub-type");
    Planes p(16, 8);
    P s(16);
    s.Trees().Refills({{K::kKivo1BlockTypes, [](P& s) { s.Values(kKivo1BlockTypes, {1, 6}); }},
                       {K::kKivo1SubBlockTypes, [](P& s) { s.Values(kKivo1SubBlockTypes, {6}); }},
                       {K::kKivo1Colours, [](P& s) { s.Colours({0x55}); }}});
    p.Decode(s);
    p.ExpectUnchanged(0, 0, 8, "scaled in the last row");
    p.Expect(8, 0, 8, [](uint32_t, uint32_t) { return 0x55; }, "the next block reads its own type");
  }
  {
    SCOPED_TRACE("scaled raw, pattern and intra blocks are drawn at double size; no sub-type draws nothing");
    Planes p(64, 16);
    std::vector<uint8_t> colours(64);
    for (int i = 0; i < 64; ++i) colours[i] = uint8_t(i * 3);
    colours.push_back(0xA0);  // the pattern's colours
    colours.push_back(0xB0);
    P s(64);
    s.Trees().Refills({{K::kKivo1BlockTypes, [](P& s) { s.Repeat(kKivo1BlockTypes, 8, 1); }},
                       {K::kKivo1SubBlockTypes, [](P& s) { s.Values(kKivo1SubBlockTypes, {9, 8, 5}); }},
                       {K::kKivo1Colours, [&](P& s) { s.Colours(colours); }},
                       {K::kKivo1Patterns, [](P& s) { s.Patterns({1, 2, 4, 8, 16, 32, 64, 128}); }},
                       {K::kKivo1IntraDc, [](P& s) { s.Dc(kKivo1IntraDc, {8 * 90}); }}});
    s.Put("0000 0000");  // the intra block
    p.Decode(s);
    p.Expect(0, 0, 16, [&](uint32_t x, uint32_t y) { return colours[8 * (y / 2) + x / 2]; }, "raw");
    p.Expect(16, 0, 16, [](uint32_t x, uint32_t y) { return x / 2 == y / 2 ? 0xB0 : 0xA0; }, "pattern");
    p.Expect(32, 0, 16, [](uint32_t, uint32_t) { return 90; }, "intra");
    p.ExpectUnchanged(48, 0, 16, "sub-types used up");
  }
}

// Scan 5 visits rows 0-3 of columns 0-3, then rows 4-7 of them, then the same of columns 4-7.
TEST(Kivo1DecodePlane, ScaledRunBlock) {
  Planes p(16, 16);
  P s(16);
  s.Trees().Refills({{K::kKivo1BlockTypes, [](P& s) { s.Values(kKivo1BlockTypes, {1, 1}); }},
                     {K::kKivo1SubBlockTypes, [](P& s) { s.Values(kKivo1SubBlockTypes, {3}); }},
                     {K::kKivo1Colours, [](P& s) { s.Colours({0x01, 0x02, 0x03, 0x04}); }},
                     {K::kKivo1Runs, [](P& s) { s.Repeat(kKivo1Runs, 4, 15); }}});
  s.Field(5, 4).Put("1 1 1 1");
  p.Decode(s);
  p.Expect(0, 0, 16, [](uint32_t x, uint32_t y) { return 1 + int(y / 8) + 2 * int(x / 8); }, "scaled run");
}

TEST(Kivo1DecodePlane, KVOkFirstBit) {
  {
    SCOPED_TRACE("a solid alpha plane");
    Planes p(16, 16);
    P s(16, true);
    s.Put("1").Field(0x80, 8);
    EXPECT_EQ(p.Decode(s, kKVOk, kKivo1Alpha), 4u) << "the word after the plane's first word";
    p.Expect(0, 0, 16, [](uint32_t, uint32_t) { return 0x80; }, "solid");
  }
  {
    SCOPED_TRACE("a luma plane decodes normally after the bit");
    Planes p(16, 8);
    P s(16, true);
    s.Put("1").Trees().Refills({{K::kKivo1BlockTypes, [](P& s) { s.Values(kKivo1BlockTypes, {6, 6}); }},
                                {K::kKivo1Colours, [](P& s) { s.Colours({0x31, 0x32}); }}});
    p.Decode(s, kKVOk, 0);
    p.Expect(0, 0, 8, [](uint32_t, uint32_t) { return 0x31; }, "fill");
    p.Expect(8, 0, 8, [](uint32_t, uint32_t) { return 0x32; }, "fill");
  }
}

// The stream of eight intra blocks of 8 bits each ends inside the third block's bits: the word at the
// data end reads as zero (not as the bytes that follow the data in memory) and the third block
// decodes from it; from then on the reader is past the bound and every block is left.
TEST(Kivo1DecodePlane, AnExhaustedStreamLeavesTheRestOfThePlane) {
  Planes p(64, 8);
  P s(64);
  s.Trees().Refills({{K::kKivo1BlockTypes, [](P& s) { s.Repeat(kKivo1BlockTypes, 8, 5); }},
                     {K::kKivo1IntraDc, [](P& s) { s.Dc(kKivo1IntraDc, {80, 80, 80, 80, 80, 80, 80, 80}); }}});
  ASSERT_EQ(s.bits.count, 202u);
  for (int b = 0; b < 8; ++b) s.Put("0000 0000");
  std::vector<uint8_t> bytes = s.Bytes();
  bytes.resize(28);  // 224 bits: blocks 0 and 1 whole, block 2 up to its quantiser's third bit
  bytes.resize(64, 0xFF);
  Kivo1TestState state(64, 8);
  const Kivo1PlaneTarget target{p.dst.data(), p.dstPitch, p.ref.data(), p.refPitch, 64, 8};
  EXPECT_EQ(Kivo1DecodePlane(target, bytes.data(), 28, 0, state.state->pieces[0], 0, kKVOi), 32u);
  for (uint32_t b = 0; b < 8; ++b) {
    if (b < 3)
      p.Expect(8 * b, 0, 8, [](uint32_t, uint32_t) { return 10; }, "decoded");
    else
      p.ExpectUnchanged(8 * b, 0, 8, "past the bound");
  }
}

// A colour refill of the largest count, read up to its last value by a raw block: the block's other
// 63 colours come from past the data end, inside the buffer (zeroed for the plane), never beyond it.
TEST(Kivo1DecodePlane, BlocksReadingPastABundlesDataStayInItsBuffer) {
  const uint32_t limit = 640;  // colours of a plane 16 pixels wide: (128 + 527) rounded down to 16
  const uint32_t blocks = 9 + 63 + 1, rows = (blocks + 1) / 2;
  Planes p(16, 8 * rows);
  std::vector<uint8_t> colours(limit);
  for (uint32_t i = 0; i < limit; ++i) colours[i] = uint8_t(1 + i % 200);
  P s(16);
  s.Trees();
  s.Count(kKivo1BlockTypes, blocks).Field(0, 1);
  for (uint32_t b = 0; b < blocks; ++b) s.Field(b < 9 || b == blocks - 1 ? 9 : 6, 4);
  s.Close(kKivo1SubBlockTypes).Colours(colours);
  for (K k : {kKivo1Patterns, kKivo1XOffsets, kKivo1YOffsets, kKivo1IntraDc, kKivo1InterDc, kKivo1Runs}) s.Close(k);
  p.Decode(s);
  const uint32_t last = blocks - 1;
  p.Expect(8 * (last % 2), 8 * (last / 2), 8, [&](uint32_t x, uint32_t y) { return x + y == 0 ? colours[limit - 1] : 0; },
           "the last raw block");
}

// ---- Frames -------------------------------------------------------------------------------------

// Frame buffers of a picture size with two buffers, the reference (buffer 0) filled with a pattern
// and the destination with 0xEE; pitches wider than the planes and unequal between the buffers.
struct Buffers {
  KivoFrameBufferDesc desc{};
  std::vector<uint8_t> planes[2][4];

  Buffers(uint32_t width, uint32_t height, bool alpha) {
    desc.bufferCount = 2;
    desc.lumaWidth = (width + 7) & ~7u;
    desc.lumaHeight = (height + 7) & ~7u;
    desc.chromaWidth = ((width + 1) / 2 + 7) & ~7u;
    desc.chromaHeight = ((height + 1) / 2 + 7) & ~7u;
    for (uint32_t b = 0; b < 2; ++b) {
      for (uint32_t p = 0; p < (alpha ? 4u : 3u); ++p) {
        const bool luma = p == KIVO_PLANE_Y || p == KIVO_PLANE_ALPHA;
        const uint32_t w = luma ? desc.lumaWidth : desc.chromaWidth, h = luma ? desc.lumaHeight : desc.chromaHeight;
        const uint32_t pitch = w + 16 * (b + 1);
        planes[b][p].assign(size_t(pitch) * h, 0xEE);
        if (b == 0)
          for (size_t i = 0; i < planes[b][p].size(); ++i) planes[b][p][i] = uint8_t(i * 5 + p);
        desc.buffers[b][p] = KivoPlane{planes[b][p].data(), 1, pitch};
      }
    }
  }
  // The destination plane's w x h pixels row by row.
  std::vector<uint8_t> Picture(uint32_t p) const {
    const bool luma = p == KIVO_PLANE_Y || p == KIVO_PLANE_ALPHA;
    const uint32_t w = luma ? desc.lumaWidth : desc.chromaWidth, h = luma ? desc.lumaHeight : desc.chromaHeight;
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* row = desc.buffers[1][p].data + size_t(y) * desc.buffers[1][p].pitch;
      out.insert(out.end(), row, row + w);
    }
    return out;
  }
  bool Untouched(uint32_t p) const {
    for (uint8_t v : planes[1][p])
      if (v != 0xEE) return false;
    return true;
  }
};


std::vector<uint8_t> Flat(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

TEST(Kivo1DecodeFrame, PartsAndDecodeFlags) {
  const uint32_t w = 16, h = 16;  // luma 16x16, chroma 8x8
  const std::vector<uint8_t> alpha = Kivo1TestFillPlane(w, h, 0xA1).Bytes();
  const std::vector<uint8_t> frame = Kivo1TestFrameData(&alpha, Kivo1TestFillPlane(w, h, 0x11).Bytes(),
                                                        Kivo1TestFillPlane(8, 8, 0x22).Bytes(),
                                                        Kivo1TestFillPlane(8, 8, 0x33).Bytes(), false);
  struct Case {
    const char* what;
    uint32_t decodeFlags;
    bool y, cr, cb, a;
  };
  const Case cases[] = {
      {"everything", kKivo1Alpha, true, true, true, true},
      {"alpha skipped by its size word", 0, true, true, true, false},
      {"only alpha", kKivo1Alpha | kKivo1SkipLuma | kKivo1SkipChroma, false, false, false, true},
      {"the luma piece", kKivo1SkipChroma, true, false, false, false},
      {"the chroma-and-alpha piece", kKivo1SkipLuma | kKivo1Alpha, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Buffers b(w, h, true);
    Kivo1TestState state(w, h);
    Kivo1DecodeFrame(state.state, &b.desc, frame.data(), frame.data() + frame.size(), c.decodeFlags, kKivo1Alpha, kKVOi);
    EXPECT_EQ(b.Picture(KIVO_PLANE_Y), c.y ? Flat(256, 0x11) : b.Picture(KIVO_PLANE_Y));
    EXPECT_TRUE(c.y || b.Untouched(KIVO_PLANE_Y));
    EXPECT_EQ(b.Picture(KIVO_PLANE_CR), c.cr ? Flat(64, 0x22) : b.Picture(KIVO_PLANE_CR));
    EXPECT_TRUE(c.cr || b.Untouched(KIVO_PLANE_CR));
    EXPECT_EQ(b.Picture(KIVO_PLANE_CB), c.cb ? Flat(64, 0x33) : b.Picture(KIVO_PLANE_CB));
    EXPECT_TRUE(c.cb || b.Untouched(KIVO_PLANE_CB));
    EXPECT_EQ(b.Picture(KIVO_PLANE_ALPHA), c.a ? Flat(256, 0xA1) : b.Picture(KIVO_PLANE_ALPHA));
    EXPECT_TRUE(c.a || b.Untouched(KIVO_PLANE_ALPHA));
  }
}

// Without a luma size word chroma starts after the last word the luma stream read; the chroma piece
// alone walks the luma stream to find it.
TEST(Kivo1DecodeFrame, OldBitStreamFindsChromaAfterLuma) {
  const uint32_t w = 24, h = 8;  // chroma 16x8
  P luma(24);
  luma.Trees().Refills({{K::kKivo1BlockTypes, [](P& s) { s.Values(kKivo1BlockTypes, {5, 2, 4}); }},
                        {K::kKivo1XOffsets, [](P& s) { s.Offsets(kKivo1XOffsets, {0, 0}); }},
                        {K::kKivo1YOffsets, [](P& s) { s.Offsets(kKivo1YOffsets, {0, 0}); }},
                        {K::kKivo1IntraDc, [](P& s) { s.Dc(kKivo1IntraDc, {8 * 60}); }}});
  luma.Put("0000 0000").Field(0, 7).Put("000 000 1 0 0");
  const std::vector<uint8_t> frame = Kivo1TestFrameData(nullptr, luma.Bytes(), Kivo1TestFillPlane(16, 8, 0x85).Bytes(),
                                                        Kivo1TestFillPlane(16, 8, 0x05).Bytes(), true);
  Buffers whole(w, h, false), pieces(w, h, false);
  Kivo1TestState s1(w, h), s2(w, h);
  const uint8_t* end = frame.data() + frame.size();
  Kivo1DecodeFrame(s1.state, &whole.desc, frame.data(), end, kKivo1OldBitStream, 0, KivoMagic("KVOh"));
  Kivo1DecodeFrame(s2.state, &pieces.desc, frame.data(), end, kKivo1OldBitStream | kKivo1SkipChroma, 0, KivoMagic("KVOh"));
  Kivo1DecodeFrame(s2.state, &pieces.desc, frame.data(), end, kKivo1OldBitStream | kKivo1SkipLuma, 0, KivoMagic("KVOh"));
  // Old colours: 0x85 is stored as 0x7B and 0x05 as 0x85.
  EXPECT_EQ(whole.Picture(KIVO_PLANE_CR), Flat(128, 0x7B));
  EXPECT_EQ(whole.Picture(KIVO_PLANE_CB), Flat(128, 0x85));
  for (uint32_t p = 0; p < 3; ++p) EXPECT_EQ(pieces.Picture(p), whole.Picture(p)) << "plane " << p;
}

// Size words that point at or past the end bound: an alpha size leaves the rest of the frame, a luma
// size leaves chroma; a chroma stream at the last word reads zeros after it and draws nothing.
TEST(Kivo1DecodeFrame, PartsStartingOutsideTheDataAreLeft) {
  const uint32_t w = 16, h = 16;
  std::vector<uint8_t> frame = Kivo1TestFrameData(nullptr, Kivo1TestFillPlane(w, h, 0x11).Bytes(),
                                                  Kivo1TestFillPlane(8, 8, 0x22).Bytes(),
                                                  Kivo1TestFillPlane(8, 8, 0x33).Bytes(), false);
  const uint32_t size = uint32_t(frame.size());
  for (uint32_t lumaSize : {size + 4, 0xFFFFFFF0u, size - 4}) {
    SCOPED_TRACE(lumaSize);
    std::memcpy(frame.data(), &lumaSize, 4);
    Buffers b(w, h, false);
    Kivo1TestState state(w, h);
    Kivo1DecodeFrame(state.state, &b.desc, frame.data(), frame.data() + size, 0, 0, kKVOi);
    EXPECT_EQ(b.Picture(KIVO_PLANE_Y), Flat(256, 0x11));
    EXPECT_TRUE(b.Untouched(KIVO_PLANE_CR));
    EXPECT_TRUE(b.Untouched(KIVO_PLANE_CB));
  }
  const std::vector<uint8_t> alpha = Kivo1TestFillPlane(w, h, 0xA1).Bytes();
  frame = Kivo1TestFrameData(&alpha, Kivo1TestFillPlane(w, h, 0x11).Bytes(), Kivo1TestFillPlane(8, 8, 0x22).Bytes(),
                             Kivo1TestFillPlane(8, 8, 0x33).Bytes(), false);
  const uint32_t alphaSize = uint32_t(frame.size() + 4);
  std::memcpy(frame.data(), &alphaSize, 4);
  Buffers b(w, h, true);
  Kivo1TestState state(w, h);
  Kivo1DecodeFrame(state.state, &b.desc, frame.data(), frame.data() + frame.size(), kKivo1Alpha, kKivo1Alpha, kKVOi);
  EXPECT_EQ(b.Picture(KIVO_PLANE_ALPHA), Flat(256, 0xA1));
  for (uint32_t p = 0; p < 3; ++p) EXPECT_TRUE(b.Untouched(p)) << "plane " << p;
}

// A damaged frame decodes the same however the state's buffers were left by earlier frames and
// whether it is decoded in one call or as two pieces on two threads at once.
TEST(Kivo1DecodeFrame, DamagedFramesDecodeRepeatably) {
  std::mt19937 rng(11);
  const uint32_t w = 40, h = 24;
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    const uint32_t magic = KivoMagic(trial % 3 == 0 ? "KVOk" : trial % 3 == 1 ? "KVOi" : "KVOg");
    const uint32_t old = KivoMagicIsKVOfgh(magic) ? kKivo1OldBitStream : 0;
    const uint32_t headerFlags = trial & 1 ? kKivo1Alpha : 0;
    // A valid start (so that planes get far) followed by random words, or random words alone.
    std::vector<uint8_t> frame;
    if (trial % 4 != 3) {
      const std::vector<uint8_t> a = Kivo1TestFillPlane(w, h, 1, magic == kKVOk).Bytes();
      frame = Kivo1TestFrameData(headerFlags ? &a : nullptr, Kivo1TestFillPlane(w, h, 2, magic == kKVOk).Bytes(), {}, {}, old);
    }
    const size_t random = 16 + rng() % 600;
    for (size_t i = 0; i < random; ++i) frame.push_back(uint8_t(rng() >> (rng() % 24)));
    const uint8_t* end = frame.data() + frame.size();
    const uint32_t all = old | kKivo1Alpha;

    Buffers one(w, h, true), two(w, h, true), threads(w, h, true);
    Kivo1TestState s1(w, h), s2(w, h), s3(w, h);
    for (Kivo1BundleBuffers& piece : s2.state->pieces)
      for (uint32_t k = 0; k < kKivo1BundleCount; ++k) std::memset(piece.buffer[k], 0x5A, piece.bytes[k]);
    Kivo1DecodeFrame(s1.state, &one.desc, frame.data(), end, all, headerFlags, magic);
    Kivo1DecodeFrame(s2.state, &two.desc, frame.data(), end, all, headerFlags, magic);
    std::thread chroma([&] { Kivo1DecodeFrame(s3.state, &threads.desc, frame.data(), end, all | kKivo1SkipLuma, headerFlags, magic); });
    Kivo1DecodeFrame(s3.state, &threads.desc, frame.data(), end, (all & ~kKivo1Alpha) | kKivo1SkipChroma, headerFlags, magic);
    chroma.join();
    for (uint32_t p = 0; p < 4; ++p) {
      EXPECT_EQ(two.Picture(p), one.Picture(p)) << "plane " << p << " after other frames";
      EXPECT_EQ(threads.Picture(p), one.Picture(p)) << "plane " << p << " in two pieces";
    }
  }
}

// The decode threads have 0x18000-byte stacks: a frame of the largest width decodes on one, every
// bundle buffer of that width in use.
int32_t DecodeWideFrame(void* arg) {
  auto* job = static_cast<std::function<void()>*>(arg);
  (*job)();
  return 0;
}

TEST(Kivo1DecodeFrame, WidestFrameOnADecodeThreadStack) {
  const uint32_t w = 16384, h = 16;
  // Luma: raw blocks over the whole width (64 colours each, given in two refills: one per row).
  P luma(w);
  std::vector<uint8_t> colours(size_t{64} * (w / 8));
  for (size_t i = 0; i < colours.size(); ++i) colours[i] = uint8_t(i * 13 >> 3);
  luma.Trees().Refills({{K::kKivo1BlockTypes, [&](P& s) { s.Repeat(kKivo1BlockTypes, w / 8, 9); }},
                        {K::kKivo1Colours, [&](P& s) { s.Colours(colours); }}});
  luma.Repeat(kKivo1BlockTypes, w / 8, 9).Colours(colours);  // the second row: only these two drained
  const std::vector<uint8_t> frame =
      Kivo1TestFrameData(nullptr, luma.Bytes(), Kivo1TestFillPlane(w / 2, 8, 7).Bytes(),
                         Kivo1TestFillPlane(w / 2, 8, 9).Bytes(), false);
  Buffers b(w, h, false);
  Kivo1TestState state(w, h);
  std::function<void()> job = [&] {
    Kivo1DecodeFrame(state.state, &b.desc, frame.data(), frame.data() + frame.size(), 0, 0, kKVOi);
  };
  qxThreadRecord thread{};
  ASSERT_EQ(qxThreadCreate(&thread, DecodeWideFrame, &job, 0x18000, 3, 0, "KivoT00"), 1);
  qxThreadWaitDone(&thread);
  const std::vector<uint8_t> y = b.Picture(KIVO_PLANE_Y);
  for (uint32_t row = 0; row < h; ++row)
    for (uint32_t x = 0; x < w; x += 61)
      ASSERT_EQ(y[size_t(row) * w + x], colours[size_t(x / 8) * 64 + (row % 8) * 8 + x % 8]) << x << "," << row;
  EXPECT_EQ(b.Picture(KIVO_PLANE_CR), Flat(size_t{w / 2} * 8, 7));
  EXPECT_EQ(b.Picture(KIVO_PLANE_CB), Flat(size_t{w / 2} * 8, 9));
}

}  // namespace
