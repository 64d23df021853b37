// The frame-size reader's pass over a main-format frame index: each frame's size and key bit. One
// table of kernels, filled from the scalar one and upgraded by the CPU feature word; every variant
// writes the same words as the scalar one.
#pragma once

#include <cstdint>

// For i < frames, with entries index[0 .. frames]: sizes[i] = (the low word of index[i + 1] with its two
// low bits cleared) - (the low word of index[i] likewise) + (bit 0 of index[i], the key bit), modulo
// 2^32 (a frame is smaller than 4 GB, so the low words give its size).
using FrameSizesFromIndexKernel = void (*)(const uint64_t* index, uint32_t frames, uint32_t* sizes);

struct FrameSizeKernelTable {
  FrameSizesFromIndexKernel fromIndex;
};

// The table for the processor (CpuFeatureWord).
const FrameSizeKernelTable& FrameSizeKernels();
// The scalar kernel upgraded by level ("sse2", "avx2"); the check program compares them.
FrameSizeKernelTable FrameSizeKernelsFor(uint32_t featureWord);
