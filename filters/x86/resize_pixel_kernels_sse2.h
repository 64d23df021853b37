// The SSE2 pixel kernels: puts them into a table the scalar ones filled.
#pragma once

#include "filters/resize_pixel_kernels.h"

void ResizePixelKernelsFillSse2(ResizePixelKernelTable* table);
