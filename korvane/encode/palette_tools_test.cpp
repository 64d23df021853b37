/*
 * Checks the dither, the index mappings and the fixed colours against hand-worked pixels, a
 * brute-force search and small palettes with planted duplicates. The two conversions that take a
 * dispatcher run with one participant first, without the dispatcher, and that output is the
 * reference for runs with more. The participant count is a global read by the test dispatcher, so
 * it is set before each call. Fixed seeds keep the random frames and palettes the same from run to
 * run.
 */
#include "korvane/encode/palette_tools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "korvane/encode/palette_kernels.h"
#include "korvane/encode/testing/palette_test_support.h"

namespace {

// The output starts as zeros, so a pixel that was never written shows up as a difference from the
// source.
std::vector<uint8_t> Halftoned(PaletteTestFrame& f, uint32_t participants) {
  g_palette_test_participants = participants;
  std::vector<uint8_t> out(f.pixels.size(), 0);
  PaletteHalftone(out.data(), f.Pitch(), f.pixels.data(), f.Pitch(), f.width, f.height,
                  participants > 1 ? PaletteTestDispatcher : nullptr);
  return out;
}

TEST(PaletteHalftone, DithersOnlyModerateGradients) {
  struct Case {
    const char* name;
    uint32_t base, x, y, pixel;  // 0xRRGGBB; the threshold at (x, y) is M[x % 8][y % 8]
    uint32_t expected;           // the pixel afterwards
  };
  // The expected values follow the low four bits of each channel. 15 is above the threshold 14, so
  // 0x8F goes up to 0x90, while 14 is not and 0x8E drops to 0x80. Under threshold 0 a channel of
  // 0xF8 would reach 0x100 and is held at 0xFF. The flat, strong-edge and dark cases must come
  // back unchanged.
  const Case cases[] = {
      {"0x8F under threshold 14", 0x808080, 8, 3, 0x80808F, 0x808090},
      {"0xFF under threshold 0 is capped", 0xF8F8F8, 4, 4, 0xF8F8FF, 0xFFFFFF},
      {"flat area", 0x878787, 5, 5, 0x878787, 0x878787},
      {"strong edge", 0x808080, 5, 5, 0x8080A0, 0x8080A0},
      {"dark neighbourhood", 0x101010, 5, 5, 0x10101A, 0x10101A},
      {"low nibble at the threshold", 0x808080, 8, 3, 0x80808E, 0x808080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaletteTestFrame f(16, 12, c.base);
    // The other pixels keep the base colour, so this one pixel alone makes the gradient around it.
    f.Set(c.x, c.y, c.pixel);
    const std::vector<uint8_t> out = Halftoned(f, 1);
    const uint8_t* p = out.data() + (size_t(c.y) * f.width + c.x) * 4;
    EXPECT_EQ(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0], c.expected);
    // The dither may change the colour bytes only; the fourth byte has to arrive as it was in the
    // source.
    EXPECT_EQ(p[3], 0xA5);
  }
}

TEST(PaletteHalftone, EdgesStayAndWorkersAgree) {
  std::mt19937 rng(116);
  // Widths 1 and 2 have no inner pixel, and 3 has a single inner column.
  for (uint32_t width : {1u, 2u, 3u, 37u, 200u}) {
    PaletteTestFrame f(width, 23);
    for (uint8_t& b : f.pixels) b = uint8_t(0x80 + rng() % 6);  // ranges of 5 to 15: most pixels dither
    const std::vector<uint8_t> one = Halftoned(f, 1);
    for (uint32_t y = 0; y < f.height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        if (y == 0 || y + 1 == f.height || x == 0 || x + 1 == width) {
          ASSERT_EQ(std::memcmp(one.data() + (size_t(y) * width + x) * 4, f.At(x, y), 4), 0) << x << "," << y;
        }
    // Guards the checks above, which a plain copy of the frame would also pass.
    if (width > 2) {
      EXPECT_NE(one, f.pixels);
    }
    for (uint32_t participants : {2u, 8u}) EXPECT_EQ(Halftoned(f, participants), one);
  }
}

// A palette of random colours with a few repeated ones.
std::vector<uint8_t> RandomPalette(std::mt19937& rng) {
  std::vector<uint8_t> palette(768);
  for (uint8_t& b : palette) b = uint8_t(rng());
  // Entry 200 repeats entry 40. Both lie in the first two windows tested below, so the rule that
  // the first of equal entries wins is put to use.
  std::memcpy(&palette[3 * 200], &palette[3 * 40], 3);
  return palette;
}

// The reference search. The strict comparison keeps the lowest entry among equal distances, and 2
// - c turns the palette's R, G, B order into the pixel's B, G, R.
uint32_t Brute(const std::vector<uint8_t>& palette, uint32_t first, uint32_t count, const uint8_t* bgr) {
  uint32_t best = first, bestD = ~0u;
  for (uint32_t e = first; e < first + count; ++e) {
    uint32_t d = 0;
    for (uint32_t c = 0; c < 3; ++c) {
      const int32_t diff = int32_t(palette[3 * e + c] >> 2) - int32_t(bgr[2 - c] >> 2);
      d += uint32_t(diff * diff);
    }
    if (d < bestD) bestD = d, best = e;
  }
  return best;
}

TEST(PalettePalettize, NearestWindowEntryPerSixBitKey) {
  std::mt19937 rng(117);
  const std::vector<uint8_t> palette = RandomPalette(rng);
  PaletteTestFrame f(61, 19);
  for (uint8_t& b : f.pixels) b = uint8_t(rng());
  // Two pixels whose colours differ only below the top 6 bits.
  f.Set(0, 0, 0x406080);
  f.Set(1, 0, 0x436383);
  std::vector<uint16_t> cache(PaletteCacheEntries);
  // The whole palette, an inner window of entries 28 to 227, and a single entry, where each pixel
  // must become 100.
  for (auto [first, count] : {std::pair{0u, 256u}, std::pair{28u, 200u}, std::pair{100u, 1u}}) {
    std::vector<uint8_t> reference;
    for (uint32_t participants : {1u, 2u, 8u}) {
      SCOPED_TRACE(participants);
      g_palette_test_participants = participants;
      // Answers left from another window would be wrong here, and a cache already filled would
      // spare the later runs the search under test.
      PaletteCacheClear(cache.data());
      std::vector<uint8_t> out(size_t(f.width) * f.height);
      PalettePalettize(cache.data(), palette.data(), first, count, out.data(), int32_t(f.width), f.pixels.data(),
                       f.Pitch(), f.width, f.height, participants > 1 ? PaletteTestDispatcher : nullptr);
      // 0x40 and 0x43 both give 16 in 6 bits, 0x60 and 0x63 give 24, and 0x80 and 0x83 give 32, so
      // the two pixels share one cache key.
      EXPECT_EQ(out[0], out[1]);
      // The single-participant run comes first in the list, because the others are compared with
      // its result.
      if (participants == 1) {
        for (uint32_t y = 0; y < f.height; ++y)
          for (uint32_t x = 0; x < f.width; ++x)
            ASSERT_EQ(out[size_t(y) * f.width + x], Brute(palette, first, count, f.At(x, y))) << x << "," << y;
        reference = out;
      }
      EXPECT_EQ(out, reference);
    }
  }
}

TEST(PaletteMapExact, ColoursMapThroughTheirFirstEntry) {
  std::vector<uint8_t> palette(768, 0), map(256);
  // Entry i is (i, 7, 0) and maps to 255 - i, so an output byte tells which entry was found.
  for (uint32_t i = 0; i < 256; ++i) palette[3 * i] = uint8_t(i), palette[3 * i + 1] = 7, map[i] = uint8_t(255 - i);
  palette[3 * 9] = 5;  // entries 5 and 9 share a colour: 5 is the first
  PaletteTestFrame f(4, 2);
  // The repeated 0x050700 also covers the shortcut for runs of one colour. The last pixel is a
  // true match of entry 0 and gives 255, the same as the colours found nowhere.
  const uint32_t colours[] = {0x050700, 0x050700, 0x090700, 0x123456, 0x010700, 0x050700, 0x123456, 0x000700};
  for (uint32_t k = 0; k < 8; ++k) f.Set(k % 4, k / 4, colours[k]);
  std::vector<uint8_t> out(8);
  PaletteMapExact(map.data(), palette.data(), out.data(), 4, f.pixels.data(), f.Pitch(), 4, 2);
  // 0x090700 (entry 9's colour before) and 0x123456 are in no entry and map through entry 0.
  EXPECT_EQ(out, (std::vector<uint8_t>{250, 250, 255, 255, 254, 250, 255, 255}));
}

TEST(PaletteNearestMap, EqualColoursMapToTheNearestIndex) {
  std::vector<uint8_t> palette(768), source(768);
  // Entry i is the grey (i, i, i) in both palettes.
  for (uint32_t i = 0; i < 768; ++i) palette[i] = source[i] = uint8_t(i / 3);
  // Window 28..227: the colour of entry 30 stands at 30 and 120; source entries 30, 100 and 125 have it.
  std::memcpy(&palette[3 * 120], &palette[3 * 30], 3);
  std::memcpy(&source[3 * 100], &palette[3 * 30], 3);
  std::memcpy(&source[3 * 125], &palette[3 * 30], 3);
  std::vector<uint8_t> map(256);
  PaletteNearestMap(map.data(), palette.data(), source.data(), 28, 200);
  EXPECT_EQ(map[30], 30);
  // Entries 30 and 120 both match exactly, so the index distance decides: 20 against 70. For
  // source entry 125 it is 5 against 95.
  EXPECT_EQ(map[100], 120);
  EXPECT_EQ(map[125], 120);
  EXPECT_EQ(map[50], 50);   // in the window: itself
  // No window entry has the grey 10, and 28 is the closest one left.
  EXPECT_EQ(map[10], 28);   // below the window: the nearest colour at its start
  EXPECT_EQ(map[250], 227);
}

TEST(PaletteSetWindowsColours, FillsBothEnds) {
  // The filler 0x11 is in none of the checked fixed colours, so entries 10 and 245 show that the
  // writing stops at the right places.
  std::vector<uint8_t> palette(768, 0x11);
  PaletteSetWindowsColours(palette.data());
  EXPECT_EQ(palette[3 * 1], 0x80);
  EXPECT_EQ(palette[3 * 9 + 2], 0xF0);
  EXPECT_EQ(palette[3 * 246 + 1], 0xFB);
  EXPECT_EQ(palette[3 * 255], 0xFF);
  EXPECT_EQ(palette[3 * 10], 0x11);
  EXPECT_EQ(palette[3 * 245], 0x11);
}

}  // namespace
