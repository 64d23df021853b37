// The SSE2 converters from 4:4:4 macroblocks to RGB as the filler takes them. Only the filler and the
// variant file include this header.
#pragma once

#include "prores/prores_rgb.h"

extern const ProResRgbKernels kProResRgbSse2;
