// The filter half of the reader's per-frame step: after a source frame is read, the caller's filter
// records run over it in array order, each only on the frames of its frame list. Crop and Pad move or
// copy rows, Flip and Rotate go through the flip/rotate pass, the tone filters, denoise, temporal
// denoise and deinterlace through their passes, and Scale, PointScale and Smooth through the resizer.
//
// The reader owns the buffers the passes write into (two work buffers that the filters take turns
// on, so a filter never writes into the frame it reads), tracks whether alpha is straight or
// premultiplied between filters and converts it once at the end, lets the last filter write straight
// into the output buffer when nothing after it changes the frame's geometry, and restarts temporal
// filters at discontinuities and at the key frames a compressor names.
#pragma once

#include <cstdint>

#include "media/input.h"

// State of one frame's walk through the filters.
struct InputFilterPass {
  int32_t alphaState;      // FilterAlphaState of the current frame
  int32_t alphaPremulOut;  // the consumer wants premultiplied alpha
  int32_t index;           // the work buffer to write next
  void* target;
  int32_t targetPitch;  // bytes
  int32_t direct;       // the target is the output buffer
};

// Runs the filter records over the frame just read (the current frame); false when a target buffer
// could not be had (the record's out-of-memory mark is set).
bool InputRunFilters(InputRecord* record);

// Per-type steps of record `index`; false when a target buffer could not be had.
bool InputApplyCrop(InputRecord* record, InputFilterPass* pass, int64_t x, int64_t y, uint32_t index, uint32_t newWidth,
                    uint32_t newHeight);
// Scale, PointScale and Smooth through the record's scaler; false when nothing was written.
bool InputApplyScale(InputRecord* record, InputFilterPass* pass, uint32_t index);
bool InputApplyToneFilter(InputRecord* record, InputFilterPass* pass, const FilterRecord& filter, uint32_t index);

// The buffer a filter writes a frame of w x h into (bytesPerPixel 3, 4 or 16): the output buffer when
// `direct` allows it and it fits, else the work buffer of the pass's index, grown as needed. Sets the
// pass's target, pitch and direct flag; null when the buffer cannot be had.
void* InputFilterTarget(InputRecord* record, InputFilterPass* pass, uint64_t w, uint64_t h, uint32_t bytesPerPixel,
                        bool direct);
// Whether filter `index` may write into the output buffer: no later filter that applies to the frame
// changes its geometry or reads it, and no final alpha conversion follows when the filter leaves the
// alpha state `alphaStateAfter`.
bool InputCanWriteOutput(const InputRecord* record, const InputFilterPass* pass, uint32_t index,
                         int32_t alphaStateAfter);
// The pass's target becomes the current frame (w x h, float or 8-bit, alpha as before); the work buffer
// index moves on unless the target was the output buffer.
void InputFilterDone(InputRecord* record, InputFilterPass* pass, uint32_t w, uint32_t h, bool isFloat);

// Takes the key-frame entries (RANGE_OPTION_KEY_FRAMES) of a compressor's per-range options: at a
// key frame (the first frame of such a range, or every interval-th frame of it) temporal filters
// restart. Replaces earlier ones; false when memory runs out (none kept).
bool InputSetKeyFrameRanges(InputRecord* record, const RangeOption* options, int32_t count);
void InputFreeKeyFrameRanges(InputRecord* record);

// Frees the records' scalers (at rewind and close; a scaler is made again when next needed).
void InputFreeScalers(InputRecord* record);
