// Steps of the open shared between its files.
#pragma once

#include "media/input.h"

// The open's final steps once a probe has accepted: included frames, rates, output frame count,
// output size through the filter records, output pixel code and pitch, progress verb. False after
// the message when the source cannot be read as asked.
bool InputFinishOpen(InputRecord* record, const FrameRangeList* include, const char* verb);

// The size after one filter record, from the size before it (w, h) and the source size; results of 0
// become 1.
void InputFilterOutputSize(const FilterRecord& filter, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t* w,
                           uint32_t* h);

// Puts a closed OpenEXR record's float buffer into the process-wide one-slot cache (the buffer it
// replaces is freed); a later record of the same size takes it instead of allocating.
void InputCacheExrBuffer(void* pixels, uint32_t width, uint32_t height);

// The reader's allocator: MemAlloc behind the test hook of InputSetAllocationFailure.
void* InputAllocate(uint64_t bytes);

// The probes of the frame-size reader, the open's own but for one thing: a main-format file is opened
// for its header and frame index alone (no frame buffers, no frame data read), so the record cannot
// decode. Each takes the name as given (a name without extension tries the probe's default
// extensions) and fills the record; non-zero when accepted.
int32_t InputProbeKivo(InputRecord* record, const char* path);
int32_t InputProbeKorva(InputRecord* record, const char* path);
int32_t InputProbeExecutable(InputRecord* record, const char* path);
// The video that starts at `offset` of the file named by the record's name.
int32_t InputProbeAtOffset(InputRecord* record, uint64_t offset);

// The main-format decode threads started by the first main-format input (their count, 0 to 8, and
// their indexes 0 to count - 1).
uint32_t InputDecodeThreadCount();
// Starts them when none run and the registered worker count is above 1.
void InputStartDecodeThreads();
