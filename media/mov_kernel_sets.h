// The QuickTime row kernels of one processor variant as the filler takes them; a null entry keeps the
// entry of the level below. Only the filler and the variant files include this header.
#pragma once

#include "media/mov_kernels.h"

extern const MovKernelTable kMovKernelsC;
extern const MovKernelTable kMovKernelsSse2;
extern const MovKernelTable kMovKernelsAvx2;
