// The series kernels of one processor variant as the filler takes them (a null entry keeps the entry
// of the level below), and the one-frame step that the variants share for the frames their vectors
// leave. Only the filler and the variant files include this header.
#pragma once

#include "analyzer/ana_series_kernels.h"

extern const AnaSeriesKernelTable kAnaSeriesKernelsC;
extern const AnaSeriesKernelTable kAnaSeriesKernelsSse2;
extern const AnaSeriesKernelTable kAnaSeriesKernelsAvx2;

// The window sum of frame j - 1: the sizes of frames j - 13 .. j + 10.
inline int64_t AnaWindowSumBefore(const uint32_t* sizes, int32_t j) {
  int64_t sum = 0;
  for (int32_t k = j - 13; k < j + 11; ++k) sum += sizes[k] & ~1u;
  return sum;
}

// Frame j of a steady run: moves the window sum from frame j - 1 to frame j, writes the two points and
// returns the frame's size.
inline uint32_t AnaSteadyFrame(const uint32_t* sizes, int32_t j, float secondsPerFrame, int64_t* sum, AnaPoint* points,
                               AnaPoint* averages) {
  *sum += int64_t{sizes[j + 11] & ~1u} - int64_t{sizes[j - 13] & ~1u};
  const uint32_t whole = sizes[j] & ~1u;
  const float time = static_cast<float>(j) * secondsPerFrame;
  points[j] = {time, static_cast<float>(whole), sizes[j] & 1u};
  averages[j] = {time, static_cast<float>(static_cast<double>(*sum) * (1.0 / 24)), 0};
  return whole;
}
