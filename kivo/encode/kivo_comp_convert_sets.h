// The conversion row kernels of one processor variant as the filler takes them; a null entry keeps the
// entry of the level below. Only the filler and the variant files include this header.
#pragma once

#include "kivo/encode/kivo_comp_convert_kernels.h"

extern const KivoCompConvertKernelTable kKivoCompConvertC;
extern const KivoCompConvertKernelTable kKivoCompConvertSse2;
extern const KivoCompConvertKernelTable kKivoCompConvertAvx2;
