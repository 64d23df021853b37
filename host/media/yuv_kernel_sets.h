// The colour kernels of one processor variant as the filler takes them; a null entry keeps the entry of
// the level below. Only the filler and the variant files include this header.
#pragma once

#include "host/media/yuv_kernels.h"

extern const HostYuvKernelTable kHostYuvKernelsC;
extern const HostYuvKernelTable kHostYuvKernelsSse2;
extern const HostYuvKernelTable kHostYuvKernelsAvx2;
