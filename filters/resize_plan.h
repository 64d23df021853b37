// The resize plan: everything one resize needs before a pixel moves, built once per scaler and pixel
// layout and only read while frames run. It holds both axis samplers with their contributors and
// weights (the horizontal ones rewritten as coefficient records), the kernels bound for the request,
// the order of the two passes, the splits and horizontal chunks of the output, the ring size and
// every working buffer, all in one MemAlloc block.
#pragma once

#include <cstdint>

#include "filters/resize_hgather.h"
#include "filters/resize_pixel_kernels.h"
#include "filters/resize_sampler.h"

struct ResizeDescriptor;

// How alpha is carried through the filters.
enum ResizeAlphaMode : int32_t {
  RESIZE_ALPHA_NONE = 0,         // no alpha, both premultiplied, or both straight with point filters
  RESIZE_ALPHA_PREMULTIPLY = 1,  // straight in, premultiplied out
  RESIZE_ALPHA_WEIGHTED = 2,     // straight in and out, colour carried twice (7 or 3 working channels)
  RESIZE_ALPHA_DIVIDE = 3,       // premultiplied in, straight out
  RESIZE_ALPHA_ROUND_TRIP = 4,   // straight in and out, fast path: premultiply, then divide
};

// Called with an encoded output row (count pixels at output x, y) instead of storing it.
using ResizeOutputCallback = void (*)(void* row, int32_t count, int32_t x, int32_t y, void* user);

// A horizontal run of output pixels: their coefficient records and the input columns they read.
struct ResizeChunk {
  int32_t first_output;
  int32_t output_count;
  int32_t first_input;               // first input column the chunk decodes
  int32_t last_input;                // last one
  int32_t first_contributor_input;  // first input column of the chunk's first output pixel
};

// One split: a band of output rows by a group of chunks, with its own buffers and ring.
struct ResizeSplit {
  float* decode;      // placed decode buffer
  int32_t band_start, band_end;  // output rows [start, end)
  int32_t lowest_input, highest_input;  // input rows a scattering split reads
  int32_t first_chunk, chunk_count;
  float* ring;        // placed ring
  float* output_row;  // placed output row buffer
  uint8_t* decode_base;
  uint8_t* ring_base;
  uint8_t* output_base;
};

struct ResizePlan {
  ResizeAxisSampler horizontal;
  ResizeAxisSampler vertical;
  const uint8_t* input;
  uint8_t* output;  // start of the output window
  int64_t input_stride, output_stride;
  int64_t ring_row_stride;  // bytes
  int32_t ring_capacity;
  int32_t input_type, output_type;  // as bound (point sampling of sRGB bytes binds raw bytes)
  void* user_data;
  ResizeOutputCallback output_callback;
  int32_t input_range[2];  // first and last input column any output reads
  void* block;
  ResizeSplit* splits;
  ResizeChunk* chunks;
  int32_t chunk_count;
  int32_t split_columns;  // horizontal split factor
  int32_t split_rows;     // vertical split count
  ResizeDecodeKernel decode;
  ResizeAlphaWeightKernel alpha_weight;
  ResizeHorizontalGatherKernel horizontal_gather;
  ResizeHorizontalGatherKernel horizontal_uniform;
  ResizeAlphaUnweightKernel alpha_unweight;
  ResizeEncodeKernel encode;
  int32_t split_count;
  int32_t input_layout, output_layout;  // internal numbers
  int32_t window_x, window_y;
  int32_t vertical_first;
  int32_t input_channels;
  int32_t working_channels;
  int32_t alpha_mode;
  int32_t record_width;  // W of the horizontal records
};

// Builds the plan of the descriptor for `splits` splits. Returns the plan's split count, or 0 when no
// plan can be made (a plan exists already, a filter of 14 or more, splits < 1, a degenerate axis,
// mismatched channel counts, a step too large or a failed allocation).
int ResizeBuildPlan(ResizeDescriptor* descriptor, int splits);

// The plan of two set-up samplers, or null.
ResizePlan* ResizeMakePlan(const ResizeAxisSampler* horizontal, const ResizeAxisSampler* vertical,
                           const int32_t input_range[2], int input_layout, int output_layout, int splits,
                           int output_x, int output_y, int fast_alpha, int input_bytes_per_pixel, void* user);

// The alpha mode of two internal layouts.
int ResizeChooseAlphaMode(int input_internal, int output_internal, int fast_alpha, bool both_point);

// Whether the vertical pass runs first (working channels C).
bool ResizeChooseVerticalFirst(const ResizeAxisSampler* horizontal, const ResizeAxisSampler* vertical, int channels);

// The horizontal split factor and vertical split count for the requested splits.
struct ResizeSplitChoice {
  int32_t columns, rows;
};
ResizeSplitChoice ResizeChooseSplits(int requested, int32_t output_width, int32_t output_height, int32_t input_width,
                                     int32_t input_bytes_per_pixel, int32_t vertical_w0, double vertical_inverse_scale,
                                     int32_t cache_chunks, int32_t channels);

// The cache budget in bytes: L2 (256 KB when unknown, 512 KB when 1 MB or more) plus an eighth.
int64_t ResizeCacheBudget(uint32_t l2_kb);

// Frees the plan's block; null does nothing.
void ResizeFreePlan(ResizePlan* plan);

// Test hook: the next plan allocations fail while the count is above 0 (each failure takes one).
void ResizeFailNextPlanAllocations(int count);
