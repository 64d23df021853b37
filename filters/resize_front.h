// The image resizer's front: the Scaler that the frame reader keeps for every Scale, PointScale and
// Smooth filter, its create, run and free calls, and the module-wide split count and poll hook.
#pragma once

#include <cstdint>

#include "filters/frame_job.h"
#include "filters/resize_run.h"

// The pixels ResizeRun takes and what they map to.
enum ResizeInputCode : int32_t {
  RESIZE_INPUT_BGR8 = 0,           // 8-bit B, G, R
  RESIZE_INPUT_BGRA8_PM = 1,       // 8-bit B, G, R, A premultiplied, or B, G, R, X
  RESIZE_INPUT_BGRA8 = 2,          // 8-bit straight alpha
  RESIZE_INPUT_BGRA_F32 = 3,       // float straight alpha
  RESIZE_INPUT_BGRA_F32_PM = 4,    // float premultiplied, or B, G, R, X
  RESIZE_INPUT_BGRA_F32_STRAIGHT = 5,
};

struct Scaler {
  const char* job_name;  // where a FrameJob keeps its name: the scaler is the job record of a parallel run
  int32_t output_width, output_height;
  int32_t input_width, input_height;
  int32_t filter;
  float smoothing;
  int32_t plan_built;
  int32_t split_count;
  int32_t input_layout, output_layout;
  ResizeDescriptor* descriptor;
  uint32_t next_split;
  ResizeDescriptor descriptor_storage;
};

// filter_index 0 is the default filter choice, 1 the triangle, 2 point sampling. Null when the
// allocation fails.
Scaler* ResizeCreateScaler(int filter_index, int output_width, int output_height, int input_width, int input_height);
// Same size in and out, the default filter and smoothing clamped to [0, 0.99].
Scaler* ResizeCreateSmoothScaler(int width, int height, float smoothing);
// Resize one frame into float (16 bytes a pixel) or 8-bit (4 bytes a pixel; the fourth byte 0 for
// code 0) pixels. Strides in bytes; dispatcher null runs on the calling thread. Returns whether the
// output was written (false: no plan could be built, the output is untouched).
bool ResizeToFloat(Scaler* scaler, void* output, int output_stride, const void* input, int input_stride, int code,
                   FrameJobDispatcher dispatcher);
bool ResizeTo8Bit(Scaler* scaler, void* output, int output_stride, const void* input, int input_stride, int code,
                  FrameJobDispatcher dispatcher);
bool ResizeRun(Scaler* scaler, int float_output, void* output, int output_stride, const void* input, int input_stride,
               int code, FrameJobDispatcher dispatcher);
void ResizeFreeScaler(Scaler* scaler);

// Splits a plan is built for when a dispatcher is given (0 counts as 1); returns 1.
int ResizeSetSplitCount(int n);
int ResizeSplitCount();
// The hook that tells a participant to stop taking splits (the pool's JobsShouldYield).
void ResizeSetPollCallback(int (*poll)());

// The Smooth filter's kernel: Catmull-Rom stretched by 1 / (1 - s), s read from the scaler.
float ResizeSmoothKernel(float x, float scale, void* user);
float ResizeSmoothSupport(float scale, void* user);

// The participant of a parallel run (the slot is not used).
void ResizeSplitWorker(void* scaler, uint32_t slot);
