// SSE2 QuickTime row kernels.
#include "media/mov_kernel_sets.h"

const MovKernelTable kMovKernelsSse2 = {nullptr, nullptr, nullptr};
