// Read-ahead: the frames of a handle are read ahead of their use, in 128 KB units aligned in position
// space, into a page-aligned ring per handle, optionally at a simulated medium speed. A ring smaller
// than the file may loop: after the last frame it continues with the first frame's data, each pass k
// shifted by k x period, so position p always lies at ring offset p mod ring size. A file that fits is
// read once into a ring of its own size and never again. Frames are taken from the ring on the
// caller's thread; what the ring does not hold is read on the caller's thread, or by the read-ahead
// service routine for the handles it serves. The preload reads all frame data into memory at open
// instead.
#pragma once

#include <cstdint>

#include "kivo/runtime/kivo_header.h"
#include "kivo/runtime/kivo_open.h"

constexpr uint64_t KivoIoUnit = 0x20000;
constexpr uint64_t KivoIoMinimumSize = 0x41000;

// At open, after the index: chooses the ring size and allocates the ring, or (preload) reads all frame
// data into memory and closes the file. KIVO_ERROR_NONE, or the open error code.
KivoOpenError KivoIoSetUp(HKIVO handle, const KivoOpenParams& params);
// Reads units into the ring on the calling thread until it is full or the file is read.
void KivoIoFill(HKIVO handle);
// Reads one unit into the ring on the calling thread, when there is room and more to read.
void KivoIoReadAheadOnce(HKIVO handle);
// Takes the handle's current frame (frame offset and size) into the frame read buffer at the frame's
// file alignment modulo 128 and points the frame data there. When the ring does not hold the frame yet
// the read is left pending for KivoIoFinishFrameRead.
void KivoIoReadFrame(HKIVO handle);
// Completes a pending frame read: on this thread when the read-ahead routine does not serve the
// handle, else by waiting for it. A failed or short read raises the IO error and the error flag.
void KivoIoFinishFrameRead(HKIVO handle);
// Lets the file go at close: raises the abort flag and closes the file, under the slot's IO lock when
// the read-ahead routine serves the handle.
void KivoIoReleaseFile(HKIVO handle);

// Looping on or off (any non-zero value is on); wakes the read-ahead thread. Null does nothing.
void KivoSetIOLoop(HKIVO handle, int on);
// The ring capacity at the consumer while another unit can still be read, else the bytes buffered.
uint64_t KivoIoBufferSize(HKIVO handle);

// One round of the read-ahead service over all registered handles it serves (io.threadReads): closes
// the files of closing handles, performs pending frame reads, then reads one unit for the handle whose
// ring is emptiest, favouring the one filled last. 1 when it did any work. `stop` (may be null) ends
// the walk early when it becomes non-zero.
int KivoIoServiceRound(const uint32_t* stop);
// The function that wakes the read-ahead thread (null: none runs); called when a frame was taken,
// a read is pending, looping changed or a file was let go.
void KivoIoSetWakeHook(void (*wake)());
