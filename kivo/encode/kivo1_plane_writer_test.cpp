// The first-generation plane writer: the chunk forms bit by bit, and whole planes read back by the
// run-time decoder exactly as the writer reconstructed them, within buffers of the writer's bound.
#include "kivo/encode/kivo1_plane_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kivo/decode/kivo1_bit_reader.h"
#include "kivo/encode/kivo1_coefficient_writer.h"
#include "kivo/encode/testing/kivo1_plane_test_support.h"

namespace {

// Table 0: every symbol in its plain four bits.
Kivo1EncCodes PlainCodes() {
  Kivo1EncCodes codes;
  for (uint8_t s = 0; s < 16; ++s) codes.lengths[s] = 4, codes.patterns[s] = s;
  codes.longest = 4;
  codes.decoderLoad = nullptr;
  return codes;
}

struct Bits {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(4096);
  Kivo1EncBitWriter w;
  Kivo1BitReader r;
  Bits() { Kivo2EncBitWriterInit(&w, bytes.data(), bytes.size()); }
  void StartReading() {
    const size_t n = Kivo2EncFlush(&w);
    Kivo1BrStart(&r, bytes.data(), n, 0);
  }
  uint32_t Read(uint32_t n) { return Kivo1BrBits(&r, n); }
};

TEST(Kivo1PlaneWriter, CountWidthsOfAnEightPixelPlane) {
  uint32_t widths[9];
  Kivo1EncCountWidths(8, widths);
  EXPECT_EQ(widths[0], 10u) << "block types";
  EXPECT_EQ(widths[1], 9u) << "sub-kinds";
  EXPECT_EQ(widths[2], 10u) << "colours";
}

TEST(Kivo1PlaneWriter, RepeatRule) {
  struct Case {
    uint32_t pending;
    std::vector<uint32_t> symbols;
  };
  const Case cases[] = {
      {0, {}}, {4, {7, 7, 7, 7}}, {5, {12, 7}}, {6, {12, 7, 7}}, {9, {13, 7}}, {13, {14, 7}}, {33, {15, 7}},
      {32, {14, 14, 12, 7, 7, 7, 7}},
  };
  const Kivo1EncCodes codes = PlainCodes();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pending);
    Bits b;
    Kivo1EncWriteRepeats(&b.w, 7, k.pending, codes);
    EXPECT_EQ(Kivo2EncBitCount(&b.w), 4 * k.symbols.size());
    b.StartReading();
    for (uint32_t s : k.symbols) EXPECT_EQ(b.Read(4), s);
    uint32_t counts[16] = {}, want[16] = {};
    Kivo1EncCountRepeats(7, k.pending, counts);
    for (uint32_t s : k.symbols) want[s]++;
    EXPECT_TRUE(std::equal(counts, counts + 16, want));
  }
}

TEST(Kivo1PlaneWriter, TypeChunks) {
  const Kivo1EncCodes codes = PlainCodes();
  // Seven equal types after a different one: one literal, run symbol 12 and two literals.
  for (bool kvok : {false, true}) {
    SCOPED_TRACE(kvok);
    Bits b;
    const uint16_t values[] = {3, 5, 5, 5, 5, 5, 5, 5};
    Kivo1EncWriteTypeChunk(&b.w, values, 8, 10, kvok, codes);
    b.StartReading();
    EXPECT_EQ(b.Read(10), kvok ? 8u ^ 187 : 8u);
    EXPECT_EQ(b.Read(1), 0u);
    for (uint32_t s : {3u, 5u, 12u, 5u, 5u}) EXPECT_EQ(b.Read(4), s);
    // A chunk of zeros: its count, bit 1 and four 0 bits.
    Bits z;
    const uint16_t zeros[6] = {};
    Kivo1EncWriteTypeChunk(&z.w, zeros, 6, 10, kvok, codes);
    EXPECT_EQ(Kivo2EncBitCount(&z.w), 15u);
    z.StartReading();
    EXPECT_EQ(z.Read(10), kvok ? 6u ^ 187 : 6u);
    EXPECT_EQ(z.Read(1), 1u);
    EXPECT_EQ(z.Read(4), 0u);
  }
}

TEST(Kivo1PlaneWriter, ColourMotionAndDcChunks) {
  const Kivo1EncCodes codes = PlainCodes();
  Kivo1EncCodes high[16];
  for (auto& h : high) h = codes;
  {
    Bits b;
    const uint16_t one[] = {0xA7, 0xA7, 0xA7};
    uint32_t previous = 0;
    Kivo1EncWriteColourChunk(&b.w, one, 3, 10, high, codes, &previous);
    EXPECT_EQ(previous, 0xAu);
    EXPECT_EQ(Kivo2EncBitCount(&b.w), 19u);
    b.StartReading();
    EXPECT_EQ(b.Read(10), 3u);
    EXPECT_EQ(b.Read(1), 1u) << "all equal";
    EXPECT_EQ(b.Read(4), 0xAu);
    EXPECT_EQ(b.Read(4), 0x7u);
  }
  {
    Bits b;
    const uint16_t offsets[] = {16, 16 - 3, 16 + 15};
    Kivo1EncWriteMotionChunk(&b.w, offsets, 3, 10, codes);
    b.StartReading();
    EXPECT_EQ(b.Read(10), 3u);
    EXPECT_EQ(b.Read(1), 0u);
    EXPECT_EQ(b.Read(4), 0u) << "0 has no sign";
    EXPECT_EQ(b.Read(5), 3u | 1u << 4);
    EXPECT_EQ(b.Read(5), 15u);
    Bits z;
    const uint16_t zeros[] = {16, 16};
    Kivo1EncWriteMotionChunk(&z.w, zeros, 2, 10, codes);
    EXPECT_EQ(Kivo2EncBitCount(&z.w), 15u);
  }
  {
    // Inter DC -5 first (magnitude and sign), then a group: +2, 0, -1 in two bits a difference.
    Bits b;
    const uint16_t dc[] = {1024 - 5, 1024 - 3, 1024 - 3, 1024 - 4};
    Kivo1EncWriteDcChunk(&b.w, dc, 4, 10, true);
    b.StartReading();
    EXPECT_EQ(b.Read(10), 4u);
    EXPECT_EQ(b.Read(10), 5u);
    EXPECT_EQ(b.Read(1), 1u);
    EXPECT_EQ(b.Read(4), 2u);
    EXPECT_EQ(b.Read(3), 2u) << "+2";
    EXPECT_EQ(b.Read(2), 0u) << "0 has no sign";
    EXPECT_EQ(b.Read(3), 1u | 1u << 2) << "-1";
  }
}

struct PlaneCase {
  uint32_t width, height;
  bool kvok, key;
  uint64_t seed;
};

void ExpectRoundTrip(const std::vector<uint8_t>& source, const std::vector<uint8_t>& reference,
                     const std::vector<Kivo1EncBlockRecord>& records, uint32_t width, uint32_t height, bool kvok,
                     bool key) {
  std::vector<uint8_t> stream(Kivo1EncPlaneBound(width, height)), scratch(Kivo1EncPlaneScratchBytes(width, height));
  std::vector<uint8_t> recon(source.size());
  Kivo1EncCostModel model{};
  const uint32_t bytes =
      Kivo1EncPlane(recon.data(), stream.data(), stream.size(), scratch.data(), scratch.size(), records.data(),
                    source.data(), key ? nullptr : reference.data(), width, height, &model, kvok ? kKivo1EncPlaneKvok : 0);
  ASSERT_GT(bytes, 0u);
  EXPECT_EQ(bytes % 4, 0u);
  size_t end = 0;
  EXPECT_EQ(Kivo1TestDecodePlane(stream.data(), bytes, width, height, reference.data(), kvok, false, &end), recon);
  EXPECT_EQ(end, bytes) << "the next plane starts where the decoder stops";
}

TEST(Kivo1PlaneWriter, PlanesDecodeToTheReconstruction) {
  const PlaneCase cases[] = {
      {8, 8, false, true, 1},   {8, 8, true, false, 2},    {64, 64, true, false, 3}, {64, 64, false, false, 4},
      {16, 48, true, true, 5},  {640, 64, true, false, 6}, {640, 64, false, false, 7}, {24, 40, false, false, 8},
  };
  for (const PlaneCase& k : cases) {
    SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << " kvok " << k.kvok << " key " << k.key);
    std::mt19937 rng(uint32_t(k.seed));
    const size_t area = size_t{k.width} * k.height;
    std::vector<uint8_t> source(area), reference(area), decisions(3 * area / 64);
    // Smooth pictures with noise, so that every kind's values vary and the chunks take every form.
    for (size_t i = 0; i < area; ++i) {
      source[i] = uint8_t((i % k.width) + (i / k.width) * 3 + rng() % 9);
      reference[i] = uint8_t(source[i] + rng() % 5);
    }
    for (auto& d : decisions) d = uint8_t(rng());
    const auto records = Kivo1TestDecisions(decisions.data(), decisions.size(), k.width, k.height, k.key);
    ExpectRoundTrip(source, reference, records, k.width, k.height, k.kvok, k.key);
  }
}

TEST(Kivo1PlaneWriter, LongRunsOfOneKindAndWholeRawPlanes) {
  // Every block raw: chunks of colours close after rows of 512 values and more; every block filled with
  // one colour: single-value colour chunks and type runs across rows.
  for (uint8_t kind : {kKivo1EncRaw, kKivo1EncFill, kKivo1EncSkip, kKivo1EncPattern}) {
    SCOPED_TRACE(int(kind));
    const uint32_t width = 320, height = 64;
    std::vector<uint8_t> source(size_t{width} * height), reference(source.size());
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 13 >> 2), reference[i] = uint8_t(i);
    std::vector<Kivo1EncBlockRecord> records(size_t{width / 8} * (height / 8));
    for (auto& r : records) r.chosenKind = kind, r.chosenParam = kind == kKivo1EncPattern ? 0xC020 : 77;
    ExpectRoundTrip(source, reference, records, width, height, true, false);
  }
}

TEST(Kivo1PlaneWriter, StreamsEndWithTheLastWordADecoderLoads) {
  // Row 0 raw closes a chunk of 512 colours; row 1 of fills writes nothing but a chunk of colours, so
  // the plane ends with a colour code, whose look at the table's longest code may reach the next word.
  const uint32_t width = 64, height = 16;
  std::vector<uint8_t> source(size_t{width} * height), reference(source.size(), 0);
  // Low nibbles of 1 almost everywhere: the last code is that nibble's short code of a table whose
  // longest code is longer. The high nibbles move where the plane ends within its last word.
  std::vector<Kivo1EncBlockRecord> records(16);
  for (int variant = 0; variant < 64; ++variant) {
    SCOPED_TRACE(variant);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(((i * (29 + 2 * variant) >> (variant % 3)) & 0xF0) | 1);
    for (int b = 0; b < 16; ++b) {
      records[b].chosenKind = b < 8 ? kKivo1EncRaw : kKivo1EncFill;
      records[b].chosenParam = b < 8 ? 0 : (((variant * 37 + b * (variant % 5 + 1)) & 0xF0) | (b == 8 ? 2 : 1));
    }
    ExpectRoundTrip(source, reference, records, width, height, variant % 2, false);
  }
}

TEST(Kivo1PlaneWriter, InterDcBelowTheRangeIsCodedAsMinus1023) {
  // Source 0 over reference 128: a flat residual of -128, DC -1024 at quantiser 0. Its magnitude does
  // not fit the first value's ten bits, so it must be coded as -1023, reconstruction included.
  const uint32_t width = 16, height = 8;
  std::vector<uint8_t> source(size_t{width} * height, 0), reference(source.size(), 128);
  std::vector<Kivo1EncBlockRecord> records(2);
  for (auto& r : records) r.chosenKind = kKivo1EncInter;
  records[1].chosenParam = 3;
  for (bool kvok : {false, true}) ExpectRoundTrip(source, reference, records, width, height, kvok, false);
}

TEST(Kivo1PlaneWriter, SolidPlaneIsOneWord) {
  const uint32_t width = 24, height = 16;
  std::vector<uint8_t> source(size_t{width} * height, 0x80), recon(source.size()), stream(64);
  const uint32_t bytes = Kivo1EncPlane(recon.data(), stream.data(), stream.size(), nullptr, 0, nullptr, source.data(),
                                       nullptr, width, height, nullptr, kKivo1EncPlaneKvok | kKivo1EncPlaneSolid);
  ASSERT_EQ(bytes, 4u);
  EXPECT_EQ(stream[0], 0x01);
  EXPECT_EQ(stream[1], 0x01);
  EXPECT_EQ(recon, source);
  size_t end = 0;
  EXPECT_EQ(Kivo1TestDecodePlane(stream.data(), bytes, width, height, source.data(), true, true, &end), recon);
  EXPECT_EQ(end, 4u);
}

TEST(Kivo1PlaneWriter, BoundHoldsTheDearestBlocksAndSmallerBuffersFailCleanly) {
  // The dearest coefficient blocks stay within the bits the bound gives a block.
  std::mt19937 rng(9);
  uint32_t dearest = 0;
  for (int i = 0; i < 2000; ++i) {
    int16_t coefs[64];
    for (auto& c : coefs) c = int16_t(i % 3 == 0 ? (rng() & 1 ? 32767 : -32767) : int16_t(rng() % 65535 - 32767));
    dearest = std::max(dearest, Kivo1DctCost(coefs));
  }
  EXPECT_LE(dearest + 4, 2048u);

  // Noise coded raw: 88 bytes for an 8x8 plane, more than 11/10 of its area; the bound holds it, a
  // buffer one word short fails without writing past its end.
  std::vector<uint8_t> source(64), reference(64);
  for (auto& v : source) v = uint8_t(rng());
  std::vector<Kivo1EncBlockRecord> records(1);
  records[0].chosenKind = kKivo1EncRaw;
  std::vector<uint8_t> scratch(Kivo1EncPlaneScratchBytes(8, 8)), recon(64);
  std::vector<uint8_t> stream(Kivo1EncPlaneBound(8, 8) + 16, 0xEE);
  const uint32_t bytes = Kivo1EncPlane(recon.data(), stream.data(), stream.size() - 16, scratch.data(), scratch.size(),
                                       records.data(), source.data(), nullptr, 8, 8, nullptr, 0);
  EXPECT_GT(bytes, 70u);
  std::fill(stream.begin(), stream.end(), 0xEE);
  EXPECT_EQ(Kivo1EncPlane(recon.data(), stream.data(), bytes - 4, scratch.data(), scratch.size(), records.data(),
                          source.data(), nullptr, 8, 8, nullptr, 0),
            0u);
  for (size_t i = bytes - 4; i < stream.size(); ++i) ASSERT_EQ(stream[i], 0xEE) << i;
  EXPECT_EQ(Kivo1EncPlane(recon.data(), stream.data(), stream.size(), scratch.data(), scratch.size() - 1,
                          records.data(), source.data(), nullptr, 8, 8, nullptr, 0),
            0u)
      << "scratch too small";
}

}  // namespace
