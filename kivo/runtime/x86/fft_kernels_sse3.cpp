// The SSE3 kernel table: complex products with the add-subtract instruction. Compiled for SSE3; used
// only when the processor has it.
#include "kivo/runtime/fft_kernels.h"
#include "kivo/runtime/fft_kernels_complex.h"
#include "kivo/runtime/fft_shared_kernels.h"

const FftKernelTable kFftKernelsSse3 = {
    RealSplit<true, false>, RealSplit<true, true>, Combine<true, false>, Combine<true, true>,
    FftLeafRadix4,          FftLeafRadix2Pair,     FftDctPermuteIn,      FftDctPermuteOut,
    FftToS16Unpermute,      FftToS16UnpermuteInterleave, DctPostTwiddle<true>, FftDctPreTwiddle,
};
