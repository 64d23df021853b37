// Asynchronous decode: up to 64 process-wide decode threads ("KivoT00" to "KivoT63") that take the
// shares of a frame (second-generation slices, or the luma and chroma pieces of a first-generation
// frame) in parallel while the caller does other work. The caller begins the frame, posts the threads
// it names, and later waits: the frame ends on the caller once every share is done and no thread is
// still inside the handle. A thread serves every handle that names it. Failures return 0 and leave the
// last-error text.
#pragma once

#include <cstdint>

#include "kivo/runtime/kivo_open.h"

constexpr uint32_t KivoAsyncThreads = 64;

// Starts decode thread n (0 to 63). Mode 0 is a thread of its own; other modes are taken as 0.
int KivoStartAsyncThread(uint32_t n, int32_t mode = 0);
// Tells the listed threads to stop; 1 when at least one was told.
int KivoSignalAsyncThreadsStop(const uint32_t* threads, int32_t count);
// Tells the listed threads to stop and waits for each to end; 1 when at least one ended. A stopping
// thread first finishes the shares of the frames that name it.
int KivoStopAsyncThreads(const uint32_t* threads, int32_t count);

// Starts the decode of the current frame on the listed threads (indexes that are out of range, not
// running or repeated are left out; the caller's list is not changed). 0 when nothing was started.
int KivoDecodeFrameAsync(HKIVO handle, const uint32_t* threads, int32_t count);
// Waits for the handle's asynchronous decode and ends the frame: 1 when it is done (or none was
// running), 0 when the limit ran out first. Negative microseconds wait without limit.
int KivoDecodeFrameAsyncWait(HKIVO handle, int32_t microseconds);
