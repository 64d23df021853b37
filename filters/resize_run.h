// The resize run: one frame through a built plan. Each split streams its band of output rows through
// a ring of float rows: input rows are decoded to float, filtered horizontally and vertically in the
// order the plan chose, and finished rows are encoded into the caller's buffer.
#pragma once

#include <cstdint>

#include "filters/resize_plan.h"

// What a resize is asked to do (the run keeps one per scaler).
struct ResizeDescriptor {
  void* user_data;
  const void* input;
  int32_t input_width, input_height;
  double sub_h0, sub_v0, sub_h1, sub_v1;  // input sub-region, normalised
  int32_t int_h0, int_h1, int_h_den, int_v0, int_v1, int_v_den;
  void* output;
  int32_t output_width, output_height;
  int32_t window_x, window_y, window_width, window_height;
  ResizeOutputCallback output_callback;
  int64_t input_stride, output_stride;  // bytes; 0 means packed rows
  int32_t split_count;
  int32_t fast_alpha;
  int32_t needs_rebuild;
  int32_t plan_kept;
  int32_t input_layout, output_layout;  // ResizePixelLayout
  int32_t input_type, output_type;      // ResizeDataType
  int32_t filter_h, filter_v;
  int32_t edge_h, edge_v;
  ResizeFilterKernelFloat kernel_float_h;
  ResizeFilterSupportFloat support_float_h;
  ResizeFilterKernelFloat kernel_float_v;
  ResizeFilterSupportFloat support_float_v;
  ResizeFilterKernel kernel_h;
  ResizeFilterSupport support_h;
  ResizeFilterScaleSupport scale_support_h;
  ResizeFilterKernel kernel_v;
  ResizeFilterSupport support_v;
  ResizeFilterScaleSupport scale_support_v;
  ResizePlan* plan;
};

void ResizeDescriptorInit(ResizeDescriptor* d, const void* input, int32_t input_width, int32_t input_height,
                          int64_t input_stride, void* output, int32_t output_width, int32_t output_height,
                          int64_t output_stride, int32_t layout, int32_t type);

// Re-binds a built plan to the descriptor's pointers, strides, types and callbacks.
void ResizeBindPointers(ResizePlan* plan, const ResizeDescriptor* d);

// Builds a one-split plan when there is none or it needs rebuilding, runs it, and frees it again
// unless the plan-kept flag is set. Returns whether the output was written.
bool ResizeRunAll(ResizeDescriptor* d);

// Runs splits [first, first + count) of a plan.
void ResizeRunSplits(ResizePlan* plan, int32_t first, int32_t count);

// Exchanges floats 0 and 2 of every 3-float pixel.
void ResizeSwapRedBlue(float* row, int64_t count);

// What the output callbacks of a run get as user data.
struct Scaler;
struct ResizeRunArgs {
  Scaler* scaler;
  uint8_t* output;
  int64_t output_stride;
  int32_t float_output;
};

// The output callback of 3-byte input: writes the encoded B, G, R pixels as 4-byte B, G, R, 0 (8-bit
// output) or as float B, G, R, 1 (float output) at the argument record's output.
void ResizePackBgr24(void* row, int32_t count, int32_t x, int32_t y, void* user);
