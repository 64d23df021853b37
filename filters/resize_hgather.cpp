// Scalar horizontal gather kernels (the reference the SSE2 ones are held equal to) and the filler.
#include "filters/resize_hgather.h"

#include "filters/resize_kernel_sets.h"
#include "platform/cpu_features.h"

namespace {

// One output pixel over n taps of the window at x: per channel the products w_k x[k C + c], each
// rounded to float, summed lane by lane in increasing k (four lanes by k mod 4 for C = 1, 2, 3; even
// and odd for C = 4, 7), then the lanes combined with empty ones left out. width3 selects the
// (t0 + t1) + t2 form of the width-3 kernels.
template <int C>
void Pixel(float* out, const float* x, const float* w, int n, bool width3) {
  constexpr int kLanes = (C == 4 || C == 7) ? 2 : 4;
  for (int c = 0; c < C; ++c) {
    if (width3) {
      out[c] = (w[0] * x[c] + w[1] * x[C + c]) + w[2] * x[2 * C + c];
      continue;
    }
    float lane[kLanes];
    for (int k = 0; k < n; ++k) {
      const float t = w[k] * x[k * C + c];
      lane[k % kLanes] = k < kLanes ? t : lane[k % kLanes] + t;
    }
    if constexpr (kLanes == 2) {
      out[c] = n == 1 ? lane[0] : lane[0] + lane[1];
    } else {
      if (n == 1) out[c] = lane[0];
      else if (n == 2) out[c] = lane[0] + lane[1];
      else if (n == 3) out[c] = (lane[0] + lane[2]) + lane[1];
      else out[c] = (lane[0] + lane[2]) + (lane[1] + lane[3]);
    }
  }
}

const ResizeCoefficientRecord* Next(const ResizeCoefficientRecord* record, int32_t stride) {
  return reinterpret_cast<const ResizeCoefficientRecord*>(reinterpret_cast<const char*>(record) + stride);
}

// The scalar kernels, one template per table.
struct Scalar {
  template <int C, int W>
  static void Exact(float* out, uint32_t count, const float* in, const ResizeCoefficientRecord* records, int32_t stride) {
    const float* x = in;
    const ResizeCoefficientRecord* record = records;
    for (uint32_t j = 0; j < count; ++j, out += C) {
      Pixel<C>(out, x, ResizeRecordWeights(record), W, W == 3 && C != 2);
      x += record->input_step;
      record = Next(record, stride);
    }
  }

  template <int C, int W>
  static void Uniform(float* out, uint32_t count, const float* in, const ResizeCoefficientRecord* records, int32_t) {
    const float* w = ResizeRecordWeights(records);
    const int32_t step = records->input_step;
    for (uint32_t j = 0; j < count; ++j, out += C) Pixel<C>(out, in + int64_t(j) * step, w, W, false);
  }

  template <int C, int R>
  static void Loop(float* out, uint32_t count, const float* in, const ResizeCoefficientRecord* records, int32_t stride) {
    const float* x = in;
    const ResizeCoefficientRecord* record = records;
    for (uint32_t j = 0; j < count; ++j, out += C) {
      Pixel<C>(out, x, ResizeRecordWeights(record), ResizeLoopTaps(record->tap_count, R), false);
      x += record->input_step;
      record = Next(record, stride);
    }
  }
};

}  // namespace

void ResizeHorizontalGatherFillScalar(ResizeHorizontalGatherTable* table) {
  *table = {};
  ResizeFillHorizontal<Scalar>(table, "c");
}

void ResizeHorizontalGatherTableFill(ResizeHorizontalGatherTable* table, uint32_t feature_word) {
  ResizeHorizontalGatherFillScalar(table);
  if (feature_word & CPU_SSE2) ResizeHorizontalGatherFillSse2(table);
}

const ResizeHorizontalGatherTable* ResizeHorizontalGatherKernels() {
  static const ResizeHorizontalGatherTable table = [] {
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    ResizeHorizontalGatherTable t;
    ResizeHorizontalGatherTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return &table;
}

ResizeHorizontalGatherKernel ResizeHorizontalGatherGeneral(const ResizeHorizontalGatherTable* table, int32_t channels,
                                                           int32_t width) {
  const int32_t slot = ResizeChannelSlot(channels);
  if (slot < 0 || width < 1) return nullptr;
  return width <= 17 ? table->exact[slot][width - 1] : table->loop[slot][width % 4];
}

ResizeHorizontalGatherKernel ResizeHorizontalGatherUniform(const ResizeHorizontalGatherTable* table, int32_t channels,
                                                           int32_t width) {
  const int32_t slot = ResizeChannelSlot(channels);
  if (slot < 0 || width < 0 || width > 17) return nullptr;
  return table->uniform[slot][width];
}
