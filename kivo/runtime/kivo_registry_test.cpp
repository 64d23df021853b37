/*
 * Exercises the slot table with made-up addresses, from several threads where contention or
 * sleeping matters. The tests cover filling the table, the limits on references and locks, waking
 * and closing under a waiting locker, and timed waits on bits or a callback. They share one
 * process-wide table, so the fixture makes sure it is initialised before each test and clears the
 * recorded slots afterwards. Short sleeps give the waiting threads time to block before the state
 * changes.
 */
#include "kivo/runtime/kivo_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace {

// Stand-ins for handles: 2048-aligned addresses, never dereferenced.
void* fakeHandle(uintptr_t n) { return reinterpret_cast<void*>((n + 1) * KIVO_SLOT_HANDLE_ALIGNMENT); }

// Slots left taken would carry over to the next test in the process, and the full-table test needs
// all 128 free. TearDown also runs after a failed ASSERT, so slots recorded by then are still
// cleared.
struct RegistryTest : testing::Test {
  std::vector<uint32_t> slots;
  void SetUp() override { ASSERT_EQ(KivoRegistryInit(), 1); }
  void TearDown() override {
    for (uint32_t s : slots) KivoRegistryClear(s);
  }
  uint32_t add(uintptr_t n) {
    uint32_t slot = KivoRegistryAdd(fakeHandle(n));
    if (slot) slots.push_back(slot);
    return slot;
  }
};

TEST_F(RegistryTest, ConcurrentAddsGetDistinctSlotsUntilTheTableIsFull) {
  std::vector<std::vector<uint32_t>> got(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread appends only to its own list, so no lock is needed. The numbers t * 40 + i run
      // from 0 to 159 without repeats.
      for (int i = 0; i < 40; ++i) got[t].push_back(KivoRegistryAdd(fakeHandle(t * 40 + i)));
    });
  for (auto& t : threads) t.join();
  std::set<uint32_t> distinct;
  int full = 0;
  for (auto& list : got)
    for (uint32_t s : list) {
      if (s == 0) {
        ++full;
        continue;
      }
      EXPECT_TRUE(distinct.insert(s).second) << "slot " << s << " handed out twice";
      slots.push_back(s);
    }
  EXPECT_EQ(distinct.size(), KivoRegistrySlots);
  // 4 threads times 40 adds make 160 tries; 128 get a slot and the other 32 get 0.
  EXPECT_EQ(full, 160 - int(KivoRegistrySlots));
}

TEST_F(RegistryTest, ReferencesLocksAndClosing) {
  uint32_t slot = add(7);
  ASSERT_NE(slot, 0u);
  // The bare address shows that the closing bit used while filling the slot is gone.
  EXPECT_EQ(KivoRegistryWord(slot), reinterpret_cast<uint64_t>(fakeHandle(7)));

  // References up to 127, then refused.
  for (int i = 0; i < 127; ++i) ASSERT_EQ(KivoRegistryAcquire(slot), fakeHandle(7));
  EXPECT_EQ(KivoRegistryAcquire(slot), nullptr);
  // A count of 127 can go back in one call because release subtracts it from the word.
  KivoRegistryRelease(slot, 127);

  // A held lock bit: try-lock reports busy, other bits are still granted.
  EXPECT_EQ(KivoRegistryLock(slot, KIVO_SLOT_IO_LOCK, 0), fakeHandle(7));
  // Starts at neither 0 nor 1, so the check below proves that the call wrote it.
  int busy = -1;
  EXPECT_EQ(KivoRegistryTryLock(slot, KIVO_SLOT_IO_LOCK, &busy), nullptr);
  EXPECT_EQ(busy, 1);
  EXPECT_EQ(KivoRegistryLock(slot, KIVO_SLOT_SOUND_LOCK, 0), fakeHandle(7));
  KivoRegistryRelease(slot, KIVO_SLOT_IO_LOCK | KIVO_SLOT_SOUND_LOCK);

  // Closing: nothing new is granted, and try-lock says it is not merely busy.
  KivoRegistryMarkClosing(slot);
  EXPECT_EQ(KivoRegistryAcquire(slot), nullptr);
  EXPECT_EQ(KivoRegistryTryLock(slot, KIVO_SLOT_IO_LOCK, &busy), nullptr);
  EXPECT_EQ(busy, 0);
  KivoRegistryClear(slot);
  EXPECT_EQ(KivoRegistryWord(slot), 0u);
  EXPECT_EQ(KivoRegistryAcquire(slot), nullptr);
}

TEST_F(RegistryTest, WaitingLockerWakesOnReleaseAndGivesUpWhenTheSlotCloses) {
  uint32_t slot = add(1);
  ASSERT_NE(KivoRegistryLock(slot, KIVO_SLOT_IO_LOCK, 0), nullptr);

  // Two waiters on one slot: each release lets one in, and neither sleeps forever.
  std::atomic<int> acquired{0};
  auto waiter = [&] {
    if (KivoRegistryLock(slot, KIVO_SLOT_IO_LOCK, 1)) {
      acquired++;
      // Holding the lock for a moment makes it likely that the other waiter finds it taken and has
      // to sleep again.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      KivoRegistryRelease(slot, KIVO_SLOT_IO_LOCK);
    }
  };
  std::thread a(waiter), b(waiter);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(acquired.load(), 0);
  // This release posts once for each counted sleeper, but only one can take the bit; the other
  // waits for the winner's own release.
  KivoRegistryRelease(slot, KIVO_SLOT_IO_LOCK);
  a.join();
  b.join();
  EXPECT_EQ(acquired.load(), 2);

  // A waiter asleep when the slot starts closing comes back empty-handed.
  ASSERT_NE(KivoRegistryLock(slot, KIVO_SLOT_IO_LOCK, 0), nullptr);
  // -1 marks a thread that has not reported; 0 means the lock call returned null.
  std::atomic<int> result{-1};
  std::thread c([&] { result = KivoRegistryLock(slot, KIVO_SLOT_IO_LOCK, 1) != nullptr; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  KivoRegistryMarkClosing(slot);
  c.join();
  EXPECT_EQ(result.load(), 0);
}

TEST_F(RegistryTest, WaitForBitsOrCallbackWithTimeLimit) {
  uint32_t slot = add(2);
  ASSERT_NE(KivoRegistryAcquire(slot), nullptr);
  EXPECT_EQ(KivoRegistryWaitFor(slot, KIVO_SLOT_BUSY, nullptr, nullptr, 0), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(KivoRegistryWaitFor(slot, KIVO_SLOT_BUSY, nullptr, nullptr, 30), 0);
  // The bound is 5 ms below the limit because the wait measures time with a different timer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));

  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    KivoRegistryRelease(slot, 1);
  });
  EXPECT_EQ(KivoRegistryWaitFor(slot, KIVO_SLOT_BUSY, nullptr, nullptr, -1), 1);
  releaser.join();
  // The wait has returned, so its sleeper has uncounted itself and, as the last one, cleared the
  // bit.
  EXPECT_EQ(KivoRegistryWord(slot) & KIVO_SLOT_SLEEPER, 0u);

  // A callback condition made true by a thread that then releases a bit of the slot.
  std::atomic<int> flag{0};
  // Comparing the handle checks that the flag bits are stripped: the IO lock is held while the
  // wait begins, yet the callback must see the plain address.
  auto test = [](void* handle, void* context) {
    return handle == fakeHandle(2) && static_cast<std::atomic<int>*>(context)->load() ? 1 : 0;
  };
  ASSERT_NE(KivoRegistryLock(slot, KIVO_SLOT_IO_LOCK, 0), nullptr);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The flag is set before the release, because the release is what wakes the waiter to run the
    // callback again.
    flag = 1;
    KivoRegistryRelease(slot, KIVO_SLOT_IO_LOCK);
  });
  EXPECT_EQ(KivoRegistryWaitFor(slot, 0, test, &flag, 5000), 1);
  setter.join();
}

}  // namespace
