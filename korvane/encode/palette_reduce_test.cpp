/*
 * Exercises colour counting, box splitting and palette reduction on small inputs with known
 * answers. Histograms come either from test frames, added and then totalled, or from cells filled
 * by hand. The reduction tests call Reduce, which empties g_messages and passes Record as the
 * progress callback; Record keeps each text and asks for a stop when the number of texts equals
 * g_cancel_at. A test that sets g_cancel_at must put it back to -1, because the variable outlives
 * the test. The random inputs use fixed seeds, so a failure repeats.
 */
#include "korvane/encode/palette_reduce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "korvane/encode/palette_tools.h"
#include "korvane/encode/testing/palette_test_support.h"

namespace {

struct HistogramHolder {
  PaletteHistogram* h;
  explicit HistogramHolder(uint32_t workers) : h(PaletteHistogramCreate(workers)) {}
  ~HistogramHolder() { PaletteHistogramFree(h); }
};

uint32_t Rgb(const std::vector<uint8_t>& palette, uint32_t i) {
  return uint32_t(palette[3 * i]) << 16 | uint32_t(palette[3 * i + 1]) << 8 | palette[3 * i + 2];
}

// Counts one frame with the given number of workers. The participant count is a global of the test
// dispatcher, so it is set before the first dispatch. The cells are copied out because the
// histogram that owns them is freed on return.
std::vector<uint64_t> TotalOf(PaletteTestFrame& f, uint32_t workers) {
  HistogramHolder hist(workers);
  g_palette_test_participants = workers;
  PaletteHistogramAdd(hist.h, f.pixels.data(), f.width, f.height, f.Pitch(), PaletteTestDispatcher);
  const uint64_t* total = PaletteHistogramTotal(hist.h, PaletteTestDispatcher);
  return std::vector<uint64_t>(total, total + PaletteHistogramCells);
}

TEST(PaletteHistogram, TotalsHoldTheFramesSinceTheLastTotal) {
  std::mt19937 rng(115);
  PaletteTestFrame f(77, 45);
  // Bytes below 64 leave 16 values per 6-bit channel, so the pixels fall on at most 4096 different
  // keys.
  for (uint8_t& b : f.pixels) b = uint8_t(rng() % 64);
  const std::vector<uint64_t> one = TotalOf(f, 1);
  uint64_t sum = 0;
  for (uint64_t c : one) sum += c;
  EXPECT_EQ(sum, 77u * 45u);
  EXPECT_EQ(TotalOf(f, 2), one);
  EXPECT_EQ(TotalOf(f, 8), one);

  HistogramHolder hist(3);
  g_palette_test_participants = 3;
  PaletteHistogramAdd(hist.h, f.pixels.data(), f.width, f.height, f.Pitch(), PaletteTestDispatcher);
  PaletteHistogramAdd(hist.h, f.pixels.data(), f.width, f.height, f.Pitch(), PaletteTestDispatcher);
  // Pixels are stored B, G, R, so the key takes bytes 2, 1 and 0. Two adds without a total between
  // them must count this pixel's colour twice.
  EXPECT_EQ(PaletteHistogramTotal(hist.h, PaletteTestDispatcher)[PaletteKey(f.At(0, 0)[2], f.At(0, 0)[1], f.At(0, 0)[0])],
            2 * one[PaletteKey(f.At(0, 0)[2], f.At(0, 0)[1], f.At(0, 0)[0])]);
  PaletteTestFrame red(5, 5, 0xFF0000);
  // The total above closed the earlier period, so only these 25 red pixels may show in the next
  // one. The null dispatcher also covers the path without workers.
  PaletteHistogramAdd(hist.h, red.pixels.data(), 5, 5, red.Pitch(), nullptr);
  const uint64_t* total = PaletteHistogramTotal(hist.h, nullptr);
  uint64_t after = 0;
  for (uint32_t k = 0; k < PaletteHistogramCells; ++k) after += total[k];
  EXPECT_EQ(after, 25u);
  EXPECT_EQ(total[PaletteKey(0xFF, 0, 0)], 25u);
}

TEST(PaletteBestSplit, IsTheBestThresholdSplit) {
  std::mt19937 rng(1150);
  std::vector<uint64_t> total(PaletteHistogramCells, 0);
  std::vector<uint32_t> keys;
  for (int k = 0; k < 300; ++k) {
    const uint32_t key = rng() % PaletteHistogramCells;
    // A repeated key is skipped, so the list stays free of duplicates and may end up shorter than
    // 300.
    if (total[key]) continue;
    total[key] = 1 + rng() % 1000;
    keys.push_back(key);
  }
  // The split works on a copy, whose first lowerSize keys are then read as the lower part. The
  // drawn order stays in keys for the search below.
  std::vector<uint32_t> split = keys;
  const PaletteSplit best = PaletteBestSplit(split.data(), uint32_t(split.size()), total.data());
  // Its parts as the split error sees them.
  std::vector<char> upper(split.size());
  // One char per key is used because std::vector<bool> packs its values into bits and offers no
  // array to pass on.
  for (size_t k = 0; k < split.size(); ++k) upper[k] = k >= best.lowerSize;
  PaletteSplit direct{};
  PaletteSplitError(split.data(), uint32_t(split.size()), reinterpret_cast<const bool*>(upper.data()), total.data(),
                    &direct);
  EXPECT_EQ(direct.lowerSize, best.lowerSize);
  EXPECT_EQ(direct.mean[0], best.mean[0]);
  EXPECT_EQ(direct.mean[1], best.mean[1]);
  EXPECT_EQ(direct.error[0], best.error[0]);
  EXPECT_EQ(direct.error[1], best.error[1]);
  // No threshold split does better.
  for (uint32_t i = 0; i < 512; ++i) {
    // The low six bits of i give the threshold, and bits 6 to 8 each release one channel by
    // raising its limit to 63, which no 6-bit value exceeds. For i = 84 the threshold is 20 and
    // red is released, so a key is upper when its green or blue is above 20.
    const uint32_t t = i % 64;
    const uint32_t limit[3] = {i & 64 ? 63 : t, i & 128 ? 63 : t, i & 256 ? 63 : t};
    std::vector<char> up(keys.size());
    uint32_t ups = 0;
    for (size_t k = 0; k < keys.size(); ++k) {
      up[k] = (keys[k] >> 12 & 63) > limit[0] || (keys[k] >> 6 & 63) > limit[1] || (keys[k] & 63) > limit[2];
      ups += up[k];
    }
    // With all keys on one side there is no split to compare.
    if (ups == 0 || ups == keys.size()) continue;
    PaletteSplit s{};
    PaletteSplitError(keys.data(), uint32_t(keys.size()), reinterpret_cast<const bool*>(up.data()), total.data(), &s);
    ASSERT_GE(s.error[0] + s.error[1], best.error[0] + best.error[1]) << i;
  }
}

// A palette whose window keeps recognisable old colours.
std::vector<uint8_t> OldPalette() {
  std::vector<uint8_t> palette(768);
  // Entry i is (i, 1, 2), so no two entries are equal and an overwritten one can be told by its
  // index.
  for (uint32_t i = 0; i < 256; ++i) palette[3 * i] = uint8_t(i), palette[3 * i + 1] = 1, palette[3 * i + 2] = 2;
  return palette;
}

std::vector<std::string> g_messages;
// The number of messages at which Record asks to stop; -1 matches no count.
int32_t g_cancel_at = -1;
int32_t Record(const char* text, int32_t) {
  g_messages.push_back(text);
  return int32_t(g_messages.size()) == g_cancel_at;
}

// The palette is changed in place, while the histogram is taken by value so that a test can use
// the same one again. Emptying the messages restarts the count that g_cancel_at is compared with.
uint32_t Reduce(std::vector<uint8_t>& palette, std::vector<uint64_t> total, uint32_t first, uint32_t count,
                uint32_t low, uint32_t high, const uint32_t* usage) {
  g_messages.clear();
  return PaletteReduce(palette.data(), total.data(), first, count, low, high, usage, Record);
}

// Two colours make a box of two, whose split widens them by bit replication.
TEST(PaletteReduce, FewColoursLeaveTheRestOfTheWindow) {
  std::vector<uint64_t> total(PaletteHistogramCells, 0);
  total[PaletteKey(252, 0, 0)] = 50;   // 6-bit 63 widens to 255
  total[PaletteKey(128, 128, 128)] = 10;  // 32 widens to 130
  std::vector<uint8_t> palette = OldPalette();
  const std::vector<uint8_t> old = palette;
  uint32_t usage[256] = {};
  EXPECT_EQ(Reduce(palette, total, 10, 236, 0, 0, usage), 2u);
  std::vector<uint32_t> made;
  uint32_t changed = 0;
  for (uint32_t i = 0; i < 256; ++i)
    if (Rgb(palette, i) != Rgb(old, i)) {
      ++changed;
      made.push_back(Rgb(palette, i));
      EXPECT_GE(i, 10u);
    }
  EXPECT_EQ(changed, 2u);
  // The test does not prescribe which slot gets which colour, so the new colours are compared in
  // sorted order.
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<uint32_t>{0x828282, 0xFF0000}));
  ASSERT_FALSE(g_messages.empty());
  EXPECT_EQ(g_messages.front(), "Reducing the number of colors (1%)...");
  EXPECT_EQ(g_messages.back(), "Minimizing palette changes...");
}

TEST(PaletteReduce, ReservedColoursAndReservedWindows) {
  std::vector<uint8_t> palette = OldPalette();
  PaletteSetWindowsColours(palette.data());
  std::vector<uint64_t> total(PaletteHistogramCells, 0);
  total[PaletteKey(0xFF, 0xFF, 0xFF)] = 100;  // both fixed colours, reserved at 246-255 and 0-9
  total[PaletteKey(0x80, 0, 0)] = 100;
  const std::vector<uint8_t> before = palette;
  uint32_t usage[256] = {};
  // The whole palette is the window, with ten entries reserved at each end. Both counted colours
  // already stand there, in entries 255 and 1, so no new colour is due.
  EXPECT_EQ(Reduce(palette, total, 0, 256, 10, 10, usage), 0u);
  EXPECT_EQ(palette, before);
  // A window of reserved entries only (5 colours at 0, ten reserved): nothing is made or written.
  total[PaletteKey(0x12, 0x34, 0x56)] = 100;
  EXPECT_EQ(Reduce(palette, total, 0, 5, 10, 0, usage), 0u);
  EXPECT_EQ(palette, before);
}

TEST(PaletteReduce, CancelPlacesTheBoxesMadeSoFar) {
  std::mt19937 rng(1151);
  std::vector<uint64_t> total(PaletteHistogramCells, 0);
  // A repeated key replaces its earlier count. The colours still far outnumber 256, so the full
  // run below can fill the window.
  for (int k = 0; k < 2000; ++k) total[rng() % PaletteHistogramCells] = 1 + rng() % 100;
  std::vector<uint8_t> palette = OldPalette();
  uint32_t usage[256] = {};
  g_cancel_at = 4;  // the fourth progress line: three splits made
  // Three splits of the single starting box leave four boxes, and these are still placed after the
  // stop.
  EXPECT_EQ(Reduce(palette, total, 0, 256, 0, 0, usage), 4u);
  // Without this reset the next run would stop at its fourth message too.
  g_cancel_at = -1;
  EXPECT_EQ(Reduce(palette, total, 0, 256, 0, 0, usage), 256u);
}

TEST(PaletteMinimiseChanges, UsedSlotsChangeLeast) {
  std::vector<uint8_t> palette = OldPalette();
  uint32_t usage[256] = {};
  usage[4] = 1000;  // slot 4's colour (4, 1, 2) is used
  usage[6] = 10;
  const uint32_t colours[2] = {0x040102, 0xFF0000};
  PaletteMinimiseChanges(palette.data(), 0, colours, 8, 2, usage);
  // The colour equal to slot 4's goes there; the other takes a slot without usage, so slot 6 stays.
  EXPECT_EQ(Rgb(palette, 4), 0x040102u);
  EXPECT_EQ(Rgb(palette, 6), 0x060102u);
  uint32_t moved = 0;
  // Exactly one of the eight slots may take the red; which of the unused ones it is stays open.
  for (uint32_t j = 0; j < 8; ++j) moved += Rgb(palette, j) == 0xFF0000;
  EXPECT_EQ(moved, 1u);
}

}  // namespace
