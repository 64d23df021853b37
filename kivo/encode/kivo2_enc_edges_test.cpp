#include "kivo/encode/kivo2_enc_edges.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kivo/decode/kivo2_decoder_state.h"
#include "kivo/encode/kivo2_frame_fields.h"
#include "kivo/encode/testing/kivo2_test_streams.h"

namespace {

// Source, decoded and encoded luma of W x H, all 100 until a test changes them.
struct EdgeFrame {
  uint32_t width, height;
  std::vector<uint8_t> source, decoded, encoded, alpha;

  EdgeFrame(uint32_t w, uint32_t h)
      : width(w), height(h), source(w * h, 100), decoded(w * h, 100), encoded(w * h, 100) {}
  Kivo2EncEdgePlanes Planes() const {
    return {source.data(), decoded.data(), encoded.data(), alpha.empty() ? nullptr : alpha.data(), width, width,
            height};
  }
  void Row(std::vector<uint8_t>& plane, uint32_t y, uint8_t value) {
    std::fill_n(plane.begin() + y * width, width, value);
  }
  void Column(std::vector<uint8_t>& plane, uint32_t x, uint8_t value) {
    for (uint32_t y = 0; y < height; ++y) plane[y * width + x] = value;
  }
};

TEST(Kivo2EncEdges, MeasureSumsRunsOfEightAlongTheFourNearestLines) {
  struct Case {
    const char* name;
    int decodedDelta, encodedDelta;  // added on one line next to edge 1
    int32_t horizontal, vertical;    // measures of edge 1
  };
  // t = |S - D| - |S - E| per pixel; a run of 8 pixels sums 8 t. Horizontal edges keep the sign,
  // vertical ones sum |t|; a measure is at least 0.
  const Case cases[] = {
      {"decoderWorse", 3, 0, 24, 24},
      {"encoderWorse", 0, 3, 0, 24},
      {"bothEqual", 5, -5, 0, 0},
      {"large", 9, 0, 72, 72},
  };
  for (const Case& c : cases) {
    // Row 14 and column 17 are the first and the last line of edge 1.
    EdgeFrame rows(64, 32), columns(64, 32);
    rows.Row(rows.decoded, 14, static_cast<uint8_t>(100 + c.decodedDelta));
    rows.Row(rows.encoded, 14, static_cast<uint8_t>(100 + c.encodedDelta));
    columns.Column(columns.decoded, 17, static_cast<uint8_t>(100 + c.decodedDelta));
    columns.Column(columns.encoded, 17, static_cast<uint8_t>(100 + c.encodedDelta));
    EXPECT_EQ(Kivo2EncEdgeMeasure(rows.Planes(), true, 1), c.horizontal) << c.name;
    EXPECT_EQ(Kivo2EncEdgeMeasure(columns.Planes(), false, 1), c.vertical) << c.name;
    // The lines of edges 0 and 2 lie elsewhere.
    for (uint32_t edge : {0u, 2u}) {
      EXPECT_EQ(Kivo2EncEdgeMeasure(rows.Planes(), true, edge), 0) << c.name;
      EXPECT_EQ(Kivo2EncEdgeMeasure(columns.Planes(), false, edge), 0) << c.name;
    }
  }
}

TEST(Kivo2EncEdges, AlphaWeightsScaleEachDifference) {
  EdgeFrame f(32, 32);
  f.Row(f.decoded, 7, 110);  // t = 10 along row 7
  f.alpha.assign(32 * 32, 255);
  EXPECT_EQ(Kivo2EncEdgeMeasure(f.Planes(), true, 0), 80);  // 10 x (255 + 1) / 256 = 10
  std::fill(f.alpha.begin(), f.alpha.end(), 128);
  EXPECT_EQ(Kivo2EncEdgeMeasure(f.Planes(), true, 0), 40);  // 10 x 129 / 256 = 5
  std::fill(f.alpha.begin(), f.alpha.end(), 0);
  EXPECT_EQ(Kivo2EncEdgeMeasure(f.Planes(), true, 0), 0);
}

TEST(Kivo2EncEdges, FlagsAndDirectionResults) {
  // 64 x 32: 3 horizontal edges, 7 vertical ones. Everything equal gives measure 0: every edge flagged.
  constexpr uint32_t H = kKivo2FrameHorizontalOff, V = kKivo2FrameVerticalOff;
  EdgeFrame f(64, 32);
  uint32_t rows[1], columns[1];
  Kivo2EncEdgeResults r = Kivo2EncEdgeFlags(rows, columns, f.Planes(), 0);
  EXPECT_EQ(r.horizontal, H);
  EXPECT_EQ(r.vertical, V);
  EXPECT_EQ(rows[0], 7u);
  EXPECT_EQ(columns[0], 0x7Fu);
  // A measure of 16 .. 64 clears the flag: edge 0 (t = 3 on row 7) and edge 2 (t = 8 on row 22).
  f.Row(f.decoded, 7, 103);
  f.Row(f.decoded, 22, 108);
  columns[0] = 0xDEAD;
  r = Kivo2EncEdgeFlags(rows, columns, f.Planes(), V);
  EXPECT_EQ(r.horizontal, 1u);
  EXPECT_EQ(rows[0], 2u);
  // A direction left out gives 0 and keeps its bitmap.
  EXPECT_EQ(r.vertical, 0u);
  EXPECT_EQ(columns[0], 0xDEADu);
  // No edge flagged: 0.
  f.Row(f.decoded, 14, 104);
  EXPECT_EQ(Kivo2EncEdgeFlags(rows, columns, f.Planes(), V).horizontal, 0u);
  EXPECT_EQ(rows[0], 0u);
  // Vertical: 6 of 7 flagged, 6 x 35 / 32 = 6 < 7 gives 1; 7 of 7 gives the off bit.
  f.Column(f.decoded, 7, 104);
  r = Kivo2EncEdgeFlags(rows, columns, f.Planes(), H);
  EXPECT_EQ(r.vertical, 1u);
  EXPECT_EQ(columns[0], 0x7Eu);
  EXPECT_EQ(r.horizontal, 0u);
}

// A frame assembled without bitmaps and given them by insertion equals the frame assembled with them.
TEST(Kivo2EncEdges, InsertionEqualsAFrameWrittenWithItsBitmaps) {
  constexpr uint32_t H = kKivo2FrameHorizontalOff, V = kKivo2FrameVerticalOff;
  struct Case {
    uint32_t h, v;
    uint32_t wordBits;  // edge bits of the final frame word
  };
  const Case cases[] = {{1, 1, 0x10000}, {H, 1, 0x18000}, {0, 1, 0x10000}, {1, V, 0x14000}, {1, 0, 0x10000},
                        {H, V, 0xC000},  {H, 0, 0x8000},  {0, V, 0x4000},  {0, 0, 0}};
  std::mt19937 random(7);
  for (int slices : {1, 2, 3}) {
    for (const Case& c : cases) {
      Kivo2TestFrameShape shape;
      shape.width = 200;
      shape.height = 300;
      shape.sliceStartRows = Kivo2TestSliceStarts(10, slices);
      Kivo2EncFrameFields plain;
      Kivo2TestRandomFrame(shape, 11 + slices, &plain);
      plain.edgeBitmaps = plain.horizontalOff = plain.verticalOff = false;
      plain.horizontalEdges.clear();
      plain.verticalEdges.clear();
      Kivo2EncFrameOutput before;
      ASSERT_EQ(Kivo2EncAssembleFrame(plain, &before), "");

      const Kivo2EncFrameGrid g = Kivo2EncFrameGridOf(shape.width, shape.height);
      Kivo2EncFrameFields flagged = plain;
      flagged.edgeBitmaps = c.wordBits & 0x10000;
      flagged.horizontalOff = c.wordBits & H;
      flagged.verticalOff = c.wordBits & V;
      std::vector<uint32_t> hBitmap(8), vBitmap(8);
      if (flagged.edgeBitmaps && !flagged.horizontalOff)
        for (int i = 0; i < g.horizontalEdges; ++i) {
          flagged.horizontalEdges.push_back(c.h == 0 ? 0 : random() & 1);
          hBitmap[i / 32] |= uint32_t{flagged.horizontalEdges.back()} << (i % 32);
        }
      if (flagged.edgeBitmaps && !flagged.verticalOff)
        for (int i = 0; i < g.verticalEdges; ++i) {
          flagged.verticalEdges.push_back(c.v == 0 ? 0 : random() % 3 == 0);
          vBitmap[i / 32] |= uint32_t{flagged.verticalEdges.back()} << (i % 32);
        }
      Kivo2EncFrameOutput after;
      ASSERT_EQ(Kivo2EncAssembleFrame(flagged, &after), "");

      const size_t lastOfSlice0 = (slices > 1 ? size_t(shape.sliceStartRows[0]) : size_t(g.rows)) * g.columns - 1;
      const uint32_t header = 4 * uint32_t(std::max(slices, 2));
      const uint32_t slice0Bits = uint32_t(before.layout[lastOfSlice0].end) - 8 * header;
      std::vector<uint8_t> block = before.block;
      block.resize(block.size() + 32 + 64);
      const uint32_t size = Kivo2EncInsertEdgeFlags(block.data(), uint32_t(before.block.size()), slice0Bits,
                                                    uint32_t(slices), uint32_t(g.lumaWidth),
                                                    uint32_t(g.decodedHeight), hBitmap.data(), vBitmap.data(), c.h, c.v);
      block.resize(size);
      EXPECT_EQ(block, after.block) << "slices " << slices << " h " << c.h << " v " << c.v;
    }
  }
}

TEST(Kivo2EncEdges, FrameOfSixteenRowsWritesItsOneFlagRaw) {
  // 32 x 16: one horizontal edge (form bit 0 and the flag), three vertical ones.
  Kivo2EncFrameFields plain;
  Kivo2TestFrameShape shape;
  shape.width = 32;
  shape.height = 16;
  Kivo2TestRandomFrame(shape, 5, &plain);
  plain.edgeBitmaps = plain.horizontalOff = plain.verticalOff = false;
  plain.horizontalEdges.clear();
  plain.verticalEdges.clear();
  Kivo2EncFrameOutput before;
  ASSERT_EQ(Kivo2EncAssembleFrame(plain, &before), "");
  std::vector<uint8_t> block = before.block;
  block.resize(block.size() + 64);
  const uint32_t hBitmap = 1, vBitmap = 0;
  const uint32_t slice0Bits = uint32_t(before.layout[0].end) - 64;
  const uint32_t size =
      Kivo2EncInsertEdgeFlags(block.data(), uint32_t(before.block.size()), slice0Bits, 1, 32, 16, &hBitmap, &vBitmap, 1, 0);
  EXPECT_EQ(size, (64 + 6 + slice0Bits + 31) / 32 * 4);
  // Frame word gains 0x10000; slice 0 begins with 0 1 (raw flag 1), then the vertical bitmap of three
  // zero flags: raw too (the run-length form would take 5 bits), 0 000.
  EXPECT_EQ(Kivo2ReadLe32(block.data()) & 0x1C000, 0x10000u);
  EXPECT_EQ(block[8] & 0x3F, 0x02);
}

}  // namespace
