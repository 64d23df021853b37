/*
 * Keeps one process-wide set of registrations and runs frame passes through it. FrameJobRunPass
 * resets the job's counter, hands the participant to the registered dispatcher, then draws the
 * leftover items itself. FrameJobWorker is the participant that draws items until the counter
 * reaches itemCount or the poll hook asks it to leave. The registrations carry no lock, so they
 * must be in place before a pass starts.
 */
#include "filters/frame_job.h"

#include <algorithm>

#include "filters/resize_front.h"
#include "platform/atomics.h"

namespace {

// Written by the tool's worker thread before any input is opened, read afterwards without locks.
struct Registrations {
  FrameJobDispatcher dispatcher = nullptr;
  uint32_t workerCount = 1;
  FrameJobPoolHooks hooks{};
  uint32_t defaultShare = 1;
  uint32_t boostShare = 0;
  uint32_t boostCountdown = 0;
};

Registrations& Registered() {
  static Registrations registrations;
  return registrations;
}

}  // namespace

// The resizer takes its split count and poll hook from here.
void InputSetParallelFor(FrameJobDispatcher dispatcher, uint32_t workerCount) {
  Registered().dispatcher = dispatcher;
  Registered().workerCount = workerCount ? workerCount : 1;
  // The cap applies only to the resizer: with 1000 workers it gets 256, while the stored count
  // stays 1000.
  ResizeSetSplitCount(int(std::min<uint32_t>(workerCount, 256)));
}

void InputSetThreadPool(decltype(FrameJobPoolHooks::runOnWorker) runOnWorker,
                        decltype(FrameJobPoolHooks::startAsync) startAsync, decltype(FrameJobPoolHooks::wait) wait,
                        int (*poll)(), uint32_t defaultWorkers, uint32_t boostWorkers) {
  Registrations& r = Registered();
  r.hooks = {runOnWorker, startAsync, wait, poll};
  r.boostCountdown = 0;
  r.defaultShare = defaultWorkers ? defaultWorkers : 1;
  r.boostShare = boostWorkers;
  ResizeSetPollCallback(poll);
}

void InputUseJobPool(uint32_t defaultWorkers, uint32_t boostWorkers) {
  InputSetParallelFor(JobsRunAll, JobsWorkerCount());
  InputSetThreadPool(JobsRunOnWorker, JobsStartAsync, JobsWait, JobsShouldYield, defaultWorkers, boostWorkers);
}

FrameJobDispatcher InputDispatcher() { return Registered().dispatcher; }
uint32_t InputWorkerCount() { return Registered().workerCount; }
FrameJobPoolHooks InputPoolHooks() { return Registered().hooks; }
uint32_t InputDefaultWorkerShare() { return Registered().defaultShare; }
uint32_t InputBoostWorkerShare() { return Registered().boostShare; }
// Hands out the address of the live field, so writes through it change the registration itself.
uint32_t* InputBoostCountdown() { return &Registered().boostCountdown; }

int32_t InputPoll() {
  int (*poll)() = Registered().hooks.poll;
  return poll ? poll() : 0;
}

void FrameJobWorker(void* argument, uint32_t) {
  FrameJob* job = static_cast<FrameJob*>(argument);
  // The poll must come before the draw: an index once taken is not handed out again, so leaving
  // after the add would lose that item.
  while (!InputPoll()) {
    uint32_t index = qxAtomicAdd32(&job->nextIndex, 1u);
    if (index >= job->itemCount) return;
    job->itemFunction(job, index);
  }
}

void FrameJobRunPass(FrameJob* job, FrameJobParticipant participant) {
  qxAtomicStore32(&job->nextIndex, 0u);
  if (FrameJobDispatcher dispatch = Registered().dispatcher)
    dispatch(participant, job);
  else
    participant(job, 0);
  // Participants that were told to yield may have left items; the starter finishes them.
  for (;;) {
    // Draws go on where the participants stopped: if they took items 0 to 6 of 10, this runs 7, 8
    // and 9, and drawing 10 ends the pass.
    uint32_t index = qxAtomicAdd32(&job->nextIndex, 1u);
    if (index >= job->itemCount) return;
    job->itemFunction(job, index);
  }
}
