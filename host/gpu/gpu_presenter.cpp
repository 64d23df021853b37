// Not available yet: every creation fails, so the player reports that the presenter cannot be made.
#include "host/gpu/gpu_presenter.h"

// Answers the presenter's calls without touching OpenGL. The readiness check is false and both
// creations return null, so a caller has no set to draw with and the free functions have nothing
// to release. Settings, planes and frames passed in are dropped.
bool GpuContextReady() { return false; }
GpuShaderSet* GpuShaderSetCreate() { return nullptr; }
void GpuShaderSetFree(GpuShaderSet*) {}
GpuTextureSet* GpuTextureSetCreate(GpuShaderSet*, const GpuVideoDesc&) { return nullptr; }
void GpuTextureSetFree(GpuTextureSet*) {}
void GpuTextureSetMarkDirty(GpuTextureSet*, const GpuPlanes&) {}
void GpuTextureSetDraw(GpuTextureSet*, GpuShaderSet*) {}
void GpuTextureSetSetDestRect(GpuTextureSet*, float, float, float, float) {}
void GpuTextureSetSetCorners(GpuTextureSet*, float, float, float, float, float, float) {}
void GpuTextureSetSetSourceRect(GpuTextureSet*, float, float, float, float) {}
// Option bits are still stripped from the result: GPU_DRAW_FILL with GPU_DRAW_LINEAR_OUTPUT,
// 0x80000003, comes back as 3.
uint32_t GpuTextureSetSetAlphaMode(GpuTextureSet*, float, uint32_t mode) { return mode & GPU_DRAW_MODE_MASK; }
void GpuTextureSetSetHdr(GpuTextureSet*, int32_t, float, float, int32_t) {}
void GpuTextureSetSetFillColours(GpuTextureSet*, const uint8_t[4], const uint8_t[4]) {}
void GpuTextureSetSetSrgbTarget(GpuTextureSet*, bool) {}
GpuHdrChoice GpuChooseHdr(bool, float, float, float exposure, float nits, bool) {
  return {GPU_HDR_TONE_MAP, exposure, nits, 0};
}
void GpuBeginFrame(const GpuFrame&) {}
void GpuDrawFrame(GpuTextureSet*, GpuShaderSet*, const GpuFrame&) {}
void GpuSetTestFailures(uint32_t) {}
