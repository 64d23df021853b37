// The frame-size kernels of one processor variant as the filler takes them (a null entry keeps the
// entry of the level below), and the one-frame step the variants share for the frames their vectors
// leave. Only the filler and the variant files include this header.
#pragma once

#include "media/frame_size_kernels.h"

extern const FrameSizeKernelTable kFrameSizeKernelsC;
extern const FrameSizeKernelTable kFrameSizeKernelsSse2;
extern const FrameSizeKernelTable kFrameSizeKernelsAvx2;

inline uint32_t FrameSizeFromEntries(uint64_t entry, uint64_t next) {
  return (uint32_t(next) & ~3u) - (uint32_t(entry) & ~3u) + (uint32_t(entry) & 1u);
}
