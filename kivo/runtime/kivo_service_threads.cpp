#include "kivo/runtime/kivo_service_threads.h"

#include <algorithm>
#include <mutex>

#include "kivo/runtime/kivo_readahead.h"
#include "kivo/runtime/kivo_registry.h"
#include "kivo/runtime/kivo_sound_tracks.h"
#include "kivo/runtime/sound_mixer.h"
#include "platform/atomics.h"
#include "platform/threads.h"
#include "platform/timer.h"

namespace {

constexpr uint32_t kStackSize = 0x18000;
constexpr uint32_t kNoAffinity = 0;

constexpr const char* kNames[KIVO_SERVICE_KINDS] = {"Kivo IO", "Kivo Snd"};
// Steps above normal priority: the sound thread a step above the read-ahead, so that on a busy
// machine the output's queue is refilled before it runs dry. A process without the privilege to
// raise a priority keeps the default one.
constexpr int32_t kPrioritySteps[KIVO_SERVICE_KINDS] = {1, 2};

struct ServiceThread {
  void (*body)();  // of the thread that runs, set before it starts
  qxThreadRecord thread;
  // Made once with the library and never destroyed, so a wake-up from any thread at any time is safe;
  // a wake-up the thread did not need only costs it one more round.
  qxSemaphoreRecord wakeUp;
  uint32_t running;  // atomic
  uint32_t stop;     // atomic
  uint32_t users;    // handles using the thread
  uint32_t started;  // threads started so far
  uint32_t joined;   // the start count of the last thread waited for
};

ServiceThread services[KIVO_SERVICE_KINDS];
qxMutexRecord soundLock;
qxMutexRecord controlLock;
void (*soundBody)();
int ready;

uint32_t waitMs(int32_t milliseconds) { return milliseconds < 0 ? qxWaitForever : uint32_t(milliseconds); }

// Milliseconds left of a limit taken at `start`; -1 stays -1.
int32_t msLeft(int32_t limit, uint32_t start) {
  if (limit < 0) return -1;
  return int32_t(std::max<int64_t>(0, int64_t{limit} - (TimerReadMs() - start)));
}

void readAheadBody() {
  ServiceThread& t = services[KIVO_SERVICE_IO];
  for (;;) {
    KivoServiceThreadSleep(KIVO_SERVICE_IO, -1);
    if (qxAtomicLoad32(&t.stop)) return;
    while (KivoIoServiceRound(&t.stop) && !qxAtomicLoad32(&t.stop)) {
    }
  }
}

int32_t serviceThreadMain(void* argument) {
  static_cast<ServiceThread*>(argument)->body();
  return 1;
}

// Under the control lock: a thread that was told to stop and has ended (or ends within the limit) is
// joined. False on time-out.
bool joinStopped(ServiceThread& t, int32_t milliseconds) {
  if (!qxThreadWaitDoneTimeout(&t.thread, waitMs(milliseconds), nullptr)) return false;
  t.joined = t.started;
  qxAtomicStore32(&t.running, 0u);
  return true;
}

// Waits for the thread of start count `generation` to end, unless it was waited for already.
int waitForGeneration(KivoServiceKind kind, uint32_t generation, int32_t milliseconds) {
  ServiceThread& t = services[kind];
  const uint32_t start = TimerReadMs();
  if (!qxMutexLockTimeout(&controlLock, waitMs(milliseconds))) return 0;
  const bool done = t.joined >= generation || joinStopped(t, msLeft(milliseconds, start));
  qxMutexUnlock(&controlLock);
  return done;
}

void wakeReadAhead() { KivoServiceThreadWake(KIVO_SERVICE_IO); }

}  // namespace

int KivoLibraryInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    qxMutexCreate(&soundLock, 1);
    qxMutexCreate(&controlLock, 2);
    for (ServiceThread& t : services)
      if (!qxSemaphoreCreate(&t.wakeUp, 0, 0x7FFFFFFF)) return;
    if (!KivoRegistryInit()) return;
    KivoIoSetWakeHook(wakeReadAhead);
    soundBody = KivoSoundThreadBody;
    SoundSetLockHooks(KivoSoundLock, KivoSoundUnlock);
    qxAtomicStore32(&ready, 1);
  });
  return qxAtomicLoad32(&ready);
}

void KivoSoundLock() { qxMutexLock(&soundLock); }
void KivoSoundUnlock() { qxMutexUnlock(&soundLock); }
bool KivoSoundTryLock() { return qxMutexLockTimeout(&soundLock, 0) != 0; }

int KivoServiceThreadStart(KivoServiceKind kind, HKIVO h) {
  if (h->usesServiceThread[kind]) return 1;
  ServiceThread& t = services[kind];
  qxMutexLock(&controlLock);
  if (qxAtomicLoad32(&t.running) && qxAtomicLoad32(&t.stop)) joinStopped(t, -1);
  if (!qxAtomicLoad32(&t.running)) {
    t.body = kind == KIVO_SERVICE_IO ? readAheadBody : soundBody;
    qxAtomicStore32(&t.stop, 0u);
    const int32_t priority = qxThreadPriorityAdjust(3, kPrioritySteps[kind]);
    if (t.body && qxThreadCreate(&t.thread, serviceThreadMain, &t, kStackSize, priority, kNoAffinity, kNames[kind])) {
      qxAtomicStore32(&t.running, 1u);
      t.started++;
    }
  }
  const bool runs = qxAtomicLoad32(&t.running);
  if (runs) {
    t.users++;
    h->usesServiceThread[kind] = 1;
  }
  qxMutexUnlock(&controlLock);
  return runs;
}

int KivoServiceThreadsRelease(HKIVO h, int32_t milliseconds) {
  const uint32_t start = TimerReadMs();
  if (h->usesServiceThread[KIVO_SERVICE_IO] || h->usesServiceThread[KIVO_SERVICE_SOUND]) {
    if (!qxMutexLockTimeout(&controlLock, waitMs(milliseconds))) return 0;
    for (uint32_t kind = 0; kind < KIVO_SERVICE_KINDS; ++kind) {
      ServiceThread& t = services[kind];
      if (!h->usesServiceThread[kind]) continue;
      h->usesServiceThread[kind] = 0;
      if (--t.users != 0 || (h->flags & KIVO_OPEN_KEEP_SERVICE_THREADS)) continue;
      if (qxAtomicLoad32(&t.running) && !qxAtomicLoad32(&t.stop)) {
        qxAtomicStore32(&t.stop, 1u);
        qxSemaphoreIncrement(&t.wakeUp, 1);
        h->serviceThreadGeneration[kind] = t.started;
      }
    }
    qxMutexUnlock(&controlLock);
  }
  for (uint32_t kind = 0; kind < KIVO_SERVICE_KINDS; ++kind) {
    uint32_t& generation = h->serviceThreadGeneration[kind];
    if (generation == 0) continue;
    if (!waitForGeneration(KivoServiceKind(kind), generation, msLeft(milliseconds, start))) return 0;
    generation = 0;
  }
  return 1;
}

void KivoServiceThreadWake(KivoServiceKind kind) {
  ServiceThread& t = services[kind];
  if (qxAtomicLoad32(&t.running)) qxSemaphoreIncrement(&t.wakeUp, 1);
}

int KivoServiceThreadSleep(KivoServiceKind kind, int32_t milliseconds) {
  return qxSemaphoreDecrementOrWait(&services[kind].wakeUp, waitMs(milliseconds));
}

const uint32_t* KivoServiceThreadStopFlag(KivoServiceKind kind) { return &services[kind].stop; }

void KivoSetSoundThreadBody(void (*body)()) {
  KivoLibraryInit();
  qxMutexLock(&controlLock);
  soundBody = body;
  qxMutexUnlock(&controlLock);
}
