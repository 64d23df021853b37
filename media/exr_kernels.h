// Kernels of the OpenEXR reader and writer: HALF rows to float, the interleaving of three or four
// channel rows into B, G, R, A floats, the ZIP predictor and byte merge of reading, the split and
// predictor of writing, and the writer's split of float pixels into HALF rows. One table type holds
// them; the filler starts from the scalar kernels and upgrades them by the CPU feature word (SSE2,
// then F16C for the HALF conversions). Every variant writes the same bytes as the scalar one.
#pragma once

#include <cstddef>
#include <cstdint>

// HALF to float, exactly; NaNs quiet (their payload kept).
using ExrHalfToFloatKernel = void (*)(const uint16_t* in, float* out, size_t count);
// out[4x + s] = slot s's sample as float for s < slots; with 3 slots out[4x + 3] = 1.0.
using ExrInterleaveHalfKernel = void (*)(const uint16_t* const slots[4], float* out, uint32_t width, uint32_t count);
using ExrInterleaveFloatKernel = void (*)(const float* const slots[4], float* out, uint32_t width, uint32_t count);
// In place: from the second byte on, byte[i] = byte[i - 1] + byte[i] - 128 (modulo 256).
using ExrUnpredictKernel = void (*)(uint8_t* data, size_t size);
// out[2k] = in[k], out[2k + 1] = in[(size + 1) / 2 + k].
using ExrMergeKernel = void (*)(const uint8_t* in, uint8_t* out, size_t size);
// The inverse of the merge.
using ExrSplitKernel = void (*)(const uint8_t* in, uint8_t* out, size_t size);
// In place: from the second byte on, byte[i] = byte[i] - the old byte[i - 1] + 128 (modulo 256).
using ExrPredictKernel = void (*)(uint8_t* data, size_t size);
// Float pixels B, G, R, A (16 bytes each) to HALF rows (ties away from zero): out[0] B, out[1] G,
// out[2] R and, when out[3] is not null, out[3] A.
using ExrPixelsToHalfKernel = void (*)(const float* pixels, uint16_t* const out[4], uint32_t width);

struct ExrKernelTable {
  ExrHalfToFloatKernel halfToFloat;
  ExrInterleaveHalfKernel interleaveHalf;
  ExrInterleaveFloatKernel interleaveFloat;
  ExrUnpredictKernel unpredict;
  ExrMergeKernel merge;
  ExrSplitKernel split;
  ExrPredictKernel predict;
  ExrPixelsToHalfKernel pixelsToHalf;
};

void ExrKernelTableFill(ExrKernelTable* table, uint32_t featureWord);

// The table for the live CPU feature word.
ExrKernelTable ExrKernels();

// Variants (media/x86/).
void ExrKernelsSse2(ExrKernelTable* table);
void ExrKernelsF16c(ExrKernelTable* table);
