/*
 * Packs each handle's address, reference count and lock bits into one atomic word, so threads can
 * share and close handles without a mutex. A slot is claimed, handed out through references and
 * locks, marked closing and finally cleared. Taking retries a compare-exchange on the word;
 * releasing subtracts the same bits and then posts the slot's semaphore. Waiters spin, sleep and
 * test the word again after waking, so a surplus post does no harm.
 */
#include "kivo/runtime/kivo_registry.h"

#include <mutex>

#include "platform/atomics.h"
#include "platform/threads.h"
#include "platform/timer.h"

namespace {

constexpr uint64_t kAddressMask = ~uint64_t{KIVO_SLOT_HANDLE_ALIGNMENT - 1};
constexpr int kSpinRounds = 64;

struct Registry {
  uint64_t words[KivoRegistrySlots];
  // Sleepers per slot. A releaser posts once per sleeper, so a thread that sleeps while another
  // waiter on the same slot was just woken is still woken by the next release.
  uint32_t sleepers[KivoRegistrySlots];
  qxSemaphoreRecord semaphores[KivoRegistrySlots];
  int initialised;
};

Registry registry;

uint64_t* word(uint32_t slot) { return &registry.words[slot - 1]; }
bool validSlot(uint32_t slot) { return slot >= 1 && slot <= KivoRegistrySlots; }

// Callers change the word first. A sleeper counts itself and then tests the word, so it either
// sees the change or is counted here; a post it does not use stays in the semaphore.
void wakeSleepers(uint32_t slot) {
  uint32_t sleepers = qxAtomicLoad32(&registry.sleepers[slot - 1]);
  if (sleepers) qxSemaphoreIncrement(&registry.semaphores[slot - 1], static_cast<int32_t>(sleepers));
}

// Sleeps on the slot's semaphore until posted or for at most `ms` (qxWaitForever: no limit).
// `stillWaiting` is tested again after the sleeper is counted and the sleeper bit set, so a release
// between the caller's test and the sleep is not missed.
template <class StillWaiting>
void sleepOnSlot(uint32_t slot, uint32_t ms, StillWaiting stillWaiting) {
  qxAtomicAdd32(&registry.sleepers[slot - 1], 1u);
  __atomic_fetch_or(word(slot), uint64_t{KIVO_SLOT_SLEEPER}, __ATOMIC_SEQ_CST);
  if (stillWaiting()) qxSemaphoreDecrementOrWait(&registry.semaphores[slot - 1], ms);
  // Adding ~0u subtracts one, and an old value of 1 means the last sleeper is leaving.
  if (qxAtomicAdd32(&registry.sleepers[slot - 1], ~0u) == 1)
    __atomic_fetch_and(word(slot), ~uint64_t{KIVO_SLOT_SLEEPER}, __ATOMIC_SEQ_CST);
}

}  // namespace

int KivoRegistryInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (uint32_t i = 0; i < KivoRegistrySlots; ++i) {
      // A failure at index 3 destroys 2, 1 and 0. call_once still counts as done, so later calls
      // return 0 without another try.
      if (!qxSemaphoreCreate(&registry.semaphores[i], 0, 0x7FFFFFFF)) {
        while (i-- > 0) qxSemaphoreDestroy(&registry.semaphores[i]);
        return;
      }
    }
    qxAtomicStore32(&registry.initialised, 1);
  });
  return qxAtomicLoad32(&registry.initialised);
}

uint32_t KivoRegistryAdd(void* handle) {
  auto address = reinterpret_cast<uint64_t>(handle);
  for (uint32_t slot = 1; slot <= KivoRegistrySlots; ++slot) {
    // The closing bit keeps others out until the bare address is stored: 0x4000 goes in as 0x4400,
    // then becomes 0x4000. The address must be non-zero and aligned, or its low bits would read as
    // references and locks.
    if (qxAtomicCompareExchange64(word(slot), address | KIVO_SLOT_CLOSING, uint64_t{0}) == 0) {
      qxAtomicStore64(word(slot), address);
      return slot;
    }
  }
  return 0;
}

void KivoRegistryMarkClosing(uint32_t slot) {
  if (!validSlot(slot)) return;
  __atomic_fetch_or(word(slot), uint64_t{KIVO_SLOT_CLOSING}, __ATOMIC_SEQ_CST);
  wakeSleepers(slot);  // lock waiters give up on a closing slot
}

void* KivoRegistryAcquire(uint32_t slot) {
  if (!validSlot(slot)) return nullptr;
  uint64_t old = qxAtomicLoad64(word(slot));
  for (;;) {
    // One reference beyond 127 would carry into the sound lock bit: 0x7F + 1 = 0x80.
    if (old == 0 || (old & KIVO_SLOT_CLOSING) || (old & KIVO_SLOT_REFERENCES) == KIVO_SLOT_REFERENCES) return nullptr;
    if (qxAtomicCompareExchange64Expected(word(slot), &old, old + 1)) return reinterpret_cast<void*>(old & kAddressMask);
  }
}

void KivoRegistryRelease(uint32_t slot, uint64_t bits) {
  if (!validSlot(slot)) return;
  // The caller must hold these bits: 0x103 - 0x100 leaves 3 references, but subtracting a clear
  // bit would borrow from higher ones.
  __atomic_fetch_sub(word(slot), bits, __ATOMIC_SEQ_CST);
  wakeSleepers(slot);
}

void* KivoRegistryTryLock(uint32_t slot, uint64_t bits, int* busy) {
  *busy = 0;
  if (!validSlot(slot)) return nullptr;
  uint64_t old = qxAtomicLoad64(word(slot));
  for (;;) {
    if (old == 0 || (old & KIVO_SLOT_CLOSING)) return nullptr;
    if (old & bits) {
      *busy = 1;
      return nullptr;
    }
    if (qxAtomicCompareExchange64Expected(word(slot), &old, old | bits)) return reinterpret_cast<void*>(old & kAddressMask);
  }
}

void* KivoRegistryLock(uint32_t slot, uint64_t bits, int wait) {
  for (;;) {
    int busy;
    void* handle = KivoRegistryTryLock(slot, bits, &busy);
    if (handle || !busy || !wait) return handle;
    auto held = [&] {
      uint64_t w = qxAtomicLoad64(word(slot));
      return w != 0 && !(w & KIVO_SLOT_CLOSING) && (w & bits);
    };
    for (int round = 0; round < kSpinRounds && held(); ++round) qxCpuPause();
    // Another thread may take the bits first after a wake-up, so the loop tries again; once the
    // slot is closing, that try returns null with busy 0.
    if (held()) sleepOnSlot(slot, qxWaitForever, held);
  }
}

int KivoRegistryWaitFor(uint32_t slot, uint64_t mask, int (*test)(void* handle, void* context), void* context,
                        int32_t milliseconds) {
  if (!validSlot(slot)) return 0;
  // A given test replaces the mask. On a cleared slot the test gets a null handle, while a mask
  // condition holds at once.
  auto holds = [&] {
    uint64_t w = qxAtomicLoad64(word(slot));
    return test ? test(reinterpret_cast<void*>(w & kAddressMask), context) != 0 : (w & mask) == 0;
  };
  if (holds()) return 1;
  if (milliseconds == 0) return 0;
  for (int round = 0; round < kSpinRounds; ++round) {
    qxCpuPause();
    if (holds()) return 1;
  }
  uint32_t start = TimerReadMs();
  for (;;) {
    uint32_t left = qxWaitForever;
    if (milliseconds > 0) {
      // Unsigned subtraction survives a timer wrap: 0xFFFFFFF0 to 0x10 is 32 ms.
      uint32_t spent = TimerReadMs() - start;
      if (spent >= uint32_t(milliseconds)) return holds() ? 1 : 0;
      left = uint32_t(milliseconds) - spent;
    }
    sleepOnSlot(slot, left, [&] { return !holds(); });
    if (holds()) return 1;
  }
}

void KivoRegistryClear(uint32_t slot) {
  // Overwrites references and locks too and wakes nobody, so users must be finished: a later
  // release would subtract from zero or from the next handle's word.
  if (validSlot(slot)) qxAtomicStore64(word(slot), uint64_t{0});
}

uint64_t KivoRegistryWord(uint32_t slot) { return validSlot(slot) ? qxAtomicLoad64(word(slot)) : 0; }
