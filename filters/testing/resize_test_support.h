// Test and bench support for the resizer's samplers and kernels: a sampler built with its own
// storage, and one horizontal axis resized through it and the horizontal gather kernels (records
// for the stored contributors, spans walked along the stored period the way the resize run does).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filters/resize_hgather.h"
#include "filters/resize_sampler.h"

// A built sampler and the memory it points into.
struct TestSampler {
  ResizeAxisSampler s{};
  std::vector<ResizeContributor> contributors;
  std::vector<float> coefficients;
  bool ok = false;
};

// Builds the sampler of one axis (whole input onto whole output). ok is false when the scale record
// or the set-up refuses.
inline void TestSamplerBuild(TestSampler* t, int32_t input_size, int32_t output_size, int32_t filter, int32_t edge,
                             bool horizontal, ResizeFilterKernel kernel = nullptr,
                             ResizeFilterScaleSupport scale_support = nullptr, void* user = nullptr) {
  ResizeScaleInfo info;
  int32_t start = 0;
  t->ok = ResizeScaleInfoInit(&info, output_size, &start, output_size, input_size, 0.0, 1.0, 0, 1, 1) &&
          ResizeSetupSampler(&t->s, filter, kernel, nullptr, scale_support, nullptr, nullptr, edge, &info,
                             horizontal, user);
  if (!t->ok) return;
  ResizeSetupPeriod(&t->s, horizontal, user);
  t->contributors.assign(size_t(t->s.contributor_bytes / int64_t(sizeof(ResizeContributor))), {0, -1});
  t->coefficients.assign(size_t(t->s.coefficient_bytes / int64_t(sizeof(float))), 0.0f);
  t->s.contributors = t->contributors.data();
  t->s.coefficients = t->coefficients.data();
  ResizeBuildAxisCoeffs(&t->s, user);
}

// One horizontal axis ready to run: records of the stored contributors and the spans of a row.
struct TestHorizontalAxis {
  int32_t channels = 0, width = 0, output_size = 0, input_size = 0;
  int32_t pad_before = 0;  // pixels the working row holds before input pixel 0
  int32_t row_pixels = 0;  // pixels of the working row
  int32_t edge = 0;
  std::vector<float> records;
  struct Span {
    int32_t first_pixel, count, record, input_pixel;  // input pixel relative to input pixel 0
    bool uniform;
  };
  std::vector<Span> spans;
  ResizeHorizontalGatherKernel general = nullptr, uniform = nullptr;
};

inline void TestHorizontalAxisBuild(TestHorizontalAxis* a, const TestSampler& t, int32_t channels,
                                    const ResizeHorizontalGatherTable* table) {
  const ResizeAxisSampler& s = t.s;
  const int32_t w = std::max(s.extent.widest, 1), rs = ResizeRecordStrideFloats(w);
  a->channels = channels;
  a->width = w;
  a->output_size = s.scale_info.output_size;
  a->input_size = s.scale_info.input_size;
  a->edge = s.edge_mode;
  a->pad_before = std::max(0, -s.extent.lowest_first);
  a->row_pixels = a->pad_before + std::max(s.extent.highest_last + 1, a->input_size) + w + 1;
  a->general = ResizeHorizontalGatherGeneral(table, channels, w);
  a->uniform = s.period_length == 1 ? ResizeHorizontalGatherUniform(table, channels, w) : nullptr;
  const int32_t stored = s.period_length ? s.contributor_count : a->output_size;
  a->records.assign(size_t(stored) * rs, 0.0f);
  // The output pixel each stored record stands for; the next pixel's first input gives the step.
  auto pixel_of = [&](int32_t k) {
    if (!s.period_length || k < s.period_start + s.period_length) return k;
    return a->output_size - s.trailing_count + (k - s.period_start - s.period_length);
  };
  for (int32_t k = 0; k < stored; ++k) {
    const int32_t j = pixel_of(k);
    ResizeContributor c, next;
    const float* weights = ResizeSamplerContributor(&s, j, &c);
    if (c.last < c.first) c = {0, 0};
    int32_t next_first = c.first;
    if (j + 1 < a->output_size) {
      ResizeSamplerContributor(&s, j + 1, &next);
      next_first = next.last < next.first ? 0 : next.first;
    }
    auto* record = reinterpret_cast<ResizeCoefficientRecord*>(&a->records[size_t(k) * rs]);
    record->input_step = (next_first - c.first) * channels;
    record->tap_count = std::min(c.last - c.first + 1, w);
    std::memcpy(ResizeRecordWeights(record), weights, size_t(record->tap_count) * sizeof(float));
  }
  auto first_of = [&](int32_t j) {
    ResizeContributor c;
    ResizeSamplerContributor(&s, j, &c);
    return c.last < c.first ? 0 : c.first;
  };
  a->spans.clear();
  if (!s.period_length) {
    a->spans.push_back({0, a->output_size, 0, first_of(0), false});
    return;
  }
  const int32_t start = s.period_start, period = s.period_length, tail = a->output_size - s.trailing_count;
  int32_t j = 0;
  if (period == 1) {
    if (start > 0) a->spans.push_back({0, start, 0, first_of(0), false});
    if (tail > start) a->spans.push_back({start, tail - start, start, first_of(start), true});
    j = tail;
  } else {
    // The pixels before the period start run with the first period (their records lie in order).
    int32_t end = std::min(start + period, tail);
    a->spans.push_back({0, end, 0, first_of(0), false});
    for (j = end; j < tail; j += period) a->spans.push_back({j, std::min(period, tail - j), start, first_of(j), false});
    j = tail;
  }
  if (j < a->output_size) a->spans.push_back({j, a->output_size - j, start + period, first_of(j), false});
}

// Fills the working row (row_pixels x channels floats) from an input row: pixels beyond the edges
// wrap with the wrap edge, and are zero otherwise (the folded weights never reach them).
inline void TestHorizontalAxisRow(const TestHorizontalAxis& a, const float* input, float* row) {
  const int32_t c = a.channels, m = a.input_size;
  for (int32_t p = 0; p < a.row_pixels; ++p) {
    const int32_t n = p - a.pad_before;
    const bool inside = n >= 0 && n < m;
    const int32_t from = inside ? n : a.edge == RESIZE_EDGE_WRAP && n >= -m && n < 2 * m ? ResizeEdgeWrap(n, m) : -1;
    for (int32_t k = 0; k < c; ++k) row[p * c + k] = from >= 0 ? input[from * c + k] : 0.0f;
  }
}

// Resizes one working row into out (output_size x channels floats, plus one float the
// three-channel kernels may write past a span that the next span overwrites).
inline void TestHorizontalAxisRun(const TestHorizontalAxis& a, const float* row, float* out) {
  const int32_t rs = ResizeRecordStrideFloats(a.width);
  const float* at_zero = row + int64_t(a.pad_before) * a.channels;
  for (const TestHorizontalAxis::Span& span : a.spans) {
    const auto* record = reinterpret_cast<const ResizeCoefficientRecord*>(&a.records[size_t(span.record) * rs]);
    ResizeHorizontalGatherKernel fn = span.uniform && a.uniform ? a.uniform : a.general;
    fn(out + int64_t(span.first_pixel) * a.channels, uint32_t(span.count),
       at_zero + int64_t(span.input_pixel) * a.channels, record, span.uniform ? 0 : rs * 4);
  }
}
