// The SSE2 converters from 4:2:2 macroblocks as the filler takes them. Only the filler and the variant
// file include this header.
#pragma once

#include "prores/prores_422.h"

extern const ProRes422Kernels kProRes422Sse2;
