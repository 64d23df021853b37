#include "kivo/runtime/kivo_async.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_registry.h"
#include "kivo/runtime/kivo_service_threads.h"
#include "platform/atomics.h"
#include "platform/threads.h"
#include "platform/timer.h"

namespace {

constexpr uint32_t kStackSize = 0x18000;
constexpr int32_t kDefaultPriority = 0;  // normal priority
constexpr uint32_t kNoAffinity = 0;

enum : uint32_t { kNotStarted = 0, kRunning = 1, kStopping = 2 };

// The records live for the process: a wake-up posted to a thread that is stopping lands in a
// semaphore that still exists, and costs the thread at most one more pass.
struct AsyncThread {
  uint32_t state;  // atomic
  qxThreadRecord thread;
  qxSemaphoreRecord wakeUp;
  char name[8];
};
AsyncThread threads[KivoAsyncThreads];

bool makeWakeUps() {
  static std::once_flag once;
  static bool made;
  std::call_once(once, [] {
    made = true;
    for (AsyncThread& t : threads) made = made && qxSemaphoreCreate(&t.wakeUp, 0, 0x7FFFFFFF);
  });
  return made;
}

uint32_t stateOf(uint32_t n) { return qxAtomicLoad32(&threads[n].state); }

// One pass of thread n over the open handles: on each handle whose asynchronous decode names it, take
// shares until none is left. A share of a closing handle is taken without decoding, so that its
// waiter is still released. With `untilStopped` the pass ends as soon as the thread is told to stop.
void workPass(uint32_t n, bool untilStopped) {
  const uint64_t bit = uint64_t{1} << n;
  for (uint32_t slot = 1; slot <= KivoRegistrySlots; ++slot) {
    if (untilStopped && stateOf(n) != kRunning) return;
    auto* h = static_cast<HKIVO>(KivoRegistryAcquire(slot));
    if (!h) continue;
    if (qxAtomicLoad32(&h->asyncDecoding) && (qxAtomicLoad64(&h->asyncThreadMask) & bit)) {
      for (uint32_t claim; (claim = KivoClaimWork(&h->slices, 1, h->asyncThreadCount)) != 0;) {
        if (!qxAtomicLoad32(&h->closeStep)) KivoDecodeDispatch(h, claim);
        qxAtomicAdd32(&h->outstandingWork, ~0u);
      }
    }
    KivoRegistryRelease(slot, 1);
  }
}

int32_t asyncThreadMain(void* argument) {
  const auto n = uint32_t(reinterpret_cast<uintptr_t>(argument));
  for (;;) {
    qxSemaphoreDecrementOrWait(&threads[n].wakeUp, qxWaitForever);
    if (stateOf(n) != kRunning) break;
    workPass(n, true);
  }
  // The last pass finishes the shares of every frame that still names this thread.
  workPass(n, false);
  return 1;
}

int tellStop(uint32_t n) {
  if (n >= KivoAsyncThreads) {
    KivoSetError("Out of range thread number.");
    return 0;
  }
  if (stateOf(n) != kRunning) {
    KivoSetError("Thread wasn't started.");
    return 0;
  }
  qxAtomicStore32(&threads[n].state, kStopping);
  qxSemaphoreIncrement(&threads[n].wakeUp, 1);
  return 1;
}

int workDone(void* handle, void*) { return qxAtomicLoad32(&static_cast<HKIVO>(handle)->outstandingWork) == 0; }

}  // namespace

int KivoStartAsyncThread(uint32_t n, int32_t /*mode*/) {
  if (n >= KivoAsyncThreads) {
    KivoSetError("Out of range thread number.");
    return 0;
  }
  AsyncThread& t = threads[n];
  if (stateOf(n) != kNotStarted) {
    KivoSetError("Already loaded on this thread number.");
    return 0;
  }
  if (!KivoLibraryInit() || !makeWakeUps()) {
    KivoSetError("qxSemaphoreCreate failed.");
    return 0;
  }
  std::snprintf(t.name, sizeof t.name, "KivoT%02u", n);
  qxAtomicStore32(&t.state, kRunning);
  void* argument = reinterpret_cast<void*>(uintptr_t{n});
  if (!qxThreadCreate(&t.thread, asyncThreadMain, argument, kStackSize, kDefaultPriority, kNoAffinity, t.name)) {
    qxAtomicStore32(&t.state, kNotStarted);
    KivoSetError("qxThreadCreate failed.");
    return 0;
  }
  qxSemaphoreIncrement(&t.wakeUp, 1);  // one pass at once
  return 1;
}

int KivoSignalAsyncThreadsStop(const uint32_t* list, int32_t count) {
  int any = 0;
  for (int32_t i = 0; list && i < count; ++i) any |= tellStop(list[i]);
  return any;
}

int KivoStopAsyncThreads(const uint32_t* list, int32_t count) {
  for (int32_t i = 0; list && i < count; ++i)
    if (list[i] >= KivoAsyncThreads || stateOf(list[i]) != kStopping) tellStop(list[i]);
  int any = 0;
  for (int32_t i = 0; list && i < count; ++i) {
    const uint32_t n = list[i];
    if (n >= KivoAsyncThreads || stateOf(n) != kStopping) continue;
    qxThreadWaitDone(&threads[n].thread);
    qxAtomicStore32(&threads[n].state, kNotStarted);
    any = 1;
  }
  return any;
}

int KivoDecodeFrameAsync(HKIVO h, const uint32_t* list, int32_t count) {
  if (!h || !list || count <= 0) return 0;
  if (qxAtomicLoad32(&h->asyncDecoding)) {
    KivoSetError("There is already an async decompression in progress on this HKIVO.");
    return 0;
  }
  if (!h->registrySlot) {
    KivoSetError("This HKIVO can't be decompressed.");
    return 0;
  }
  // The running threads of the list, each once, in a list of our own: the caller's stays as it was.
  uint32_t kept[KivoAsyncThreads];
  uint32_t k = 0;
  uint64_t mask = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t n = list[i];
    if (n >= KivoAsyncThreads || (mask >> n & 1) || stateOf(n) != kRunning) continue;
    mask |= uint64_t{1} << n;
    kept[k++] = n;
  }
  if (k == 0) {
    KivoSetError("All bad threads indexes used.");
    return 0;
  }
  if (!KivoDecodeDispatch(h, KIVO_DECODE_BEGIN)) return 0;

  // Count the shares as the threads will claim them: k threads take part x slices / k each.
  qxAtomicStore32(&h->slices.claimCounter, 0u);
  uint32_t shares = 0;
  while (shares < k && KivoClaimWork(&h->slices, 1, k)) shares++;
  h->asyncThreadMask = mask;
  h->asyncThreadCount = k;
  qxAtomicStore32(&h->outstandingWork, shares);
  qxAtomicStore32(&h->slices.claimCounter, 0u);
  qxAtomicStore32(&h->asyncDecoding, 1u);
  for (uint32_t i = 0; i < k; ++i) qxSemaphoreIncrement(&threads[kept[i]].wakeUp, 1);
  return 1;
}

int KivoDecodeFrameAsyncWait(HKIVO h, int32_t microseconds) {
  if (!h || !qxAtomicLoad32(&h->asyncDecoding)) return 1;
  // In 64 bits, so that a limit near the top of the type stays a limit.
  const int32_t limit = microseconds < 0 ? -1 : int32_t((int64_t{microseconds} + 999) / 1000);
  const uint32_t start = TimerReadMs();
  if (!KivoRegistryWaitFor(h->registrySlot, 0, workDone, nullptr, limit)) return 0;
  // No thread takes up the handle any more; those still inside it are leaving.
  qxAtomicStore32(&h->asyncDecoding, 0u);
  const int32_t rest = limit < 0 ? -1 : int32_t(std::max<int64_t>(0, int64_t{limit} - (TimerReadMs() - start)));
  if (!KivoRegistryWaitFor(h->registrySlot, KIVO_SLOT_REFERENCES, nullptr, nullptr, rest)) {
    qxAtomicStore32(&h->asyncDecoding, 1u);
    return 0;
  }
  KivoDecodeDispatch(h, KIVO_DECODE_FINISH);
  return 1;
}
