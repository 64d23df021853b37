// Horizontal gather kernels of the image resizer.
//
// For a span of consecutive output pixels of a row, a kernel computes each output pixel as the
// weighted sum of a window of consecutive input pixels, channel by channel, with the weights of the
// pixel's coefficient record. Rows hold C floats a pixel (C = 1, 2, 3, 4 or 7), interleaved.
//
// Tap products t_k = w_k x[p + k C + c] are rounded to float and summed in float, never fused, in a
// fixed grouping: four lane sums L_r over k = r (mod 4) in increasing k, then (L0 + L2) + (L1 + L3)
// for C = 1, 2, 3 (empty lanes left out); even and odd sums E + O for C = 4 and 7; and
// (t0 + t1) + t2 for the width-3 kernels of C = 1, 3, 4 and 7. Every processor variant and its
// scalar twin give the same bits.
//
// Reads and writes (the caller provides the memory): a kernel reads each pixel's window of W C
// floats; the C = 1 kernels of W mod 4 = 3 may read one float after it (its weight is the record's
// zero pad float), as may the C = 3 kernels of W <= 3 or W mod 4 = 1. Loop kernels read the
// window of T(m) = 4 (1 + max(1, floor((m - r - 1) / 4))) + r taps for a record of m taps (r = W
// mod 4), whose weights from m on are zero. The C = 3 kernels of W >= 4 write a fourth float over the
// next pixel's first channel, which that pixel overwrites; nothing is written outside the span.
#pragma once

#include <cstdint>

// One output pixel's record; its W weights follow the two words, then a zero pad float when
// W mod 4 = 3. Records of consecutive output pixels lie back to back.
struct ResizeCoefficientRecord {
  int32_t input_step;  // floats from this pixel's first input float to the next pixel's
  int32_t tap_count;   // contributing input pixels, at most W
};

inline const float* ResizeRecordWeights(const ResizeCoefficientRecord* record) {
  return reinterpret_cast<const float*>(record + 1);
}
inline float* ResizeRecordWeights(ResizeCoefficientRecord* record) { return reinterpret_cast<float*>(record + 1); }

// The record stride in floats for width w.
constexpr int32_t ResizeRecordStrideFloats(int32_t w) { return w + 2 + (w % 4 == 3 ? 1 : 0); }

// (output at the span's first pixel, pixel count >= 1, input at its first input float, record of its
// first pixel, record stride in bytes or 0 when every pixel uses the first record).
using ResizeHorizontalGatherKernel = void (*)(float* out, uint32_t count, const float* in,
                                              const ResizeCoefficientRecord* records, int32_t record_stride);

// Working channel counts in table order.
constexpr int32_t kResizeChannelCounts[] = {1, 2, 3, 4, 7};
constexpr int32_t RESIZE_CHANNEL_SLOTS = 5;
// Slot of a working channel count, or -1.
constexpr int32_t ResizeChannelSlot(int32_t channels) {
  return channels == 7 ? 4 : channels >= 1 && channels <= 4 ? channels - 1 : -1;
}

struct ResizeHorizontalGatherTable {
  const char* name;                                            // "c" or "sse2"
  ResizeHorizontalGatherKernel exact[RESIZE_CHANNEL_SLOTS][17];  // ResizeHorizontalGatherExactTable, W - 1
  ResizeHorizontalGatherKernel loop[RESIZE_CHANNEL_SLOTS][4];    // ResizeHorizontalGatherLoopTable, W mod 4
  ResizeHorizontalGatherKernel uniform[RESIZE_CHANNEL_SLOTS][18];  // ResizeHorizontalGatherUniformTable, W
};

// Fills the table with the scalar kernels, then with those of the features of feature_word.
void ResizeHorizontalGatherTableFill(ResizeHorizontalGatherTable* table, uint32_t feature_word);

// The process's table, filled on first use from CpuFeatureWord.
const ResizeHorizontalGatherTable* ResizeHorizontalGatherKernels();

// The general kernel of C channels and width W (exact up to 17, loop above); null for another C or
// a width below 1.
ResizeHorizontalGatherKernel ResizeHorizontalGatherGeneral(const ResizeHorizontalGatherTable* table, int32_t channels,
                                                           int32_t width);
// The uniform kernel, or null where the table has none.
ResizeHorizontalGatherKernel ResizeHorizontalGatherUniform(const ResizeHorizontalGatherTable* table, int32_t channels,
                                                           int32_t width);

// The taps a loop kernel of remainder r takes for a record of m taps.
constexpr int32_t ResizeLoopTaps(int32_t m, int32_t r) {
  const int32_t d = m - r - 1;
  const int32_t groups = d >= 0 ? d / 4 : -((-d + 3) / 4);
  return 4 * (1 + (groups > 1 ? groups : 1)) + r;
}
