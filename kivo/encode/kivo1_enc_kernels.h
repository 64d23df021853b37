// Pixel measures of the first-generation encoder: the motion search's 8x8 SAD with its four-row
// early exit, 8x8 and 16x16 sums of squared differences, the 2x2 "two middle values" downscale of a
// 16x16 unit to 8x8, and the squared error of an 8x8 block shown at double size against 16x16 pixels.
// One table of entry points: the scalar twins, replaced by the variants the processor offers; every
// variant gives exactly the scalar result.
#pragma once

#include <cstdint>

// SAD of two 8x8 blocks: the first four rows are summed first, and when that sum is not below `best`
// it is returned as it is (the position loses); otherwise the whole sum.
using Kivo1EncSadKernel = uint32_t (*)(const uint8_t* a, const uint8_t* b, int32_t pitch, uint32_t best);
// Sum of squared differences of two blocks with their own pitches (8x8 or 16x16).
using Kivo1EncSseKernel = uint32_t (*)(const uint8_t* a, int32_t pitchA, const uint8_t* b, int32_t pitchB);
// out (8x8, pitch 8): each pixel the mean, rounded down, of the two middle values of its 2x2 group.
using Kivo1EncDownscaleKernel = void (*)(uint8_t* out, const uint8_t* src, int32_t pitch);
// Squared error of the 8x8 block `half` (pitch 8), each pixel shown as a 2x2 group, against 16x16 pixels.
using Kivo1EncUpscaledSseKernel = uint32_t (*)(const uint8_t* half, const uint8_t* src, int32_t pitch);

struct Kivo1EncKernelTable {
  Kivo1EncSadKernel sad8x8;
  Kivo1EncSseKernel sse8x8;
  Kivo1EncSseKernel sse16x16;
  Kivo1EncDownscaleKernel downscale;
  Kivo1EncUpscaledSseKernel upscaledSse;
};

// The scalar kernels, then those of every variant the CPU_* bits of feature_word allow.
void Kivo1EncKernelTableFill(Kivo1EncKernelTable* table, uint32_t feature_word);
// The process's table, filled on first use from CpuFeatureWord and never changed.
const Kivo1EncKernelTable& Kivo1EncKernels();
