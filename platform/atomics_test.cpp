#include "platform/atomics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(Atomics, ReturnValuesOfEachOperation) {
  int32_t s32 = 5;
  EXPECT_EQ(qxAtomicAdd32(&s32, -7), 5);
  EXPECT_EQ(s32, -2);
  uint32_t u32 = 0xFFFFFFFF;
  EXPECT_EQ(qxAtomicAdd32(&u32, 1), 0xFFFFFFFFu);  // wraps
  EXPECT_EQ(u32, 0u);
  int64_t s64 = 0x7FFFFFFF;
  EXPECT_EQ(qxAtomicAdd64(&s64, 1), 0x7FFFFFFF);
  EXPECT_EQ(s64, 0x80000000);  // carries past 32 bits

  // Compare-exchange hands back what the word held; it stores only on a match.
  uint32_t w32 = 10;
  EXPECT_EQ(qxAtomicCompareExchange32(&w32, 20u, 11u), 10u);
  EXPECT_EQ(w32, 10u);
  EXPECT_EQ(qxAtomicCompareExchange32(&w32, 20u, 10u), 10u);
  EXPECT_EQ(w32, 20u);

  // The 64-bit forms compare all 64 bits.
  uint64_t w64 = 0x1'0000'0000;
  EXPECT_EQ(qxAtomicCompareExchange64(&w64, 7, 0), 0x1'0000'0000u);
  EXPECT_EQ(w64, 0x1'0000'0000u);
  EXPECT_EQ(qxAtomicCompareExchange64(&w64, 7, 0x1'0000'0000), 0x1'0000'0000u);
  EXPECT_EQ(w64, 7u);

  uint64_t expected = 8;
  EXPECT_EQ(qxAtomicCompareExchange64Expected(&w64, &expected, 9), 0);
  EXPECT_EQ(expected, 7u);  // the seen value is written back
  EXPECT_EQ(qxAtomicCompareExchange64Expected(&w64, &expected, 9), 1);
  EXPECT_EQ(w64, 9u);

  EXPECT_EQ(qxAtomicExchange32(&w32, 30u), 20u);
  EXPECT_EQ(qxAtomicLoad32(&w32), 30u);
  qxAtomicStore32(&w32, 40u);
  EXPECT_EQ(w32, 40u);

  int a = 0, b = 0;
  int* ptr = &a;
  EXPECT_EQ(qxAtomicExchangePointer(&ptr, &b), &a);
  EXPECT_EQ(qxAtomicLoad64(&ptr), &b);
  qxAtomicStore64(&w64, 0xFFFF'FFFF'FFFF'FFFF);
  EXPECT_EQ(qxAtomicLoad64(&w64), 0xFFFF'FFFF'FFFF'FFFFu);
}

// Read-modify-write operations from several threads lose no update.
TEST(Atomics, ConcurrentUpdatesAreNotLost) {
  constexpr int kThreads = 4, kRounds = 20000;
  int32_t added32 = 0;
  int64_t added64 = 0;
  uint64_t swapped = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        qxAtomicAdd32(&added32, 1);
        qxAtomicAdd64(&added64, 0x1'0000'0001);
        uint64_t seen = qxAtomicLoad64(&swapped);
        while (!qxAtomicCompareExchange64Expected(&swapped, &seen, seen + 1)) {
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(added32, kThreads * kRounds);
  EXPECT_EQ(added64, int64_t(kThreads) * kRounds * 0x1'0000'0001);
  EXPECT_EQ(swapped, uint64_t(kThreads) * kRounds);
}

// A record filled with plain writes and published by an atomic store is complete for a reader that
// sees the store (a thread sanitizer build checks the ordering).
TEST(Atomics, StorePublishesWhatWasWrittenBefore) {
  struct Record {
    int values[16];
    uint32_t ready;
  };
  for (int round = 0; round < 200; ++round) {
    Record record{};
    std::thread writer([&] {
      for (int i = 0; i < 16; ++i) record.values[i] = round + i;
      qxAtomicStore32(&record.ready, 1u);
    });
    while (qxAtomicLoad32(&record.ready) == 0) qxCpuPause();
    for (int i = 0; i < 16; ++i) ASSERT_EQ(record.values[i], round + i);
    writer.join();
  }
}

}  // namespace
