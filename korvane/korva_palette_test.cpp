/*
 * Tests the palette chunk decoder against a previous palette whose entries all differ, so that a
 * kept or copied entry can be traced to its source. One test runs a table of whole chunks, one
 * checks the widening of 6-bit values, and one checks that refused chunks give 0 and leave the
 * palette alone.
 */
#include "korvane/korva_palette.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using Palette = std::array<uint8_t, KorvaPaletteBytes>;

// Entry i of the previous palette: (i, 255 - i, i ^ 0x55).
Palette Previous() {
  Palette p;
  for (uint32_t i = 0; i < 256; ++i) {
    p[3 * i] = uint8_t(i);
    p[3 * i + 1] = uint8_t(255 - i);
    p[3 * i + 2] = uint8_t(i ^ 0x55);
  }
  return p;
}

void ExpectEntry(const Palette& p, uint32_t i, const Palette& from, uint32_t j, const char* name) {
  EXPECT_EQ(p[3 * i], from[3 * j]) << name << " entry " << i;
  EXPECT_EQ(p[3 * i + 1], from[3 * j + 1]) << name << " entry " << i;
  EXPECT_EQ(p[3 * i + 2], from[3 * j + 2]) << name << " entry " << i;
}

TEST(KorvaPalette, CommandsAgainstThePreviousPalette) {
  const Palette previous = Previous();
  // Where each entry must come from: previous entry n, or -1 for the colour (r, g, b) given.
  struct Case {
    const char* name;
    // The whole chunk with its padding: four times the first byte is the vector's size, which the
    // decoder must return.
    std::vector<uint8_t> chunk;
    std::vector<std::pair<uint32_t, int32_t>> fromPrevious;  // entry, previous entry
    std::vector<std::pair<uint32_t, std::array<uint8_t, 3>>> colours;
  };
  // In the case cut at entry 256, 0xFF keeps 128 entries and 0xF7 keeps 120, so 0x7F starts at
  // entry 248 and its 64 entries shrink to 8; entry 255 gets previous 7.
  const Case cases[] = {
      {"length 1 and 00 00 00", {1, 0, 0, 0}, {{1, 1}, {255, 255}}, {{0, {0, 0, 0}}}},
      {"FF FF keeps everything", {1, 0xFF, 0xFF, 0}, {{0, 0}, {127, 127}, {128, 128}, {255, 255}}, {}},
      // A colour, then 0x7F 0x00 at entry 1 copies previous 0..63, not the new entry 0.
      {"7F 00 copies previous 0 to 63", {2, 1, 2, 3, 0x7F, 0x00, 0, 0}, {{1, 0}, {64, 63}, {65, 65}},
       {{0, {4, 8, 12}}}},
      {"7F F0 copies only 240 to 255", {2, 0x7F, 0xF0, 0x3F, 0x20, 0x01, 0, 0}, {{0, 240}, {15, 255}, {17, 17}},
       {{16, {255, 130, 4}}}},
      {"missing s byte counts as 0", {1, 0x82, 0x80, 0x41}, {{0, 0}, {3, 3}, {4, 0}, {5, 1}, {6, 6}}, {}},
      {"colour cut short", {1, 0x80, 5, 6}, {{0, 0}, {1, 1}}, {}},
      {"keep stops at 256", {2, 0xFF, 0xFF, 0xFF, 1, 2, 3, 0}, {{0, 0}, {255, 255}}, {}},
      {"copy count cut at entry 256", {2, 0xFF, 0xF7, 0x7F, 0x00, 0x01, 2, 3}, {{247, 247}, {248, 0}, {255, 7}}, {}},
      {"copy source cut at 256", {2, 0x7F, 0xFA, 1, 2, 3, 0, 0}, {{0, 250}, {5, 255}, {7, 7}},
       {{6, {4, 8, 12}}}},
  };
  for (const Case& c : cases) {
    Palette p = previous;
    // A wrong length ends the test here, so the cases after it do not run.
    ASSERT_EQ(KorvaApplyPaletteChunk(p.data(), c.chunk.data(), c.chunk.size()), c.chunk.size()) << c.name;
    for (const auto& [entry, from] : c.fromPrevious) ExpectEntry(p, entry, previous, uint32_t(from), c.name);
    for (const auto& [entry, rgb] : c.colours)
      for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(p[3 * entry + k], rgb[k]) << c.name << " entry " << entry;
  }
}

TEST(KorvaPalette, SixBitValuesWiden) {
  // 32 shifted left by 2 is 128, and its top bits add 2, which makes 130. 0xFF shows that bits
  // above the sixth are ignored.
  const std::pair<uint32_t, uint8_t> values[] = {{0, 0}, {1, 4}, {32, 130}, {63, 255}, {0xFF, 255}};
  for (const auto& [v, widened] : values) EXPECT_EQ(KorvaWiden6(v), widened) << v;
}

TEST(KorvaPalette, ChunksThatDoNotFitChangeNothing) {
  const Palette previous = Previous();
  // The size is passed apart from the bytes; with 0 the decoder must return before it reads the
  // length byte.
  const std::vector<std::pair<std::vector<uint8_t>, size_t>> chunks = {
      {{0, 0, 0, 0}, 4},     // a length byte of 0
      {{2, 0, 0, 0}, 4},     // longer than the frame chunk
      {{}, 0},               // nothing left of the frame chunk
  };
  for (const auto& [chunk, available] : chunks) {
    Palette p = previous;
    EXPECT_EQ(KorvaApplyPaletteChunk(p.data(), chunk.data(), available), 0u);
    EXPECT_EQ(p, previous);
  }
}

}  // namespace
