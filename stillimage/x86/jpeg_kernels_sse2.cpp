// SSE2 kernels of the JPEG codec.
#include <emmintrin.h>

#include "stillimage/jpeg_internal.h"

void ImgJpegKernelsSse2(ImgJpegKernels*) {}
