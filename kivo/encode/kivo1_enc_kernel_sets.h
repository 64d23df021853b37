// The first-generation encoder measures of one processor variant as the filler takes them; a null
// entry keeps the entry of the level below. Only the filler and the variant files include this header.
#pragma once

#include "kivo/encode/kivo1_enc_kernels.h"

extern const Kivo1EncKernelTable kKivo1EncKernelsC;
extern const Kivo1EncKernelTable kKivo1EncKernelsSse2;
