// The parts of the resizer kernel fillers: the scalar set and the processor-specific sets (x86/),
// seen only by the fillers.
#pragma once

#include "filters/resize_hgather.h"
#include "filters/resize_vkernels.h"

void ResizeHorizontalGatherFillScalar(ResizeHorizontalGatherTable* table);
void ResizeHorizontalGatherFillSse2(ResizeHorizontalGatherTable* table);

void ResizeVerticalFillScalar(ResizeVerticalKernelTable* table);
void ResizeVerticalFillSse2(ResizeVerticalKernelTable* table);
