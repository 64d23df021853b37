#include "kivo/runtime/kivo_arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

uintptr_t pageOffset(const void* p) { return reinterpret_cast<uintptr_t>(p) & 0xFFF; }

TEST(KivoArena, LargeBuffersWalkThePageOffsetsInStepsOfTheirAlignment) {
  KivoArena* arena = KivoArenaCreate(4 << 20, 65536);
  ASSERT_NE(arena, nullptr);
  void* a = KivoArenaAlloc(arena, 1 << 20, 64);
  void* b = KivoArenaAlloc(arena, 1 << 20, 64);
  void* c = KivoArenaAlloc(arena, 1 << 20, 64);
  EXPECT_EQ(pageOffset(a), 0u);
  EXPECT_EQ(pageOffset(b), 64u);
  EXPECT_EQ(pageOffset(c), 128u);
  // A larger alignment after them still gets its alignment: the page offset moves up to a multiple.
  void* d = KivoArenaAlloc(arena, 4096, 256);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 256, 0u);
  EXPECT_EQ(pageOffset(d), 256u);
  std::memset(a, 1, 1 << 20);
  std::memset(d, 2, 4096);
  std::memset(c, 3, 1 << 20);
  EXPECT_EQ(KivoArenaTakeFailure(arena), 0u);
  KivoArenaFree(arena);
}

TEST(KivoArena, SmallAllocationsShareChunksAndLargeOnesGetTheirOwnBlock) {
  KivoArena* arena = KivoArenaCreate(0, 1024);
  ASSERT_NE(arena, nullptr);
  uint64_t start = KivoArenaTotal(arena);
  EXPECT_EQ(start, 512u);  // the smallest first block

  // Small allocations: 16-byte aligned, no overlap, a new 1024-byte chunk when the first block is full.
  std::vector<uint8_t*> small;
  for (int i = 0; i < 40; ++i) {
    auto* p = static_cast<uint8_t*>(KivoArenaAlloc16(arena, 40));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    std::memset(p, i, 40);
    small.push_back(p);
  }
  for (int i = 0; i < 40; ++i) EXPECT_EQ(small[i][39], i);
  EXPECT_EQ((KivoArenaTotal(arena) - start) % 1024, 0u);
  EXPECT_GT(KivoArenaTotal(arena), start);

  // Larger than a chunk: its own block of size + slack.
  uint64_t before = KivoArenaTotal(arena);
  void* big = KivoArenaAlloc(arena, 100000, 64);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(KivoArenaTotal(arena) - before, 100000u + 64 + 4096);
  std::memset(big, 7, 100000);

  // A request no allocator can meet raises the flag once.
  EXPECT_EQ(KivoArenaAlloc(arena, (uint64_t{1} << 63) - 100, 16), nullptr);
  EXPECT_EQ(KivoArenaTakeFailure(arena), 1u);
  EXPECT_EQ(KivoArenaTakeFailure(arena), 0u);
  KivoArenaFree(arena);  // ASan reports any block the walk misses
  KivoArenaFree(nullptr);
  EXPECT_EQ(KivoArenaTotal(nullptr), 0u);
}

TEST(KivoArena, WithoutChunkSizeEveryAllocationIsItsOwnBlock) {
  KivoArena* arena = KivoArenaCreate(1 << 20, 0);
  ASSERT_NE(arena, nullptr);
  EXPECT_EQ(arena->separateBlocks, 1u);
  uint64_t before = KivoArenaTotal(arena);
  for (int i = 0; i < 100; ++i) {
    void* p = KivoArenaAlloc(arena, 32, 32);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
  }
  // 100 blocks of 32 + 32 bytes and the chunks their list nodes needed.
  EXPECT_GE(KivoArenaTotal(arena) - before, 100u * 64);
  KivoArenaFree(arena);
}

}  // namespace
