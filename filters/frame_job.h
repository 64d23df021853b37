// Frame pixel codes and frame jobs: the layouts in which frames move between the readers, the frame
// filters, the resizer and the writers, and the one way every whole-frame pass runs on the job pool.
//
// A pass is cut into independent items (rows, bands, byte ranges) and run as a FrameJob that lives on
// the stack of the thread that starts it: the calling thread and the free workers of the job pool each
// run a participant function that takes items by an atomic next-index counter until none are left.
// A tool hands its job pool over once, before it opens inputs (InputSetParallelFor, InputSetThreadPool);
// without a dispatcher every pass runs on the calling thread alone, with the same result.
#pragma once

#include <cstdint>

#include "platform/job_pool.h"

// FramePixelCode: the five frame layouts.
enum FramePixelCode : int32_t {
  FRAME_PIXEL_BGR8 = 0,       // 3 bytes: B, G, R, sRGB-encoded
  FRAME_PIXEL_BGRX8 = 1,      // 4 bytes: B, G, R, X (ignored; the pixel is opaque)
  FRAME_PIXEL_BGRA8 = 2,      // 4 bytes: B, G, R, A (0 transparent, 255 opaque)
  FRAME_PIXEL_BGRX_F32 = 3,   // 16 bytes: B, G, R, X as floats in linear light; alpha reads as 1.0
  FRAME_PIXEL_BGRA_F32 = 4,   // 16 bytes: B, G, R, A as floats in linear light, alpha 0.0 to 1.0
};

inline bool FramePixelHasAlpha(int32_t code) { return ((code - 2) & ~2) == 0; }
inline bool FramePixelIsFloat(int32_t code) { return code >= FRAME_PIXEL_BGRX_F32; }
// 3, 4 or 16.
inline int32_t FramePixelBytes(int32_t code) {
  return code == FRAME_PIXEL_BGR8 ? 3 : FramePixelIsFloat(code) ? 16 : 4;
}
// The code of a frame of 24, 32 or 128 bits per pixel; `alpha` is true when the consumer wants alpha
// and the source has it. Bit counts other than 24 and 128 count as 32.
inline int32_t FramePixelCodeFromBits(int32_t bits, bool alpha) {
  if (bits == 24) return FRAME_PIXEL_BGR8;
  if (bits == 128) return alpha ? FRAME_PIXEL_BGRA_F32 : FRAME_PIXEL_BGRX_F32;
  return alpha ? FRAME_PIXEL_BGRA8 : FRAME_PIXEL_BGRX8;
}

// A frame buffer: rows run top first; a row holds width x FramePixelBytes meaningful bytes and may be
// padded to the pitch.
struct FrameBuffer {
  uint8_t* base;
  int32_t pitch;  // bytes
  uint32_t width, height;
  int32_t pixelCode;
};

struct FrameJob;
// Runs one item of a pass; index is below the job's item count.
using FrameJobItemFunction = void (*)(FrameJob* job, uint32_t index);

// One pass. The item function reads what it needs from params, which stays unchanged during the
// pass; the next index is the only field that participants change, and only by atomic add.
struct FrameJob {
  const char* name;  // names the pass ("Convert frame", "Clearing", ...); not read by the pass
  FrameJobItemFunction itemFunction;
  uint32_t itemCount;
  const void* params;
  uint32_t nextIndex;
};

// A participant: runs items of the job given as void* with its slot (0 for the first, distinct among
// the participants of one pass): the job pool's JobFunction.
using FrameJobParticipant = JobFunction;
// A dispatcher: runs participant(job, slot) on the calling thread and on as many pool workers as are
// free, and returns when every participant has returned. The job pool's JobsRunAll is one.
using FrameJobDispatcher = void (*)(FrameJobParticipant participant, void* job);

// The job-pool hooks that the reader's read-ahead uses and hands on (each may be null).
struct FrameJobPoolHooks {
  void (*runOnWorker)(JobFunction function, void* argument, JobsDoneHandle* done);
  int (*startAsync)(JobFunction function, void* argument, JobsDoneHandle* done);
  void (*wait)(JobsDoneHandle* done);
  int (*poll)();
};

// Stores the dispatcher (null: none) and the worker count (0 counts as 1).
void InputSetParallelFor(FrameJobDispatcher dispatcher, uint32_t workerCount);
// Stores the four hooks, resets the boost countdown, and sets the reader's default share of workers
// (0 counts as 1) and its boosted share.
void InputSetThreadPool(decltype(FrameJobPoolHooks::runOnWorker) runOnWorker,
                        decltype(FrameJobPoolHooks::startAsync) startAsync, decltype(FrameJobPoolHooks::wait) wait,
                        int (*poll)(), uint32_t defaultWorkers, uint32_t boostWorkers);
// What a tool does once before it opens inputs: every pass runs on the job pool (JobsRunAll over
// JobsWorkerCount workers) and the read-ahead starts its reads on the pool with the given shares.
void InputUseJobPool(uint32_t defaultWorkers, uint32_t boostWorkers);

// The registrations as they stand (set once by a tool; read by every pass).
FrameJobDispatcher InputDispatcher();
uint32_t InputWorkerCount();
FrameJobPoolHooks InputPoolHooks();
uint32_t InputDefaultWorkerShare();
uint32_t InputBoostWorkerShare();
// The boost countdown of the read-ahead; starts at 0.
uint32_t* InputBoostCountdown();

// The poll hook's answer, 0 when none is registered. Non-zero tells the calling participant to stop
// taking items; the others take what it leaves. The job pool never tells a thread to leave a pass that
// it started itself.
int32_t InputPoll();

// The generic participant: takes items until none are left, asking InputPoll before each.
void FrameJobWorker(void* job, uint32_t slot);

// Runs a pass: sets the next index to 0, runs the participant through the dispatcher (or once on the
// calling thread with slot 0 when there is none), then runs any item still left on the calling
// thread without polling, so a pass always ends complete.
void FrameJobRunPass(FrameJob* job, FrameJobParticipant participant);
// The same with FrameJobWorker.
inline void FrameJobRun(FrameJob* job) { FrameJobRunPass(job, FrameJobWorker); }
