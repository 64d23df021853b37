#include "kivo/decode/kivo2_decoder_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kivo/decode/testing/kivo2_test_support.h"

namespace {

bool Flag(const uint8_t* bits, int i) { return bits[i >> 3] >> (i & 7) & 1; }

// Reads n flags from bits and returns them as a string of '0' and '1'.
std::string ReadFlags(const Kivo2TestBits& bits, uint32_t n, size_t* consumed) {
  std::vector<uint8_t> flags(n / 8 + 1, 0xAA);
  Kivo2BitReader r;
  Kivo2BrInit(&r, bits.bytes.data(), bits.bytes.data() + bits.bytes.size());
  Kivo2ReadEdgeBitmap(flags.data(), &r, n);
  *consumed = Kivo2BrPosition(&r);
  std::string s;
  for (uint32_t i = 0; i < n; ++i) s += Flag(flags.data(), int(i)) ? '1' : '0';
  return s;
}

TEST(Kivo2EdgeBitmap, RawAndRunCodedForms) {
  const struct {
    const char* bits;
    uint32_t n;
    const char* flags;
  } cases[] = {
      {"0 101100111", 9, "101100111"},
      // Run of 1 (length field 4 bits while 9 remain): six flags, nothing added, mode 3; then a
      // literal whose first flag is the opposite of the run and two raw bits.
      {"1 1 1 0000 0 01", 9, "111111001"},
      // Run of 0 (5-bit length field while 16 or more remain): seven flags and 31 added, all ones of
      // the field, so mode 1 and the next run reads its value bit; 2 remain: 2-bit field, base 4.
      {"1 1 0 11111 1 1", 40, "0000000000000000000000000000000000000011"},
      // After a run whose added count is short of the field's maximum (mode 3) the next run takes the
      // opposite value without a value bit and has base length k + 1.
      {"1 1 0 0000 1 1000", 12, "000000111111"},
      // Literal first (mode 0): the first flag is read, then four raw flags; mode 2 then reads values.
      {"1 0 1 0110 1 0", 9, "101100000"},
      // A run that covers what remains reads no length field.
      {"1 1 1", 3, "111"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    Kivo2TestBits b;
    b.Put(c.bits);
    size_t consumed = 0;
    EXPECT_EQ(ReadFlags(b, c.n, &consumed), c.flags);
    EXPECT_EQ(consumed, b.count);
  }
}

TEST(Kivo2DecoderState, SizeAndLayout) {
  KivoSliceLayout layout{0, 3, 0, {64, 128, 160}};
  const size_t size = Kivo2DecoderSize(100, 150, true, true, &layout, nullptr);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> memory(size + 64 + 256, 0x5A);
  uint8_t* base = memory.data() + (64 - uintptr_t(memory.data()) % 64) % 64;
  ASSERT_TRUE(Kivo2InitDecoder(base, 100, 150, true, true, &layout, nullptr));
  for (size_t i = size; i < size + 256; ++i) ASSERT_EQ(base[i], 0x5A) << "init wrote past the size";
  auto* s = reinterpret_cast<Kivo2DecoderState*>(base);
  EXPECT_EQ(s->alignedWidth, 128u);
  EXPECT_EQ(s->alignedHeight, 160u);
  EXPECT_EQ(s->mbColumns, 4u);
  EXPECT_EQ(s->mbRows, 5u);
  // Slice-start bits: rows 0, 2, 4 and the bit past the last row.
  EXPECT_EQ(s->sliceStartBits[0], 0b110101);
  for (int p = 0; p < kKivo2Planes; ++p) {
    ASSERT_NE(s->blockWords[p], nullptr);
    EXPECT_EQ(uintptr_t(s->coefRegion[p]) % 64, 0u);
    EXPECT_LE(s->coefRegion[p] + s->coefRegionSize[p], base + size);
    // One macroblock row of coefficient blocks per slice (three slices of four macroblocks).
    EXPECT_EQ(uintptr_t(s->coefBlocks[p]) % 64, 0u);
    EXPECT_LE(reinterpret_cast<uint8_t*>(s->coefBlocks[p] + 3 * 4 * (Kivo2PlaneIsChroma(p) ? 4 : 16) * 64), base + size);
    // Row buffers of the slices follow the offset table and hold limit plus one worst-case record.
    const uint32_t room = Kivo2PlaneIsChroma(p) ? 548 : 2180;
    EXPECT_EQ(s->sliceRecords[p][0].start, 4u * 20);
    EXPECT_EQ(s->sliceRecords[p][1].start, 4u * 20 + 5 * room);
    EXPECT_EQ(s->coefRegionSize[p], 4u * 20 + 15 * room);
  }
  // Without alpha and fifth plane those buffers are absent and the state is smaller.
  EXPECT_LT(Kivo2DecoderSize(100, 150, false, false, &layout, nullptr), size);

  // Limits shrink the row buffers: min(limit, 2180 x columns) + 2180.
  uint32_t limits[KivoSliceLimitEntries];
  std::fill(limits, limits + KivoSliceLimitEntries, kKivo2NoLimit);
  limits[0] = 320;
  EXPECT_EQ(Kivo2PlaneBufferSize(&layout, limits, 0, 128, 160, 1), 4u * 20 + 320 + 2180 + 2 * 5 * 2180);

  const struct {
    uint32_t width, height, count;
    std::vector<uint32_t> ends;
  } invalid[] = {
      {0, 32, 1, {32}},          {32, 0, 1, {32}},           {16385, 32, 1, {32}},
      {32, 100, 1, {96}},        {32, 100, 2, {64, 64}},     {32, 100, 2, {48, 128}},
      {32, 32, 0, {}},           {32, 320, 9, {32, 64, 96, 128, 160, 192, 224, 256, 320}},
  };
  for (const auto& c : invalid) {
    KivoSliceLayout bad{};
    bad.sliceCount = c.count;
    std::copy_n(c.ends.begin(), std::min<size_t>(c.ends.size(), KivoMaxSlices), bad.sliceEnds);
    EXPECT_EQ(Kivo2DecoderSize(c.width, c.height, false, false, &bad, nullptr), 0u) << c.width << "x" << c.height;
  }
}

TEST(Kivo2DecoderState, SeamGroupsJoinShortSlices) {
  // Slices of 2, 1, 1 and 3 macroblock rows: boundaries 1 and 2 follow one-row slices.
  Kivo2TestState t(64, 224, false, false, {64, 96, 128, 224});
  ASSERT_NE(t.state, nullptr);
  EXPECT_EQ(t.state->seamGroups[0], 0u);
  EXPECT_EQ(t.state->seamGroups[1], 0u);
  EXPECT_EQ(t.state->seamGroups[2], 0u);
  std::vector<uint8_t> frame = Kivo2TestFrame(0x2000 | 0xC000, {Kivo2TestBits{}, {}, {}, {}});
  Kivo2PrepareFrame(t.state, frame.data(), frame.data() + frame.size());
  EXPECT_EQ(t.state->seamCounters[0], 4u);  // three boundaries, four slices touch them

  // A slice of two rows owns luma bands but no chroma band: the boundary below it joins the group
  // above. A slice of three rows owns both.
  Kivo2TestState two(64, 224, false, false, {32, 96, 224});
  ASSERT_NE(two.state, nullptr);
  EXPECT_EQ(two.state->seamGroups[1], 0u);
  Kivo2TestState three(64, 224, false, false, {32, 128, 224});
  ASSERT_NE(three.state, nullptr);
  EXPECT_EQ(three.state->seamGroups[1], 1u);
}

TEST(Kivo2DecoderState, FrameHeaderFields) {
  Kivo2TestState t(64, 16, true, false, {32});
  ASSERT_NE(t.state, nullptr);
  Kivo2DecoderState* s = t.state;
  {
    // Frame word 0x2000: both directions filtered, no bitmaps read, threshold 0; one slice has one
    // unread offset entry before its bit stream.
    std::vector<uint8_t> frame = {0x00, 0x20, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};
    Kivo2PrepareFrame(s, frame.data(), frame.data() + frame.size());
    EXPECT_EQ(s->frameOk, 1u);
    EXPECT_EQ(s->frameFlags, kKivo2FlagVerticalEdges | kKivo2FlagHorizontalEdges);
    EXPECT_EQ(s->smoothThreshold, 0u);
    // Height 16: 2H = 32 < 42, so the vertical half-sample range is 0..0.
    EXPECT_EQ(s->clamp[kKivo2ClampYHalfLow], 0);
    EXPECT_EQ(s->clamp[kKivo2ClampYHalfHigh], 0);
    EXPECT_EQ(s->clamp[kKivo2ClampXHalfLow], 4);
    EXPECT_EQ(s->clamp[kKivo2ClampXHalfHigh], 128 - 42);
    EXPECT_EQ(s->clamp[kKivo2ClampXWholeHigh], 128 - 32);
    for (int j = 0; j < 7; ++j) EXPECT_EQ(s->columnMasks[0][8 + j], 0xFFFF);
  }
  {
    // All flags, constant alpha 0x7F, threshold 5, no edge filtering.
    std::vector<uint8_t> frame = Kivo2TestFrame(0x7F0EE005, {Kivo2TestBits{}});
    Kivo2PrepareFrame(s, frame.data(), frame.data() + frame.size());
    EXPECT_EQ(s->frameOk, 1u);
    EXPECT_EQ(s->frameFlags, kKivo2FlagRevisedClamp | kKivo2FlagExtended | kKivo2FlagConstantAlpha);
    EXPECT_EQ(s->constantAlpha, 0x7Fu);
    EXPECT_EQ(s->smoothThreshold, 40u);
    EXPECT_EQ(s->clamp[kKivo2ClampXHalfLow], 5);
    EXPECT_EQ(s->clamp[kKivo2ClampXHalfHigh], 128 - 37);
  }
  {
    // Coded bitmaps: one row flag (H/8 - 1) and seven column flags; the column masks follow them.
    Kivo2TestBits b;
    b.Put("0 1").Put("0 0100001");
    std::vector<uint8_t> frame = Kivo2TestFrame(0x12000, {b});
    Kivo2PrepareFrame(s, frame.data(), frame.data() + frame.size());
    EXPECT_EQ(s->frameOk, 1u);
    EXPECT_TRUE(Flag(s->rowEdges, 0));
    EXPECT_EQ(s->columnEdges[0], 0b1000010);
    const uint16_t luma[7] = {0xFFFF, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0};
    for (int j = 0; j < 7; ++j) EXPECT_EQ(s->columnMasks[0][8 + j], luma[j]) << j;
    const uint16_t chroma[3] = {0, 0xFFFF, 0xFFFF};  // chroma edge j uses column flag 2j + 1
    for (int j = 0; j < 3; ++j) EXPECT_EQ(s->columnMasks[1][8 + j], chroma[j]) << j;
  }
}

TEST(Kivo2DecoderState, BadFrameHeaders) {
  Kivo2TestState t(2048, 64, false, false, {32, 64});
  ASSERT_NE(t.state, nullptr);
  Kivo2TestBits bitmaps;
  bitmaps.Put("0").Field(0, 7).Put("0");  // row bitmap raw; the column bitmap's 255 flags are missing
  const struct {
    const char* what;
    std::vector<uint8_t> frame;
  } cases[] = {
      {"shorter than 4 bytes", {0x00, 0x20}},
      {"shorter than its offset table", {0x00, 0x20, 0, 0, 8, 0, 0}},
      {"no 0x2000", Kivo2TestFrame(0x0000, {Kivo2TestBits{}, Kivo2TestBits{}})},
      {"bitmaps past the end", Kivo2TestFrame(0x12000, {bitmaps})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t.state->frameOk = 1;
    std::vector<uint8_t> exact(c.frame);  // exactly sized, so a read past the end shows under ASan
    Kivo2PrepareFrame(t.state, exact.data(), exact.data() + exact.size());
    EXPECT_EQ(t.state->frameOk, 0u);
  }
}

}  // namespace
