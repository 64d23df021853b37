// The macroblock wavefront of the second-generation encoder: one try codes every macroblock once on
// the job pool. A macroblock depends on its left and upper neighbours, so it becomes ready when both
// are done. Ready macroblocks wait in a heap, the one with the longest chain of macroblocks after it
// first; a participant that has coded one goes on with the first ready one itself and wakes others
// only for what it leaves; a participant without work spins, then sleeps, until some is ready, and
// leaves once every macroblock is taken.
// Slices have no upper neighbour across their first row, so every slice runs a wave of its own.
#pragma once

#include <cstdint>

#include "kivo/encode/kivo2_enc_context.h"

// Sets up the macroblock records for the frame the context has prepared: positions, neighbours,
// counters, quarter masks and plane pointers; with constant alpha fills the current alpha
// reconstruction with the value.
void Kivo2EncSetupMacroblocks(Kivo2EncContext* context);

// The sum over the slices of min(rows of the slice, columns): how many participants one try can keep busy.
uint32_t Kivo2EncParallelWidth(const Kivo2EncContext* context);

// One try at context->quality: codes every macroblock (Kivo2EncCodeMacroblock) and returns the frame's
// size in bits (macroblock bits plus the header words: 32 x slices bits with more than 2 slices, else
// 64), the number of intra macroblocks and the sum of the macroblocks' distortions.
uint64_t Kivo2EncMacroblockPass(Kivo2EncContext* context, uint32_t* intraCount, double* distortion);

// The SSE control word of the encoder's float work made from `saved`: every exception masked, round to
// nearest, flush to zero, and denormals are zero when asked.
inline uint32_t Kivo2EncFloatControl(uint32_t saved, bool denormalsAreZero) {
  return (saved & ~0x7FC0u) | 0x1F80u | 0x8000u | (denormalsAreZero ? 0x40u : 0u);
}
