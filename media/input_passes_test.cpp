/*
 * Checks the clearing pass through a fake dispatcher that plays eight participants one after
 * another on the calling thread, and through the real job pool. The fake counts its calls, which
 * shows whether a size took the pass or the plain memset.
 */
#include "media/input_passes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filters/frame_job.h"
#include "platform/job_pool.h"

namespace {

uint32_t gDispatches = 0;

// Runs the participants of slots 7 down to 4 first and checks that they take nothing, then 3 to 0.
void EightSlotsHighFirst(FrameJobParticipant participant, void* argument) {
  ++gDispatches;
  FrameJob* job = static_cast<FrameJob*>(argument);
  EXPECT_STREQ(job->name, "Clearing");
  // The high slots run while all the work is still open, so an untouched nextIndex proves that
  // they were turned away.
  for (uint32_t slot = 7; slot >= 4; --slot) participant(job, slot);
  EXPECT_EQ(job->nextIndex, 0u) << "a participant of slot 4 or more cleared";
  for (int32_t slot = 3; slot >= 0; --slot) participant(job, uint32_t(slot));
}

struct Dispatcher {
  explicit Dispatcher(FrameJobDispatcher dispatcher) { InputSetParallelFor(dispatcher, 8); }
  // Unregisters even when an ASSERT leaves the test early, so the next test starts without a
  // dispatcher.
  ~Dispatcher() { InputSetParallelFor(nullptr, 1); }
};

// 4 MB clears with one memset, one byte more with the pass, which only the first four slots take.
TEST(InputClearBuffer, MemsetUpTo4MbThenThePass) {
  Dispatcher d(EightSlotsHighFirst);
  for (uint64_t size : {uint64_t{0}, uint64_t{100}, INPUT_CLEAR_PASS_ABOVE, INPUT_CLEAR_PASS_ABOVE + 1,
                        3 * INPUT_CLEAR_PASS_ABOVE + 12345}) {
    // The 64 extra bytes keep their 0xCD pattern unless a clear runs past its size.
    std::vector<uint8_t> buffer(size + 64, 0xCD);
    gDispatches = 0;
    InputClearBuffer(buffer.data(), size);
    EXPECT_EQ(gDispatches, size > INPUT_CLEAR_PASS_ABOVE ? 1u : 0u) << size;
    for (uint64_t i = 0; i < size; ++i) ASSERT_EQ(buffer[i], 0) << size << " at " << i;
    for (uint64_t i = size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xCD) << "past the end, " << size;
  }
}

TEST(InputClearBuffer, OnThePoolAndWithoutDispatcher) {
  for (FrameJobDispatcher dispatcher : {FrameJobDispatcher{nullptr}, FrameJobDispatcher{JobsRunAll}}) {
    Dispatcher d(dispatcher);
    std::vector<uint8_t> buffer(9 * INPUT_CLEAR_RANGE + 7, 0xCD);
    InputClearBuffer(buffer.data(), buffer.size());
    for (uint8_t b : buffer) ASSERT_EQ(b, 0);
  }
}

}  // namespace
