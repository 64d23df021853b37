#include "kivo/runtime/kivo_frame_clock.h"

int KivoFrameTimeCheck(HKIVO, int) { return 0; }
