// The SSE2 band row converters and v210 packer as the filler takes them. Only the filler and the
// variant file include this header.
#pragma once

#include "prores/prores_band.h"

extern const ProResBandKernels kProResBandSse2;
