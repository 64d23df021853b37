/*
 * Keeps the entries after a list's current still opened and decoded before they are needed. The
 * list's thread fills a ring, pool jobs claim records from it in counter order, and finished ones
 * join the list's pre-opened entries in that same order. Records from tail to nextToDecode are
 * claimed, those from there to head are waiting. Filling, taking and draining belong on the list's
 * thread, because tail and the pre-opened array have no locking. A separate batch pass does
 * without the ring.
 */
#include "media/input_read_ahead.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "filters/frame_job.h"
#include "media/input_budget.h"
#include "media/input_list.h"
#include "media/input_read.h"
#include "platform/atomics.h"
#include "platform/mem_alloc.h"

namespace {

// Weight of a free ring record in the demand given to the worker split: 4 records ahead give 28 x
// 8 = 224, before the cap.
constexpr uint32_t kQueuePerFreeRecord = 8;

// An entry of another kind is left undecoded with preloaded untouched; InputReadAheadDecodeOne
// still marks it ready, so it does not hold up the records behind it.
void Decode(InputRecord* record) {
  if (!InputEntryIsOneFrameStill(record)) return;
  record->preloadedResult = InputReadSourceFrame(record);
  record->preloaded = 1;
}

uint32_t Ahead(const InputRecord* list) {
  const ReadAheadState* s = list->list->readAhead;
  return list->list->preopenedCount + (s ? s->head - s->tail : 0);
}

// Opens up to n entries after the current one, each handed to put(record) without a message callback
// and charged to the reader's budget. Stops at the end of the list, at a name with another extension
// than the current entry's and at an entry that does not open; that name is kept as the pending one.
// True when it stopped so.
template <class Put>
bool OpenAhead(InputRecord* list, uint32_t n, Put&& put) {
  InputListState* l = list->list;
  std::unique_ptr<char[]> name(new char[LIST_NAME_SIZE]);
  FrameRangeList include{};
  for (uint32_t i = 0; i < n; ++i) {
    InputListNextEntryName(list, name.get(), &include);
    InputRecord* entry = nullptr;
    // An empty name stops the loop just as another extension does. On a stop the ranges are passed
    // on with the pending name; they are freed here only after a successful open.
    if (name[0] && InputSameExtension(name.get(), l->entry->name))
      entry = InputListOpenEntry(list, name.get(), &include, nullptr);
    if (!entry) {
      InputListSavePending(list, name.get(), &include);
      return true;
    }
    RangeListFree(&include);
    entry->budgetCharge = int64_t(InputEntryFrameBytes(entry));
    InputBudgetCharge(INPUT_SIDE_READER, entry->budgetCharge);
    put(entry);
  }
  return false;
}

// Moves the ready records at the tail to the pre-opened entries; true when it moved any.
bool MoveReady(InputRecord* list) {
  InputListState* l = list->list;
  ReadAheadState* s = l->readAhead;
  bool moved = false;
  // Stops at the first unfinished record, which keeps the list's order: with 5 and 7 ready but not
  // 6, only 5 moves.
  while (s->tail != s->head && qxAtomicLoad32(&s->ready[s->tail % INPUT_READ_AHEAD_RING])) {
    InputRecord* record = s->ring[s->tail % INPUT_READ_AHEAD_RING];
    record->message = list->message;
    l->preopened[l->preopenedCount++] = record;
    s->tail += 1;
    moved = true;
  }
  return moved;
}

void WaitForJobs(ReadAheadState* s) {
  const FrameJobPoolHooks hooks = InputPoolHooks();
  for (ReadAheadSlot& slot : s->slots) {
    if (!slot.running) continue;
    hooks.wait(&slot.done);
    slot.running = 0;
  }
}

// Frees the state; the ring is empty or its records have been moved.
void FreeState(InputRecord* list) {
  ReadAheadState* s = list->list->readAhead;
  // Set before the wait so that each job ends after the record in hand; the wait then ensures that
  // no job still uses the state or its semaphore when they go.
  qxAtomicStore32(&s->draining, 1);
  WaitForJobs(s);
  qxSemaphoreDestroy(&s->event);
  MemFree(s);
  list->list->readAhead = nullptr;
}

struct PreloadItems {
  InputRecord* records[INPUT_READ_AHEAD_RING];
};

void PreloadItem(FrameJob* job, uint32_t index) {
  Decode(static_cast<const PreloadItems*>(job->params)->records[index]);
}

}  // namespace

bool InputReadAheadDecodeOne(ReadAheadState* s) {
  uint32_t claim = qxAtomicLoad32(&s->nextToDecode);
  for (;;) {
    if (qxAtomicLoad32(&s->draining) || claim == qxAtomicLoad32(&s->head)) return false;
    // The exchange returns the value it found: if another job took 4 first, this one sees 5 and
    // tries that, after checking draining and head again.
    const uint32_t seen = qxAtomicCompareExchange32(&s->nextToDecode, claim + 1, claim);
    if (seen == claim) break;
    claim = seen;
  }
  Decode(s->ring[claim % INPUT_READ_AHEAD_RING]);
  qxAtomicStore32(&s->ready[claim % INPUT_READ_AHEAD_RING], 1);
  qxSemaphoreIncrement(&s->event, 1);
  return true;
}

void InputReadAheadWorker(void* argument, uint32_t) {
  ReadAheadSlot* slot = static_cast<ReadAheadSlot*>(argument);
  ReadAheadState* s = slot->owner;
  while (InputReadAheadDecodeOne(s)) {
  }
  qxAtomicAdd32(&s->inFlight, -1);
  qxAtomicStore32(&slot->finished, 1);
  qxSemaphoreIncrement(&s->event, 1);
}

void InputReadAheadQueue(InputRecord* list) {
  ReadAheadState* s = list->list->readAhead;
  const uint32_t ahead = Ahead(list);
  const uint32_t queued =
      ahead >= INPUT_READ_AHEAD_RING
          ? 0
          : std::min((INPUT_READ_AHEAD_RING - ahead) * kQueuePerFreeRecord, INPUT_SPLIT_MAX_FILL);
  s->allowed = std::max(InputSplitWorkers(INPUT_SIDE_READER, qxAtomicLoad32(&s->inFlight) > 0, queued), 1u);
  const FrameJobPoolHooks hooks = InputPoolHooks();
  for (ReadAheadSlot& slot : s->slots) {
    if (uint32_t(qxAtomicLoad32(&s->inFlight)) >= s->allowed || qxAtomicLoad32(&s->nextToDecode) == s->head) break;
    if (slot.running) {
      if (!qxAtomicLoad32(&slot.finished)) continue;
      hooks.wait(&slot.done);
      slot.running = 0;
    }
    slot.owner = s;
    slot.finished = 0;
    // Counted before the start because the worker lowers the count itself, perhaps before the
    // start call returns; a refused start takes it back.
    qxAtomicAdd32(&s->inFlight, 1);
    if (hooks.startAsync) {
      if (!hooks.startAsync(InputReadAheadWorker, &slot, &slot.done)) {
        qxAtomicAdd32(&s->inFlight, -1);
        break;
      }
    } else {
      hooks.runOnWorker(InputReadAheadWorker, &slot, &slot.done);
    }
    slot.running = 1;
  }
}

void InputReadAheadFill(InputRecord* list) {
  InputListState* l = list->list;
  uint32_t* boost = InputBoostCountdown();
  if (const uint32_t left = qxAtomicLoad32(boost)) qxAtomicStore32(boost, left - 1);
  ReadAheadState* s = l->readAhead;
  // A finished state opens nothing more while its ring holds records; once the ring is empty, a
  // fresh state replaces it and opening is tried again.
  if (s && s->finished) {
    if (s->head != s->tail) {
      InputReadAheadQueue(list);
      return;
    }
    FreeState(list);
    s = nullptr;
  }
  if (!s) {
    s = static_cast<ReadAheadState*>(MemAlloc(sizeof(ReadAheadState)));
    if (!s) return;
    std::memset(s, 0, sizeof *s);
    qxSemaphoreCreate(&s->event, 0, 1);
    l->readAhead = s;
  }
  const uint32_t ahead = Ahead(list);
  const uint32_t room = ahead >= INPUT_READ_AHEAD_RING ? 0 : INPUT_READ_AHEAD_RING - ahead;
  // Signed because it can fall below zero at the end of the list. With 200 included frames, index
  // 0 and nothing ahead, 199 are to come, which the ring's room cuts to 32.
  const int64_t toCome = int64_t(list->includedCount) - list->nextIncludedIndex - ahead - 1;
  const uint32_t n = InputBudgetFit(INPUT_SIDE_READER, InputEntryFrameBytes(l->entry),
                                    uint32_t(std::clamp<int64_t>(toCome, 0, room)));
  const bool stopped = OpenAhead(list, n, [s](InputRecord* entry) {
    const uint32_t at = s->head % INPUT_READ_AHEAD_RING;
    s->ring[at] = entry;
    // Cleared before head moves: slots are reused (counter 32 lands in slot 0 again), and a
    // running job may claim the record as soon as head shows it.
    s->ready[at] = 0;
    qxAtomicStore32(&s->head, s->head + 1);
  });
  if (stopped) s->finished = 1;
  InputReadAheadQueue(list);
}

void InputReadAheadTake(InputRecord* list) {
  InputListState* l = list->list;
  ReadAheadState* s = l->readAhead;
  if (!s) return;
  MoveReady(list);
  if (s->head == s->tail) {
    if (s->finished) FreeState(list);
    return;
  }
  if (l->preopenedCount) return;
  // Wait for the oldest record: on the event while jobs run, else decode it here.
  while (!qxAtomicLoad32(&s->ready[s->tail % INPUT_READ_AHEAD_RING])) {
    InputReadAheadQueue(list);
    const uint32_t inFlight = uint32_t(qxAtomicLoad32(&s->inFlight));
    // Every allowed worker is busy and the oldest record was not ready, so the boost countdown
    // restarts; each fill lowers it by one.
    if (inFlight >= s->allowed) qxAtomicStore32(InputBoostCountdown(), INPUT_BOOST_FILLS);
    // Ready is read again after the count because a job may have finished the oldest record in
    // between. If no job runs and it is still not ready, it is unclaimed, so the decode below
    // takes exactly that record.
    if (inFlight > 0 || qxAtomicLoad32(&s->ready[s->tail % INPUT_READ_AHEAD_RING]))
      qxSemaphoreDecrementOrWait(&s->event, 1);
    else
      InputReadAheadDecodeOne(s);
  }
  MoveReady(list);
}

void InputReadAheadDrain(InputRecord* list) {
  InputListState* l = list->list;
  ReadAheadState* s = l->readAhead;
  if (!s) return;
  qxAtomicStore32(&s->draining, 1);
  WaitForJobs(s);
  // Ready flags are not consulted: records that no job claimed move over undecoded.
  for (; s->tail != s->head; s->tail += 1) {
    InputRecord* record = s->ring[s->tail % INPUT_READ_AHEAD_RING];
    record->message = list->message;
    l->preopened[l->preopenedCount++] = record;
  }
  FreeState(list);
}

void InputPreloadStills(InputRecord* list) {
  InputListState* l = list->list;
  const uint32_t left = list->includedCount - std::min(list->nextIncludedIndex, list->includedCount);
  // The count includes the current entry: 8 workers and 200 frames left mean at most 7 entries
  // opened and 8 decoded.
  const uint32_t items = std::min(left, std::min(InputWorkerCount(), INPUT_READ_AHEAD_RING));
  if (items < 2) return;
  const uint32_t n = InputBudgetFit(INPUT_SIDE_READER, InputEntryFrameBytes(l->entry), items - 1);
  if (!n) return;
  PreloadItems batch{};
  batch.records[0] = l->entry;
  uint32_t count = 1;
  OpenAhead(list, n, [&](InputRecord* entry) { batch.records[count++] = entry; });
  if (count < 2) return;
  // No record gives messages while it is decoded away from the list's thread.
  const InputMessageCallback message = l->entry->message;
  l->entry->message = nullptr;
  FrameJob job{"Preload stills", PreloadItem, count, &batch, 0};
  FrameJobRun(&job);
  l->entry->message = message;
  for (uint32_t i = 1; i < count; ++i) {
    batch.records[i]->message = list->message;
    l->preopened[l->preopenedCount++] = batch.records[i];
  }
}
