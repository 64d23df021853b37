// The read-ahead of a list whose current entry is a one-frame still or OpenEXR file: the following
// entries are opened on the list's thread into a ring of 32 records and decoded by jobs on the job
// pool, within the reader's memory budget (input_budget.h). Without the pool's job hooks the
// "Preload stills" pass decodes a batch of entries on the dispatcher instead.
//
// Decode jobs touch only the records they claim and the ring's atomic counters and flags; the list's
// thread puts records in (head) and takes them out (tail), and a record moves to the list only after
// its ready flag is set. Each opened record is charged to the reader's side of the budget until it is
// closed.
#pragma once

#include <cstdint>

#include "platform/job_pool.h"
#include "platform/threads.h"

struct InputRecord;

constexpr uint32_t INPUT_READ_AHEAD_RING = 32;

struct ReadAheadState;

struct ReadAheadSlot {
  ReadAheadState* owner;
  JobsDoneHandle done;
  int32_t finished;  // atomic
  int32_t running;
};

struct ReadAheadState {
  InputRecord* ring[INPUT_READ_AHEAD_RING];  // indexed by counter & 31
  int32_t ready[INPUT_READ_AHEAD_RING];      // atomic: the record may be taken
  uint32_t head;          // records put into the ring (atomic store after the slot is filled)
  uint32_t nextToDecode;  // records claimed by decode jobs (compare-and-exchange)
  uint32_t tail;          // records taken out by the list
  int32_t finished;       // the filling stopped: another extension, a failed open or the end of the list
  int32_t inFlight;       // running decode jobs (atomic)
  uint32_t allowed;       // workers the reader may use now
  int32_t draining;       // atomic: jobs claim nothing more
  ReadAheadSlot slots[INPUT_READ_AHEAD_RING];
  qxSemaphoreRecord event;  // signalled by decode jobs after each record; waited on in 1 ms steps
};

// Opens further entries into the ring (as many as the budget and the ring allow, up to the list's
// last included frame) and starts decode jobs.
void InputReadAheadFill(InputRecord* list);
// Recomputes the reader's share of workers and starts decode jobs on free slots.
void InputReadAheadQueue(InputRecord* list);
// Moves the finished records to the list's pre-opened entries in ring order; when none is finished
// and nothing is pre-opened, waits for the oldest (decoding it on this thread when no job runs).
void InputReadAheadTake(InputRecord* list);
// Waits for the running jobs, moves the records still in the ring to the list's pre-opened entries
// (the caller closes them) and frees the state.
void InputReadAheadDrain(InputRecord* list);
// The "Preload stills" pass: opens up to a worker count of further entries and decodes them with the
// current entry on the dispatcher; they become pre-opened entries.
void InputPreloadStills(InputRecord* list);

// One decode job: decodes claimed records until none is left.
void InputReadAheadWorker(void* slot, uint32_t index);
// One decode on the calling thread; false when no record was left to claim.
bool InputReadAheadDecodeOne(ReadAheadState* state);
