// The encoder metric kernels of one processor variant as the filler takes them; a null entry keeps the
// entry of the level below. Only the filler and the variant files include this header.
#pragma once

#include "kivo/encode/kivo2_enc_kernels.h"

// Defined constinit: no code of a variant file runs before the filler has checked the feature word.
extern const Kivo2EncKernelTable kKivo2EncKernelsC;
extern const Kivo2EncKernelTable kKivo2EncKernelsSse2;
extern const Kivo2EncKernelTable kKivo2EncKernelsSsse3;
extern const Kivo2EncKernelTable kKivo2EncKernelsAvx2;

// The coefficient choice's programmes of an area's four blocks: the base form (both run code sets in
// the two lanes of SSE2 vectors, which every x86-64 processor has), and the AVX2 form.
void Kivo2EncChooseBlocks(Kivo2EncCoefSettings* settings, const Kivo2EncRunCostsD& runs);
void Kivo2EncChooseBlocksAvx2(Kivo2EncCoefSettings* settings, const Kivo2EncRunCostsD& runs);
