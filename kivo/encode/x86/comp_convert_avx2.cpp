#include "kivo/encode/kivo_comp_convert_sets.h"

constinit const KivoCompConvertKernelTable kKivoCompConvertAvx2 = {};
