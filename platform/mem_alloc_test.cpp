/*
 * Checks the allocator through its public calls: alignment, the distance byte in front of each
 * block, the sizes that must give null, and a 4 GiB block.
 */
#include "platform/mem_alloc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

TEST(MemAlloc, BlocksAreAlignedAndCarryTheirDistance) {
  // With the 64 front bytes added, (2 << 20) - 64 comes to exactly 2 MiB and is the first size to
  // take the huge-page path; (3 << 20) + 5 is rounded up to 4 MiB there.
  for (uint64_t size :
       {1, 2, 31, 32, 33, 63, 64, 65, 100, 4095, 4096, 1 << 20, (2 << 20) - 64, 2 << 20, (3 << 20) + 5}) {
    auto* block = static_cast<uint8_t*>(MemAlloc(size));
    ASSERT_NE(block, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u) << size;
    EXPECT_GE(block[-1], 33) << size;
    EXPECT_LE(block[-1], 64) << size;
    std::memset(block, 0xA5, size);  // the whole block is writable
    MemFree(block);
  }
}

TEST(MemAlloc, RefusedSizesGiveNull) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // kMax - 63 plus the 64 front bytes would wrap to 0, whereas kMax - 64 plus 64 still just fits
  // in 64 bits.
  for (uint64_t size : {uint64_t(0), uint64_t(0xFFFFFFFF), kMax, kMax - 63, kMax - 64, kMax - 65,
                        uint64_t(std::numeric_limits<ptrdiff_t>::max())})
    EXPECT_EQ(MemAlloc(size), nullptr) << size;
  EXPECT_EQ(MemAllocBlock(0xFFFFFFFF), nullptr);
  EXPECT_EQ(MemAllocBlock(0), nullptr);
  MemFree(nullptr);
  MemFreeBlock(nullptr);
}

// Only 0xFFFFFFFF itself is refused, not every size whose low 32 bits say so.
TEST(MemAlloc, SizesAbove32BitsAreOrdinary) {
  constexpr uint64_t kSize = 0x1'0000'0000;
  void* probe = std::malloc(kSize + 64);
  if (!probe) GTEST_SKIP() << "this machine cannot reserve 4 GiB";
  std::free(probe);
  auto* block = static_cast<uint8_t*>(MemAlloc(kSize));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
  // Writing only both ends shows the block's full extent without touching all 4 GiB.
  block[0] = 1;
  block[kSize - 1] = 2;
  MemFree(block);
}

}  // namespace
