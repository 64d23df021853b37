/*
 * Checks the header limits and the small derived values of the format on headers built in memory.
 * Both tests start from GoodHeader and alter just the fields under test, so a wrong result points
 * at that change.
 */
#include "korvane/korva_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// Zero-initialising leaves frameRate at 0, whose frame time of 0 is within the limit, and flags at
// 0, so the table has no ring entry. The result must pass KorvaCheckHeader, or the Ok cases below
// fail.
KorvaFileHeader GoodHeader() {
  KorvaFileHeader h{};
  std::memcpy(h.magic, "KRV4", 4);
  h.width = 64;
  h.height = 48;
  h.frameCount = 10;
  h.treeDataSize = 512;
  for (auto& s : h.treeSize) s = 12;
  return h;
}

TEST(KorvaHeaderCheck, AcceptsTheLimitsAndRefusesPastThem) {
  struct Case {
    const char* name;
    std::function<void(KorvaFileHeader&)> change;
    KorvaHeaderCheck expected;
  };
  // Upper limits come in pairs, the last accepted value and the first refused one, such as 0x8000
  // and 0x8001 for a side. Trees 0 and 3 are tried to reach both ends of the loop over treeSize.
  const Case cases[] = {
      {"KRV4", [](KorvaFileHeader&) {}, KorvaHeaderCheck::Ok},
      {"KRV2", [](KorvaFileHeader& h) { std::memcpy(h.magic, "KRV2", 4); }, KorvaHeaderCheck::Ok},
      {"KRV3", [](KorvaFileHeader& h) { std::memcpy(h.magic, "KRV3", 4); }, KorvaHeaderCheck::BadMagic},
      {"krv4", [](KorvaFileHeader& h) { std::memcpy(h.magic, "krv4", 4); }, KorvaHeaderCheck::BadMagic},
      {"width 0x8000", [](KorvaFileHeader& h) { h.width = 0x8000; }, KorvaHeaderCheck::Ok},
      {"height 0x8000", [](KorvaFileHeader& h) { h.height = 0x8000; }, KorvaHeaderCheck::Ok},
      {"width 0x8001", [](KorvaFileHeader& h) { h.width = 0x8001; }, KorvaHeaderCheck::BadSize},
      {"height 0x8001", [](KorvaFileHeader& h) { h.height = 0x8001; }, KorvaHeaderCheck::BadSize},
      {"width 0", [](KorvaFileHeader& h) { h.width = 0; }, KorvaHeaderCheck::BadSize},
      {"height 0", [](KorvaFileHeader& h) { h.height = 0; }, KorvaHeaderCheck::BadSize},
      {"1 x 1", [](KorvaFileHeader& h) { h.width = h.height = 1; }, KorvaHeaderCheck::Ok},
      {"frames 0", [](KorvaFileHeader& h) { h.frameCount = 0; }, KorvaHeaderCheck::BadFrameCount},
      {"frames 0x1000000", [](KorvaFileHeader& h) { h.frameCount = 0x1000000; }, KorvaHeaderCheck::Ok},
      {"frames 0x1000001", [](KorvaFileHeader& h) { h.frameCount = 0x1000001; }, KorvaHeaderCheck::BadFrameCount},
      {"tree data 0x1000000", [](KorvaFileHeader& h) { h.treeDataSize = 0x1000000; }, KorvaHeaderCheck::Ok},
      {"tree data 0x1000001", [](KorvaFileHeader& h) { h.treeDataSize = 0x1000001; }, KorvaHeaderCheck::BadTreeSize},
      {"tree 0 0x1000000", [](KorvaFileHeader& h) { h.treeSize[0] = 0x1000000; }, KorvaHeaderCheck::Ok},
      {"tree 0 0x1000001", [](KorvaFileHeader& h) { h.treeSize[0] = 0x1000001; }, KorvaHeaderCheck::BadTreeSize},
      {"tree 3 0xFFFFFFFF", [](KorvaFileHeader& h) { h.treeSize[3] = 0xFFFFFFFF; }, KorvaHeaderCheck::BadTreeSize},
  };
  for (const Case& c : cases) {
    // A fresh header per case keeps one change from leaking into the next.
    KorvaFileHeader h = GoodHeader();
    c.change(h);
    EXPECT_EQ(KorvaCheckHeader(h), c.expected) << c.name;
  }
}

TEST(KorvaFormat, RunLengthsAndTableEntries) {
  // Index 58 ends the linear part with 59 blocks; 59 starts the doubling at 128 << 0, and 63
  // reaches 128 << 4 = 2048.
  const uint32_t lengths[][2] = {{0, 1}, {58, 59}, {59, 128}, {60, 256}, {61, 512}, {62, 1024}, {63, 2048}};
  for (const auto& [index, length] : lengths) EXPECT_EQ(KorvaRunLength(index), length) << index;
  KorvaFileHeader h = GoodHeader();
  EXPECT_EQ(KorvaTableEntries(h), 10u);
  // The second flag shows that the ring bit alone adds an entry: 10 frames become 11, not 12.
  h.flags = KORVA_FLAG_RING_FRAME | KORVA_FLAG_DOUBLED;
  EXPECT_EQ(KorvaTableEntries(h), 11u);
  EXPECT_TRUE(KorvaIsVersion4(h));
  std::memcpy(h.magic, "KRV2", 4);
  EXPECT_FALSE(KorvaIsVersion4(h));
}

}  // namespace
