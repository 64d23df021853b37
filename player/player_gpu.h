// The GPU presenter's view of the player (player_gpu.cpp); its table is playerGpuOpenGl.
#pragma once

#include "host/gpu/gpu_presenter.h"
#include "kivo/runtime/kivo_open.h"

// The frame the GPU presenter draws for the player's state now (HDR settings aside): the target and
// the picture's rectangle in presenter pixels, the checkerboard, and the overlay with its frame and
// seek target kept within 1..n.
GpuFrame PlayerGpuFrame(HKIVO video);

// The planes of the video's current frame buffer, as the texture set uploads them.
GpuPlanes PlayerGpuPlanes(HKIVO video);
