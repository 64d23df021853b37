// Filter kernels and axis samplers of the image resizer.
//
// The resizer is separable: each axis is resampled on its own by a ResizeAxisSampler that holds, for
// every output pixel (gather) or every input pixel (scatter), a contributor range and a row of float
// weights. Kernels and positions are evaluated in double precision (exact-ratio positions in 64-bit
// integers); the weights are stored as float. A rational axis may store one repeating period of
// contributors only; ResizeSamplerContributor maps any output pixel onto it.
//
// Only the whole input mapped onto the whole output is built: sub-regions are refused.
#pragma once

#include <cstdint>

enum ResizeFilter : int32_t {
  RESIZE_FILTER_DEFAULT = 0,  // chosen per axis by the scale
  RESIZE_FILTER_BOX = 1,
  RESIZE_FILTER_TRIANGLE = 2,
  RESIZE_FILTER_CUBIC_BSPLINE = 3,  // B = 1, C = 0
  RESIZE_FILTER_CATMULL_ROM = 4,    // B = 0, C = 1/2
  RESIZE_FILTER_CUBIC_B3 = 5,       // B = C = 1/3
  RESIZE_FILTER_POINT = 6,
  RESIZE_FILTER_CUBIC_B4 = 7,    // B = 1/4, C = 3/8
  RESIZE_FILTER_CUBIC_B6 = 8,    // B = 1/6, C = 5/12
  RESIZE_FILTER_CUBIC_BM6 = 9,   // B = -1/6, C = 7/12
  RESIZE_FILTER_CUBIC_BM3 = 10,  // B = -1/3, C = 2/3
  RESIZE_FILTER_LANCZOS2 = 11,
  RESIZE_FILTER_LANCZOS25 = 12,
  RESIZE_FILTER_SPLINE3 = 13,
  RESIZE_FILTER_CALLBACKS = 14,  // set internally when the caller's kernel replaces the table
};
constexpr int32_t RESIZE_FILTER_COUNT = 14;  // table entries 0..13 (0 is resolved, never evaluated)

enum ResizeEdgeMode : int32_t {
  RESIZE_EDGE_CLAMP = 0,
  RESIZE_EDGE_REFLECT = 1,
  RESIZE_EDGE_WRAP = 2,
  RESIZE_EDGE_ZERO = 3,
};

// Kernel k(x, s) and support forms. s is the scale the kernel is stretched by (the inverse scale when
// gathering upwards, the scale otherwise). A scale-aware support gives the radius in input pixels.
using ResizeFilterKernel = double (*)(double x, double s, void* user);
using ResizeFilterKernelFloat = float (*)(float x, float s, void* user);
using ResizeFilterSupport = double (*)(double s, void* user);
using ResizeFilterSupportFloat = float (*)(float s, void* user);
using ResizeFilterScaleSupport = double (*)(double scale, double inverse_scale, int upscaling, void* user);

// One row of the built-in filter table: a kernel and either a plain or a scale-aware support.
struct ResizeFilterEntry {
  ResizeFilterKernel kernel;
  ResizeFilterSupport support;
  ResizeFilterScaleSupport scale_support;
};

// Entry of filters 1..13; null for any other number.
const ResizeFilterEntry* ResizeFilterTableEntry(int32_t filter);

// Normalised sinc, sin(pi x) / (pi x), by a reduced-argument series.
double ResizeSinc(double x);

// Edge functions: index n of an axis of m pixels to an index in [0, m).
using ResizeEdgeFunction = int32_t (*)(int32_t n, int32_t m);
int32_t ResizeEdgeClamp(int32_t n, int32_t m);
int32_t ResizeEdgeReflect(int32_t n, int32_t m);  // mirror about the edge pixels: -1 -> 1, m -> m - 2
int32_t ResizeEdgeWrap(int32_t n, int32_t m);
int32_t ResizeEdgeZero(int32_t n, int32_t m);
// The function of a mode (clamp for an unknown mode).
ResizeEdgeFunction ResizeEdgeFunctionOf(int32_t mode);

struct ResizeScaleInfo {
  int32_t input_size;
  int32_t output_size;
  double scale;          // output / input
  double inverse_scale;  // input / output
  double pixel_shift;    // offset of the output grid, in output pixels
  int32_t rational;      // 1 when a numerator/denominator pair was found
  uint32_t numerator;    // output pixels of one period
  uint32_t denominator;  // input pixels of one period
  double half_inverse_numerator;    // 1 / (2 numerator)
  double half_inverse_denominator;  // 1 / (2 denominator)
  int32_t exact;         // 1 when positions are computed in integers
  int32_t exact_offset;  // integer output offset of the exact mode
  int32_t period_error;  // 0 for an exact ratio, else the drift bound in input pixels plus 1
};

// Fills the scale record of one axis. Returns 1, or 0 for a degenerate axis (a size below 1) and
// for any sub-region other than the whole input onto the whole output.
int ResizeScaleInfoInit(ResizeScaleInfo* info, int32_t output_full_size, int32_t* output_start,
                        int32_t output_sub_size, int32_t input_size, double s0, double s1, int32_t sub_start,
                        int32_t sub_end, int32_t sub_denominator);

// The repeating ratio of output_size / input_size: the reduced fraction when it is shorter than the
// axis, else the first convergent within a relative error of 1 / (8192 output_size) with its drift
// bound, else the reduced fraction. Returns 1 when a pair was found (always, for the whole image).
int ResizeRationalScale(int32_t output_size, int32_t input_size, double sub_span, int32_t sub_start,
                        int32_t sub_end, int32_t sub_denominator, uint32_t* numerator, uint32_t* denominator,
                        int32_t* error);

// First and last index; empty when last < first (0, -1). Gather: the input pixels one output pixel
// reads. Scatter: the output pixels one input pixel feeds.
struct ResizeContributor {
  int32_t first;
  int32_t last;
};

struct ResizeExtent {
  int32_t lowest_first;
  int32_t highest_last;
  int32_t widest;
};

enum ResizeSamplerMode : int32_t {
  RESIZE_MODE_SCATTER = 0,
  RESIZE_MODE_GATHER_UP = 1,
  RESIZE_MODE_GATHER_DOWN = 2,
};

struct ResizeAxisSampler {
  ResizeContributor* contributors;
  float* coefficients;
  ResizeScaleInfo scale_info;
  int32_t filter;
  ResizeFilterKernel kernel;
  ResizeFilterScaleSupport scale_support;
  ResizeFilterSupport support;
  ResizeFilterKernelFloat kernel_float;
  ResizeFilterSupportFloat support_float;
  int32_t edge_mode;
  int32_t coefficient_width;   // most weights a contributor may hold
  int32_t coefficient_stride;  // floats from one contributor's weights to the next
  int32_t period_length;       // 0 when no period is stored
  int32_t period_start;
  int32_t trailing_count;
  int32_t filter_pixel_width;  // ceil(2 radius)
  int32_t edge_margin;
  int32_t contributor_count;
  int64_t contributor_bytes;
  int64_t coefficient_bytes;
  ResizeExtent extent;
  int32_t mode;  // ResizeSamplerMode
};

// Resolves the filter (the default one by the scale; the caller's callbacks, when complete, replace
// the table as filter 14) and sets mode, widths, edge margin, contributor count and storage sizes.
// Returns 0 for a filter number outside 0..13 without callbacks.
int ResizeSetupSampler(ResizeAxisSampler* sampler, int32_t filter, ResizeFilterKernel kernel,
                       ResizeFilterSupport support, ResizeFilterScaleSupport scale_support,
                       ResizeFilterKernelFloat kernel_float, ResizeFilterSupportFloat support_float, int32_t edge_mode,
                       const ResizeScaleInfo* scale_info, int horizontal, void* user);

// Decides whether one period of contributors is stored (gather modes of a rational axis) and shrinks
// the storage sizes when it is.
void ResizeSetupPeriod(ResizeAxisSampler* sampler, int horizontal, void* user);

// The radius in input pixels (at least 0.5).
double ResizeSamplerRadius(const ResizeAxisSampler* sampler, void* user);

// Fills contributors and coefficients; the caller has pointed them at contributor_bytes and
// coefficient_bytes of memory.
void ResizeBuildAxisCoeffs(ResizeAxisSampler* sampler, void* user);

// First and last input pixel the sampler reads (range[0], range[1]).
void ResizeInputRange(const ResizeAxisSampler* sampler, int32_t range[2], void* user);

// The contributor of output pixel j of a gather sampler (contributor j of a scatter sampler), mapped
// through the stored period, and its weights.
const float* ResizeSamplerContributor(const ResizeAxisSampler* sampler, int32_t j, ResizeContributor* out);
