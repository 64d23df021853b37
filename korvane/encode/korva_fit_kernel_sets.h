// The fitting kernels of one processor variant as the filler takes them; a null entry keeps the
// entry of the level below. Only the filler and the variant files include this header.
#pragma once

#include "korvane/encode/korva_fit_kernels.h"

extern const KorvaFitKernelTable kKorvaFitKernelsC;
extern const KorvaFitKernelTable kKorvaFitKernelsSse2;
extern const KorvaFitKernelTable kKorvaFitKernelsAvx2;

// The scalar search over entries from e to end, for the variants' leftover entries.
uint32_t KorvaBestColourFrom(const uint32_t* const* rows, const uint32_t* weights, uint32_t n, uint32_t e,
                             uint32_t end, uint32_t best, uint32_t bestError, uint32_t* error);
