// AVX2 QuickTime row kernels.
#include "media/mov_kernel_sets.h"

const MovKernelTable kMovKernelsAvx2 = {nullptr, nullptr, nullptr};
