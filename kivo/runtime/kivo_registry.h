// The process-wide table of open handles through which the service threads find them and lock them
// against each other and against the close, without a mutex. Each of the 128 slots is one 64-bit word:
// the handle's address (handles are 2048-byte aligned, so the low 11 bits are free) or-ed with a
// reference count and lock bits, changed only by atomic compare-exchange. Threads that must wait for a
// slot sleep on that slot's semaphore. Slot numbers are 1 to 128; 0 means not registered.
#pragma once

#include <cstdint>

constexpr uint32_t KivoRegistrySlots = 128;

constexpr uint64_t KIVO_SLOT_REFERENCES = 0x7F;  // asynchronous decode threads working on the handle (0 to 127)
constexpr uint64_t KIVO_SLOT_SOUND_LOCK = 0x80;
constexpr uint64_t KIVO_SLOT_IO_LOCK = 0x100;
constexpr uint64_t KIVO_SLOT_SLEEPER = 0x200;  // a thread sleeps on the slot's semaphore
constexpr uint64_t KIVO_SLOT_CLOSING = 0x400;  // being filled or closing: no new reference or lock
constexpr uint64_t KIVO_SLOT_BUSY = 0x1FF;     // references and locks
constexpr uint64_t KIVO_SLOT_HANDLE_ALIGNMENT = 2048;

// Makes the 128 slot semaphores once per process; 0 when they cannot be made.
int KivoRegistryInit();

// Takes the first free slot for the handle; 0 when all are taken.
uint32_t KivoRegistryAdd(void* handle);
void KivoRegistryMarkClosing(uint32_t slot);
// One more reference; null when the slot is free, closing or holds 127 references.
void* KivoRegistryAcquire(uint32_t slot);
// Gives back references (1 each) or locks; wakes the threads that sleep on the slot.
void KivoRegistryRelease(uint32_t slot, uint64_t bits);
// Takes the lock bits; null when the slot is free or closing, or (without wait) when a bit is held.
// With wait, spins briefly and then sleeps until the bits are free or the slot starts closing.
void* KivoRegistryLock(uint32_t slot, uint64_t bits, int wait);
// As KivoRegistryLock without waiting; *busy is 1 when the bits were held.
void* KivoRegistryTryLock(uint32_t slot, uint64_t bits, int* busy);
// Waits until `test` (when given) holds for the handle, or else until `mask` is clear in the slot
// word: -1 milliseconds waits without limit, 0 tests once. 1 when the condition held, 0 on time-out.
int KivoRegistryWaitFor(uint32_t slot, uint64_t mask, int (*test)(void* handle, void* context), void* context,
                        int32_t milliseconds);
void KivoRegistryClear(uint32_t slot);
// The slot word as it is now (for tests and diagnostics).
uint64_t KivoRegistryWord(uint32_t slot);
