// The full-size transforms of one processor variant as the filler takes them; a null entry keeps the
// entry of the level below. Only the filler and the variant files include this header.
#pragma once

#include "prores/prores_internal.h"

extern const ProResIdctKernels kProResIdctSse2;
extern const ProResIdctKernels kProResIdctAvx;
