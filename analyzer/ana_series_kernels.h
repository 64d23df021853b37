// The analyzer's pass over a file's frame sizes where every frame has its whole averaging window: the
// frame points and their 24-frame moving averages. One table of kernels, filled from the scalar one
// and upgraded by the CPU feature word; every variant writes the same bytes as the scalar one.
#pragma once

#include <cstdint>

#include "analyzer/ana_main.h"

// Frames first .. end - 1 of sizes (the words of a frame-size block, bit 0 the key flag), where
// 13 <= first and end + 11 <= the frame count: points[j] = {j x secondsPerFrame, size & ~1, size & 1}
// and averages[j] = {the same time, the sum of the sizes of frames j - 12 .. j + 11 (key bits
// cleared) times the double 1 / 24, as a float, 0}. Returns the largest size & ~1 of those frames.
using AnaSteadySeriesKernel = uint32_t (*)(const uint32_t* sizes, int32_t first, int32_t end, float secondsPerFrame,
                                           AnaPoint* points, AnaPoint* averages);

struct AnaSeriesKernelTable {
  AnaSteadySeriesKernel steadySeries;
};

// The table for the processor (CpuFeatureWord).
const AnaSeriesKernelTable& AnaSeriesKernels();
// The table for a feature word: the scalar kernels upgraded by level ("sse2", "avx2"); the check program
// compares them.
AnaSeriesKernelTable AnaSeriesKernelsFor(uint32_t featureWord);
