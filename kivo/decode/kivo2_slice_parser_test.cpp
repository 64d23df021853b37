#include "kivo/decode/kivo2_slice_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "kivo/decode/kivo2_residual.h"
#include "kivo/decode/testing/kivo2_test_support.h"

namespace {

// An intra macroblock body with quantiser difference 0 and no residual: luma pattern 0 (then its set
// bit), no DCs; each chroma plane pattern 0, no DCs.
constexpr const char* kEmptyIntra = "1  1 0 0  1 0  1 0";
constexpr uint32_t kPlainFrame = 0x2000 | 0xC000;  // no edge filtering, so no bitmaps

std::array<int16_t, 8> Four(int16_t x, int16_t y) { return {x, y, x, y, x, y, x, y}; }

TEST(Kivo2SliceParser, TypesQuantisersAndVectorPredictions) {
  Kivo2TestState t(64, 64, false, false, {64});
  ASSERT_NE(t.state, nullptr);
  Kivo2TestBits b;
  b.Put("1 1 0001100 0001101");      // row 0, mb 0: type 2 (first of 2, 3, 1, 0), one vector (4, 6)
  b.Put("001 01 0 1 0 0 1 0 1 0");   // mb 1: type 0 (last entry), quantiser 16 + 1
  b.Put("000");                      // row 1, mb 0: the list restarts; type 1 is its third entry
  b.Put("1 1 1 1");                  // mb 1: type 2, now first; one vector, differences 0
  std::vector<uint8_t> frame = Kivo2TestFrame(kPlainFrame, {b});
  Kivo2TestCapture c(t.state);
  EXPECT_EQ(c.Decode(frame, false, Kivo2DecodeFlags(0, 1)), kKivo2ResultOk);
  EXPECT_EQ(c.mbs[0].type, kKivo2MbMotion);
  EXPECT_EQ(c.mbs[0].quantiser, kKivo2NoQuantiser);
  EXPECT_EQ(c.mbs[0].vectors, Four(4, 6));
  EXPECT_EQ(c.mbs[1].type, kKivo2MbIntra);
  EXPECT_EQ(c.mbs[1].quantiser, 17);
  EXPECT_EQ(c.mbs[1].vectors, Four(0, 0));  // intra outputs no vectors ...
  EXPECT_EQ(c.mbs[2].type, kKivo2MbCopy);
  // ... but passes on its predicted ones: med(left 0, above 4, above-left 4) = 4.
  EXPECT_EQ(c.mbs[3].type, kKivo2MbMotion);
  EXPECT_EQ(c.mbs[3].vectors, Four(4, 6));
  EXPECT_EQ(t.state->frameComplete, 1u);
  const std::vector<std::array<uint32_t, 3>> calls = {{0, 1, 1}, {0, 2, 3}, {0, 2, 0}};
  EXPECT_EQ(c.calls, calls);
}

TEST(Kivo2SliceParser, IntraRowOfADeltaFrameMovesTypeZeroToTheFront) {
  Kivo2TestState t(160, 32, false, false, {32});
  ASSERT_NE(t.state, nullptr);
  Kivo2TestBits b;
  for (const char* code : {"001", "000", "01", "1", "1"}) b.Put(code).Put(kEmptyIntra);
  std::vector<uint8_t> frame = Kivo2TestFrame(kPlainFrame, {b});
  Kivo2TestCapture c(t.state);
  EXPECT_EQ(c.Decode(frame, false, Kivo2DecodeFlags(0, 1)), kKivo2ResultOk);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(c.mbs[i].type, kKivo2MbIntra) << i;
    EXPECT_EQ(c.mbs[i].quantiser, 16) << i;
    EXPECT_TRUE(c.mbs[i].hasRecord[0]);
    EXPECT_EQ(c.mbs[i].words[0][5], kKivo2WordIntra | 3 << kKivo2WordClassShift);
  }
}

TEST(Kivo2SliceParser, MotionComponentCode) {
  const struct {
    const char* bits;
    int32_t value;
  } cases[] = {
      {"1", 0},          {"010", -1},   {"011", 1},   {"00100", -2}, {"00110", 2},
      {"00101", -3},     {"00111", 3},  {"0001 000", -4}, {"0001 111", 7},
      {"000000000000001 11111111111111", 16383},
      {"0000000000000000 0111111111111111", -65535},  // 16 zeros, then 65534
      {"0000000000000000 1111111111111111", 65535},
  };
  Kivo2TestState t(32, 32, false, false, {32});
  ASSERT_NE(t.state, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    Kivo2TestBits b;
    b.Put("1 1").Put(c.bits).Put("1");  // type 2, one vector, x, y = 0
    std::vector<uint8_t> frame = Kivo2TestFrame(kPlainFrame, {b});
    Kivo2TestCapture cap(t.state);
    EXPECT_EQ(cap.Decode(frame, false, Kivo2DecodeFlags(0, 1)), kKivo2ResultOk);
    EXPECT_EQ(cap.mbs[0].vectors[0], int16_t(c.value));
  }
  // Four vectors at the top-left: b0 = d0, b1 = d0 + d1, b2 = d0 + d2, b3 = d3 + med(b0, b1, b2).
  Kivo2TestBits b;
  b.Put("1 0").Put("011 00110 00111 00100").Put("1 1 1 1");  // x differences 1, 2, 3, -2
  std::vector<uint8_t> frame = Kivo2TestFrame(kPlainFrame, {b});
  Kivo2TestCapture cap(t.state);
  EXPECT_EQ(cap.Decode(frame, false, Kivo2DecodeFlags(0, 1)), kKivo2ResultOk);
  EXPECT_EQ(cap.mbs[0].vectors, (std::array<int16_t, 8>{1, 0, 3, 0, 4, 0, 1, 0}));
}

TEST(Kivo2SliceParser, QuantiserDifferenceCode) {
  const struct {
    const char* bits;
    int quantiser;  // -1: outside 0..36, bad data
  } cases[] = {
      {"1", 16},           {"01 0", 17},        {"01 1", 15},          {"001 0", 18},
      {"0001 0 0", 19},    {"0001 1 1", 12},    {"0000 00000 0", 21},  {"0000 11110 0", 36},
      {"0000 00000 1", 11}, {"0000 11111 0", -1}, {"0000 10110 1", -1},
  };
  Kivo2TestState t(32, 32, false, false, {32});
  ASSERT_NE(t.state, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    Kivo2TestBits b;
    b.Put(c.bits).Put("1 0 0  1 0  1 0");
    std::vector<uint8_t> frame = Kivo2TestFrame(kPlainFrame, {b});
    Kivo2TestCapture cap(t.state);
    const int result = cap.Decode(frame, true, Kivo2DecodeFlags(0, 1));
    EXPECT_EQ(result, c.quantiser < 0 ? kKivo2ResultBad : kKivo2ResultOk);
    if (c.quantiser >= 0) {
      EXPECT_EQ(cap.mbs[0].quantiser, c.quantiser);
    }
  }
}

// Key frame of two macroblocks in one row whose first luma block carries 20 coefficients.
Kivo2TestBits TwoIntraMacroblocks() {
  Kivo2TestBits b;
  b.Put("1  0 0 1000 1 1 1 0 0");  // quantiser 16, luma pattern block 0, set A, no DCs
  for (int i = 0; i < 20; ++i) b.Put("1 110 0");
  b.Put("01  1 0  1 0");
  b.Put(kEmptyIntra);
  return b;
}

TEST(Kivo2SliceParser, BadStreams) {
  Kivo2TestState t(64, 96, false, false, {32, 64, 96});
  ASSERT_NE(t.state, nullptr);
  Kivo2TestBits good = TwoIntraMacroblocks();
  std::vector<uint8_t> whole = Kivo2TestFrame(kPlainFrame, {good, good, good});
  auto cut = [&](size_t bytes) { return std::vector<uint8_t>(whole.begin(), whole.begin() + bytes); };
  auto withOffset = [&](int slice, uint32_t offset) {
    std::vector<uint8_t> f = whole;
    std::memcpy(f.data() + 4 * slice, &offset, 4);
    return f;
  };
  auto withWord = [&](uint32_t word) {
    std::vector<uint8_t> f = whole;
    std::memcpy(f.data(), &word, 4);
    return f;
  };
  Kivo2TestBits badQuant;
  badQuant.Put("0000 11111 0");
  Kivo2TestBits runPast63;  // resolved, not rejected: the block just ends
  runPast63.Put("1  0 0 1000 1 1 1 0 0").Put("001101011").Field(63, 6).Put("1 0 1 0").Put(kEmptyIntra);
  Kivo2TestBits elevenOnes;  // also resolved: the twelfth bit ends the prefix
  elevenOnes.Put("1  0 0 1000 1 1 1 0 0").Put("1 11111111111 1 111111111 0").Put("01 1 0 1 0").Put(kEmptyIntra);

  const struct {
    const char* what;
    std::vector<uint8_t> frame;
    uint32_t flags;
    int result;
  } cases[] = {
      {"whole frame", whole, Kivo2DecodeFlags(0, 3), kKivo2ResultOk},
      {"frame word without 0x2000", withWord(0xC000), Kivo2DecodeFlags(0, 3), kKivo2ResultBad},
      {"shorter than the offset table", cut(11), Kivo2DecodeFlags(0, 3), kKivo2ResultBad},
      {"slice offset past the data", withOffset(2, uint32_t(whole.size()) + 4), Kivo2DecodeFlags(2, 1),
       kKivo2ResultBad},
      {"slice offset at the end", withOffset(2, uint32_t(whole.size())), Kivo2DecodeFlags(2, 1), kKivo2ResultBad},
      {"data ending in a plane", cut(whole.size() - 12), Kivo2DecodeFlags(0, 3), kKivo2ResultBad},
      {"data ending at a slice", cut(whole.size() * 2 / 3), Kivo2DecodeFlags(0, 3), kKivo2ResultBad},
      {"quantiser above 36", Kivo2TestFrame(kPlainFrame, {good, badQuant, good}), Kivo2DecodeFlags(0, 3),
       kKivo2ResultBad},
      {"more slices than the file has", whole, Kivo2DecodeFlags(2, 2), kKivo2ResultBad},
      {"no slices", whole, Kivo2DecodeFlags(1, 0), kKivo2ResultBad},
      {"run past position 63", Kivo2TestFrame(kPlainFrame, {runPast63, good, good}), Kivo2DecodeFlags(0, 3),
       kKivo2ResultOk},
      {"prefix of eleven ones", Kivo2TestFrame(kPlainFrame, {elevenOnes, good, good}), Kivo2DecodeFlags(0, 3),
       kKivo2ResultOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> exact = c.frame;  // exactly sized, so a read past the end shows under ASan
    Kivo2TestCapture cap(t.state);
    t.state->frameComplete = 0;
    EXPECT_EQ(cap.Decode(exact, true, c.flags), c.result);
    EXPECT_EQ(t.state->frameComplete, c.result == kKivo2ResultOk ? 1u : 0u);
  }
}

TEST(Kivo2SliceParser, SlicesAloneMatchTheWholeFrame) {
  Kivo2TestState t(64, 96, false, false, {32, 64, 96});
  ASSERT_NE(t.state, nullptr);
  Kivo2TestBits a = TwoIntraMacroblocks(), b, c;
  b.Put("01 1").Put("1 0 0  1 0  1 0").Put(kEmptyIntra);  // quantisers 15, then 15 predicted
  c.Put(kEmptyIntra).Put(kEmptyIntra);
  std::vector<uint8_t> frame = Kivo2TestFrame(kPlainFrame, {a, b, c});
  Kivo2TestCapture whole(t.state);
  ASSERT_EQ(whole.Decode(frame, true, Kivo2DecodeFlags(0, 3)), kKivo2ResultOk);
  const std::vector<std::array<uint32_t, 3>> calls = {{0, 1, 1}, {0, 1, 0}, {1, 2, 3}, {1, 2, 0}, {2, 3, 5}, {2, 3, 0}};
  EXPECT_EQ(whole.calls, calls);
  EXPECT_EQ(whole.mbs[1].quantiser, 16);
  EXPECT_EQ(whole.mbs[2].quantiser, 15);
  EXPECT_EQ(whole.mbs[3].quantiser, 15);
  EXPECT_EQ(whole.mbs[0].records[0].positions[0], (uint64_t(1) << 21) - 2);
  Kivo2TestCapture alone(t.state);
  ASSERT_EQ(alone.Decode(frame, true, Kivo2DecodeFlags(1, 2)), kKivo2ResultOk);
  for (int mb = 2; mb < 6; ++mb) {
    EXPECT_EQ(alone.mbs[mb].quantiser, whole.mbs[mb].quantiser);
    EXPECT_EQ(alone.mbs[mb].words[0], whole.mbs[mb].words[0]);
  }
}

TEST(Kivo2SliceParser, OverLimitSliceParsesToTheEndWithResult2) {
  // Luma limit 0 in slice 0: every record passes it; the other planes and slices have room.
  uint32_t limits[KivoSliceLimitEntries];
  std::fill(limits, limits + KivoSliceLimitEntries, kKivo2NoLimit);
  limits[0] = 0;
  Kivo2TestState t(64, 64, false, false, {32, 64}, limits);
  ASSERT_NE(t.state, nullptr);
  Kivo2TestBits a = TwoIntraMacroblocks();
  std::vector<uint8_t> frame = Kivo2TestFrame(kPlainFrame, {a, a});
  Kivo2TestCapture cap(t.state);
  EXPECT_EQ(cap.Decode(frame, true, Kivo2DecodeFlags(0, 2)), kKivo2ResultOverLimit);
  EXPECT_EQ(cap.calls.size(), 4u);
  EXPECT_EQ(t.state->frameComplete, 0u);
  // Both records of slice 0 started at the row buffer's start; slice 1 is intact.
  EXPECT_EQ(cap.mbs[2].records[0].positions[0], (uint64_t(1) << 21) - 2);
  Kivo2TestCapture second(t.state);
  EXPECT_EQ(second.Decode(frame, true, Kivo2DecodeFlags(1, 1)), kKivo2ResultOk);
}

}  // namespace
