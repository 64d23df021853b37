#include "filters/frame_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/job_pool.h"

namespace {

// A pass that writes a value computed from each row into its own slot.
struct RowParams {
  uint32_t* rows;
  std::atomic<uint32_t>* calls;
};

void WriteRow(FrameJob* job, uint32_t index) {
  const RowParams* p = static_cast<const RowParams*>(job->params);
  p->rows[index] = index * 2654435761u + 17;
  p->calls->fetch_add(1);
}

std::vector<uint32_t> RunRows(uint32_t count, uint32_t* calls = nullptr) {
  std::vector<uint32_t> rows(count, 0);
  std::atomic<uint32_t> callCount{0};
  RowParams params{rows.data(), &callCount};
  FrameJob job{"Rows", WriteRow, count, &params, 12345};
  FrameJobRun(&job);
  if (calls) *calls = callCount.load();
  return rows;
}

// Restores the process-wide registrations that a test changed.
struct Registration {
  Registration(FrameJobDispatcher dispatcher, uint32_t workers, int (*poll)() = nullptr) {
    InputSetParallelFor(dispatcher, workers);
    InputSetThreadPool(nullptr, nullptr, nullptr, poll, 1, 0);
  }
  ~Registration() {
    InputSetParallelFor(nullptr, 1);
    InputSetThreadPool(nullptr, nullptr, nullptr, nullptr, 1, 0);
    JobsSetWorkerLimit(JobsWorkerCountAtStart());
  }
  static uint32_t JobsWorkerCountAtStart() {
    static const uint32_t count = JobsWorkerCount();
    return count;
  }
};

TEST(FramePixelCode, AlphaFloatBytesAndCodeFromBits) {
  const struct {
    int32_t code;
    bool alpha, isFloat;
    int32_t bytes;
  } cases[] = {{FRAME_PIXEL_BGR8, false, false, 3},
               {FRAME_PIXEL_BGRX8, false, false, 4},
               {FRAME_PIXEL_BGRA8, true, false, 4},
               {FRAME_PIXEL_BGRX_F32, false, true, 16},
               {FRAME_PIXEL_BGRA_F32, true, true, 16}};
  for (const auto& c : cases) {
    EXPECT_EQ(FramePixelHasAlpha(c.code), c.alpha) << c.code;
    EXPECT_EQ(FramePixelIsFloat(c.code), c.isFloat) << c.code;
    EXPECT_EQ(FramePixelBytes(c.code), c.bytes) << c.code;
  }
  EXPECT_EQ(FramePixelCodeFromBits(24, true), FRAME_PIXEL_BGR8);
  EXPECT_EQ(FramePixelCodeFromBits(32, false), FRAME_PIXEL_BGRX8);
  EXPECT_EQ(FramePixelCodeFromBits(32, true), FRAME_PIXEL_BGRA8);
  EXPECT_EQ(FramePixelCodeFromBits(8, true), FRAME_PIXEL_BGRA8);
  EXPECT_EQ(FramePixelCodeFromBits(128, false), FRAME_PIXEL_BGRX_F32);
  EXPECT_EQ(FramePixelCodeFromBits(128, true), FRAME_PIXEL_BGRA_F32);
}

TEST(FrameJob, RegistrationDefaults) {
  Registration reset(nullptr, 0);
  EXPECT_EQ(InputDispatcher(), nullptr);
  EXPECT_EQ(InputWorkerCount(), 1u);
  EXPECT_EQ(InputPoll(), 0);
  InputSetThreadPool(JobsRunOnWorker, JobsStartAsync, JobsWait, JobsShouldYield, 0, 5);
  EXPECT_EQ(InputDefaultWorkerShare(), 1u);
  EXPECT_EQ(InputBoostWorkerShare(), 5u);
  EXPECT_EQ(*InputBoostCountdown(), 0u);
  EXPECT_EQ(InputPoolHooks().startAsync, &JobsStartAsync);
}

// The same rows without a dispatcher and on 1, 2 and 8 pool participants, many times over so that an
// unlucky interleaving shows; every item runs exactly once.
TEST(FrameJob, SameRowsWithAndWithoutDispatcher) {
  const uint32_t count = 1081;
  std::vector<uint32_t> expected;
  {
    Registration none(nullptr, 1);
    uint32_t calls = 0;
    expected = RunRows(count, &calls);
    EXPECT_EQ(calls, count);
  }
  for (uint32_t workers : {1u, 2u, 8u}) {
    Registration pool(JobsRunAll, workers, JobsShouldYield);
    JobsSetWorkerLimit(workers);
    for (int round = 0; round < 50; ++round) {
      uint32_t calls = 0;
      ASSERT_EQ(RunRows(count, &calls), expected) << workers << " workers, round " << round;
      ASSERT_EQ(calls, count);
    }
  }
}

TEST(FrameJob, NoItemsCallsNothing) {
  for (FrameJobDispatcher dispatcher : {FrameJobDispatcher{nullptr}, FrameJobDispatcher{JobsRunAll}}) {
    Registration r(dispatcher, 4);
    uint32_t calls = 99;
    EXPECT_TRUE(RunRows(0, &calls).empty());
    EXPECT_EQ(calls, 0u);
  }
}

// A dispatcher of its own: three participants on three threads, slots 0 to 2.
thread_local uint32_t tSlot = 0;
void ThreeThreads(FrameJobParticipant participant, void* job) {
  std::vector<std::thread> threads;
  for (uint32_t slot = 1; slot < 3; ++slot)
    threads.emplace_back([=] {
      tSlot = slot;
      participant(job, slot);
    });
  tSlot = 0;
  participant(job, 0);
  for (std::thread& t : threads) t.join();
}
int SlotOneYields() { return tSlot == 1; }
int EveryoneYields() { return 1; }

// A participant sent away leaves its items to the others; even when every participant is sent away
// (a poll that does not keep the starter) the pass runner finishes the items on the starter.
TEST(FrameJob, YieldingParticipantsLeaveThePassComplete) {
  for (int (*poll)() : {SlotOneYields, EveryoneYields}) {
    Registration r(ThreeThreads, 3, poll);
    for (int round = 0; round < 20; ++round) {
      uint32_t calls = 0;
      std::vector<uint32_t> rows = RunRows(500, &calls);
      ASSERT_EQ(calls, 500u);
      for (uint32_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], i * 2654435761u + 17) << i;
    }
  }
  Registration none(nullptr, 1, EveryoneYields);
  uint32_t calls = 0;
  RunRows(64, &calls);
  EXPECT_EQ(calls, 64u);
}

// A pass started from a pool job while top-level passes keep wanting the workers: the pool's poll
// takes workers back from the nested pass, and it still writes every item.
struct NestedState {
  std::vector<uint32_t> rows = std::vector<uint32_t>(4000, 0);
  std::atomic<uint32_t> calls{0};
  std::atomic<bool> done{false};
};

void SlowRow(FrameJob* job, uint32_t index) {
  NestedState* s = const_cast<NestedState*>(static_cast<const NestedState*>(job->params));
  uint32_t v = index;
  for (int i = 0; i < 200; ++i) v = v * 1664525u + 1013904223u;
  s->rows[index] = v | 1;
  s->calls.fetch_add(1);
}

void NestedPass(void* argument, uint32_t) {
  NestedState* s = static_cast<NestedState*>(argument);
  FrameJob job{"Nested", SlowRow, uint32_t(s->rows.size()), s, 0};
  FrameJobRun(&job);
  s->done.store(true);
}

void TopLevelShare(void* argument, uint32_t) {
  std::atomic<uint32_t>* counter = static_cast<std::atomic<uint32_t>*>(argument);
  counter->fetch_add(1);
}

TEST(FrameJob, NestedPassUnderTopLevelPassesWritesEveryItem) {
  Registration pool(JobsRunAll, JobsWorkerCount(), JobsShouldYield);
  for (int round = 0; round < 5; ++round) {
    NestedState state;
    JobsDoneHandle done = nullptr;
    if (!JobsStartAsync(NestedPass, &state, &done)) NestedPass(&state, 0);
    std::atomic<uint32_t> shares{0};
    while (!state.done.load()) JobsRunAll(TopLevelShare, &shares);
    JobsWait(&done);
    EXPECT_EQ(state.calls.load(), state.rows.size());
    for (uint32_t v : state.rows) ASSERT_NE(v, 0u);
  }
}

}  // namespace
