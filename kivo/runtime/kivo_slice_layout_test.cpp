/*
 * Checks the magic predicates, the slice layout, the claiming of slices, the coordinate clamp and
 * the limit reader against worked values. The predicate, layout and clamp tests walk tables of
 * cases. The claim test also runs four threads on one layout, and the limit test builds its input
 * with limitTail and reuses one table, so each call starts from what the one before it left there.
 */
#include "kivo/runtime/kivo_slice_layout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kivo/runtime/kivo_revision.h"

namespace {

TEST(KivoRevision, PredicatesOfEveryMagic) {
  struct Case {
    const char magic[5];
    int known, firstGen, kvok, kvofg, kvofgh, vk2gToN, vk2hToN, vk2iToN, secondGen;
  };
  // Unknown letters next to known ones are listed too, such as KVOj between KVOi and KVOk or VK2l
  // between VK2k and VK2m, so a predicate written as a plain letter range would fail here.
  const Case cases[] = {
      {"KVOf", 1, 1, 0, 1, 1, 0, 0, 0, 0}, {"KVOg", 1, 1, 0, 1, 1, 0, 0, 0, 0}, {"KVOh", 1, 1, 0, 0, 1, 0, 0, 0, 0},
      {"KVOi", 1, 1, 0, 0, 0, 0, 0, 0, 0}, {"KVOj", 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"KVOk", 1, 1, 1, 0, 0, 0, 0, 0, 0},
      {"KVOe", 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"KVOl", 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"VK2e", 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"VK2f", 1, 0, 0, 0, 0, 0, 0, 0, 1}, {"VK2g", 1, 0, 0, 0, 0, 1, 0, 0, 1}, {"VK2h", 1, 0, 0, 0, 0, 1, 1, 0, 1},
      {"VK2i", 1, 0, 0, 0, 0, 1, 1, 1, 1}, {"VK2j", 1, 0, 0, 0, 0, 1, 1, 1, 1}, {"VK2k", 1, 0, 0, 0, 0, 1, 1, 1, 1},
      {"VK2l", 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"VK2m", 1, 0, 0, 0, 0, 1, 1, 1, 1}, {"VK2n", 1, 0, 0, 0, 0, 1, 1, 1, 1},
      {"VK2o", 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"vk2n", 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"KVO\0", 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magic);
    uint32_t m = KivoMagic(c.magic);
    // The comparison is with exactly 1 or 0, so a predicate that returned some other nonzero value
    // would fail.
    EXPECT_EQ(KivoMagicIsKnown(m), c.known);
    EXPECT_EQ(KivoMagicIsFirstGen(m), c.firstGen);
    EXPECT_EQ(KivoMagicIsKVOk(m), c.kvok);
    EXPECT_EQ(KivoMagicIsKVOfg(m), c.kvofg);
    EXPECT_EQ(KivoMagicIsKVOfgh(m), c.kvofgh);
    EXPECT_EQ(KivoMagicIsVK2gToN(m), c.vk2gToN);
    EXPECT_EQ(KivoMagicIsVK2hToN(m), c.vk2hToN);
    EXPECT_EQ(KivoMagicIsVK2iToN(m), c.vk2iToN);
    EXPECT_EQ(KivoMagicIsSecondGen(m), c.secondGen);
  }
  // The word is the file bytes read little-endian.
  const uint8_t bytes[4] = {'V', 'K', '2', 'n'};
  EXPECT_EQ(KivoMagic("VK2n"), bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24);
}

TEST(KivoSliceLayout, SliceEndsByRevisionHeightAndSliceCode) {
  struct Case {
    const char magic[5];
    uint32_t flags, width, height, count, rowSize;
    std::vector<uint32_t> ends;
  };
  // The row size follows the width: 1280 gives 40 x 4 + 4 = 164, and 33 rounds up to two units, 2
  // x 4 + 4 = 12. Heights round up to 32 first, so 720 ends at 736; 480 rows are 15 bands, which
  // makes seven slices of 64 rows and a last one of 32.
  const Case cases[] = {
      {"VK2j", 1, 1280, 720, 3, 164, {256, 512, 736}},
      {"VK2j", 0, 1280, 720, 2, 164, {384, 736}},
      {"VK2n", 2, 1920, 1080, 4, 244, {288, 576, 832, 1088}},
      {"VK2h", 3, 640, 480, 8, 84, {64, 128, 192, 256, 320, 384, 448, 480}},
      // 96 rows and fewer: one slice whatever the code; 97 rows take the code.
      {"VK2k", 3, 640, 96, 1, 84, {96}},
      {"VK2k", 1, 640, 97, 3, 84, {64, 96, 128}},
      {"VK2g", 3, 640, 720, 2, 84, {352, 736}},
      {"VK2g", 0, 640, 96, 1, 84, {96}},
      // Revision f: the first slice about half, the second ending at the height itself.
      {"VK2f", 0, 33, 721, 2, 12, {352, 721}},
      {"VK2f", 0, 640, 50, 2, 84, {32, 50}},
      {"KVOk", 3, 640, 480, 2, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.magic << " " << c.height << " code " << (c.flags & 3));
    KivoSliceLayout layout;
    // A stale count, so that the check for 0 below shows that the layout call resets it.
    layout.claimCounter = 99;
    Kivo2SliceLayout(KivoMagic(c.magic), c.flags, c.width, c.height, &layout);
    EXPECT_EQ(layout.claimCounter, 0u);
    EXPECT_EQ(layout.sliceCount, c.count);
    EXPECT_EQ(layout.rowSizeWord, c.rowSize);
    // Only as many ends as the case lists are compared; the entries after them are not looked at.
    EXPECT_EQ(std::vector<uint32_t>(layout.sliceEnds, layout.sliceEnds + c.ends.size()), c.ends);
  }
}

TEST(KivoSliceLayout, ClaimWorkHandsOutEachSliceOnce) {
  KivoSliceLayout layout{};
  layout.sliceCount = 2;
  // A quarter of 2 slices rounds up to one whole slice, so two claims use up the layout and the
  // third gets 0.
  EXPECT_EQ(KivoClaimWork(&layout, 1, 4), 0u | 1u << 4);
  EXPECT_EQ(KivoClaimWork(&layout, 1, 4), 1u | 1u << 4);
  EXPECT_EQ(KivoClaimWork(&layout, 1, 4), 0u);

  // A claim larger than what is left gets the rest.
  layout.claimCounter = 0;
  layout.sliceCount = 8;
  // Three quarters of 8 is 6 slices from slice 0; the next claim asks for 6 again but only slices
  // 6 and 7 remain.
  EXPECT_EQ(KivoClaimWork(&layout, 3, 4), 0u | 6u << 4);
  EXPECT_EQ(KivoClaimWork(&layout, 3, 4), 6u | 2u << 4);
  EXPECT_EQ(KivoClaimWork(&layout, 3, 4), 0u);

  // Many threads asking at once: every slice exactly once.
  layout.claimCounter = 0;
  // The counts are atomic because a slice handed out twice would have two threads add to the same
  // entry.
  std::vector<std::atomic<int>> taken(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Slice 0 comes back as 16, not 0, so the loop ends only when nothing is left. The low 4
      // bits are the first slice and the rest is the number claimed.
      while (uint32_t claim = KivoClaimWork(&layout, 1, 8))
        for (uint32_t s = claim & 15; s < (claim & 15) + (claim >> 4); ++s) taken[s]++;
    });
  for (auto& t : threads) t.join();
  for (auto& n : taken) EXPECT_EQ(n.load(), 1);
}

TEST(KivoSliceLayout, ClampCoordKeepsEvenAndOddRanges) {
  // With limit 100 an even value stops at 68 and an odd one at 63, and the values on the bounds
  // themselves stay as they are. INT32_MIN is even and far below the range, so it must come out as
  // 0 and not as the upper bound.
  const struct {
    int32_t value, limit, expected;
  } cases[] = {{80, 100, 68}, {81, 100, 63}, {-2, 100, 0}, {3, 100, 5},   {68, 100, 68},
               {63, 100, 63}, {0, 100, 0},   {5, 100, 5}, {-3, 100, 5}, {INT32_MIN, 100, 0}};
  for (const auto& c : cases) EXPECT_EQ(Kivo2ClampCoord(c.value, c.limit), c.expected) << c.value;
}

// An extension tail as the compressor writes it: table word, u16 per plane and slice, padding, "ACMX".
std::vector<uint8_t> limitTail(uint32_t slices, uint32_t planes, const std::vector<uint16_t>& values) {
  std::vector<uint8_t> tail = {0, uint8_t(slices), uint8_t(planes), 5};
  // Low byte first, the order in which the reader puts the two bytes together.
  for (uint16_t v : values) tail.insert(tail.end(), {uint8_t(v), uint8_t(v >> 8)});
  while (tail.size() % 4) tail.push_back(0);
  tail.insert(tail.end(), {'A', 'C', 'M', 'X'});
  return tail;
}

TEST(KivoSliceLayout, ReadSliceLimitsFromExtensionTail) {
  KivoSliceLayout layout{};
  layout.sliceCount = 3;
  uint32_t table[KivoSliceLimitEntries];

  // Text in front, alpha present: planes Y, Cr, Cb, alpha; 0xFFFF means no limit.
  std::vector<uint8_t> ext = {'t', 'e', 'x', 't'};
  // The values run slice by slice, with the planes inside each slice: 1 to 4 are slice 0, and
  // 0xFFFF is the third plane of slice 1.
  std::vector<uint8_t> tail = limitTail(3, 4, {1, 2, 3, 4, 5, 6, 0xFFFF, 8, 9, 10, 11, 12});
  ext.insert(ext.end(), tail.begin(), tail.end());
  // The 32 bytes are the table word, twelve 16-bit values and the end mark; the four bytes of text
  // in front are not counted.
  ASSERT_EQ(Kivo2ReadSliceLimits(table, ext.data(), uint32_t(ext.size()), true, false, &layout), 32u);
  EXPECT_EQ(table[0 * 13 + 0], 32u);
  EXPECT_EQ(table[1 * 13 + 0], 64u);
  EXPECT_EQ(table[3 * 13 + 0], 128u);
  EXPECT_EQ(table[0 * 13 + 1], 160u);
  EXPECT_EQ(table[2 * 13 + 1], 0xFFFFFFFFu);
  EXPECT_EQ(table[3 * 13 + 2], 12u * 32);
  EXPECT_EQ(table[4 * 13 + 0], 0xFFFFFFFFu);  // no fifth plane
  EXPECT_EQ(table[0 * 13 + 3], 0xFFFFFFFFu);  // no fourth slice

  // Fifth plane without alpha goes to plane 4.
  tail = limitTail(3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  // The same four-plane tail, but its fourth value per slice now belongs to plane 4: 4 x 32 = 128
  // lands there and the alpha row stays without limit.
  ASSERT_EQ(Kivo2ReadSliceLimits(table, tail.data(), uint32_t(tail.size()), false, true, &layout), 32u);
  EXPECT_EQ(table[4 * 13 + 0], 128u);
  EXPECT_EQ(table[3 * 13 + 0], 0xFFFFFFFFu);

  // Refused tails leave every entry without limit: a wrong table word, wrong plane or slice count, no
  // "ACMX", too short.
  std::vector<uint8_t> badWord = tail;
  badWord[3] = 6;
  // With alpha and 3 slices the reader wants 32 bytes. The first entry has them and is refused for
  // its table word; the others have 28, 24, 31 and 28 bytes and are refused for their length.
  const std::vector<uint8_t> refused[] = {badWord,
      limitTail(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}), limitTail(2, 4, {1, 2, 3, 4, 5, 6, 7, 8}),
      std::vector<uint8_t>(tail.begin(), tail.end() - 1), std::vector<uint8_t>(tail.begin() + 4, tail.end())};
  for (const auto& r : refused) {
    EXPECT_EQ(Kivo2ReadSliceLimits(table, r.data(), uint32_t(r.size()), true, false, &layout), 0u);
    // The table still holds the limits of the last good read when the loop starts, so this also
    // shows that a refused read clears them.
    for (uint32_t v : table) ASSERT_EQ(v, 0xFFFFFFFFu);
  }
}

}  // namespace
