// AVX2 kernels of the JPEG codec.
#include <immintrin.h>

#include "stillimage/jpeg_internal.h"

void ImgJpegKernelsAvx2(ImgJpegKernels*) {}
