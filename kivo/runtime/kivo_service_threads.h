// The library's one-time initialisation, its two process-wide locks, and the two service threads that
// serve every open handle: "Kivo IO" runs the read-ahead service rounds, "Kivo Snd" the sound mixer's
// passes. A service thread starts with the first handle that uses it, is told to stop when its last
// user closes (unless a user was opened with KIVO_OPEN_KEEP_SERVICE_THREADS) and may start again for a
// later handle. Every start, release and wait runs under the thread-control lock.
#pragma once

#include <cstdint>

#include "kivo/runtime/kivo_open.h"

enum KivoServiceKind : uint32_t {
  KIVO_SERVICE_IO = 0,     // "Kivo IO"
  KIVO_SERVICE_SOUND = 1,  // "Kivo Snd"
};
static_assert(KIVO_SERVICE_KINDS == 2);

// Once per process, from every open and every decode-thread start: the sound lock, the thread-control
// lock, the registry's semaphores and the read-ahead wake-up. 1 when the library is ready.
int KivoLibraryInit();

// The sound lock (recursive): held by the sound thread around each mixer pass and by every change of
// the mixer's tracks.
void KivoSoundLock();
void KivoSoundUnlock();
// Takes the sound lock only when it is free at once; true when taken.
bool KivoSoundTryLock();

// Starts the thread for the handle, or joins the one that runs, and marks the handle as its user.
// 1 when the thread runs for the handle; 0 when it cannot be started ("Kivo Snd" also when no body
// was given).
int KivoServiceThreadStart(KivoServiceKind kind, HKIVO handle);
// At close: gives up the handle's use of both threads; a thread whose last user this was is told to
// stop, and is waited for. `milliseconds` bounds the waits (-1: no limit); 0 when one ran out, and
// calling again goes on where it stopped. 1 when done.
int KivoServiceThreadsRelease(HKIVO handle, int32_t milliseconds);
// Wakes the thread (nothing when it does not run).
void KivoServiceThreadWake(KivoServiceKind kind);

// For the body of a service thread: sleeps until woken or for `milliseconds` (-1: no limit); 1 when
// woken. The stop flag is raised when the thread must end; its body then returns.
int KivoServiceThreadSleep(KivoServiceKind kind, int32_t milliseconds);
const uint32_t* KivoServiceThreadStopFlag(KivoServiceKind kind);

// The body of "Kivo Snd", run on that thread until its stop flag is up (the library's own,
// KivoSoundThreadBody, from the one-time initialisation on); null: the thread cannot start.
void KivoSetSoundThreadBody(void (*body)());
