// The player's frame on the GPU: the clear, the checkerboard under a video with alpha, the picture
// with its HDR settings and the progress overlay, all as quads of the video's texture set.
#include <algorithm>

#include "host/gpu/gpu_internal.h"

namespace {

// Checkerboard colours A and B (R, G, B, A) by (HDR target ? 2 : 0) + dark shades.
constexpr uint8_t kChecker[4][2][4] = {
    {{0xE0, 0xE0, 0xE0, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
    {{0x20, 0x20, 0x20, 0xFF}, {0x30, 0x30, 0x30, 0xFF}},
    {{0xC0, 0xC0, 0xC0, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
    {{0x03, 0x03, 0x03, 0xFF}, {0x06, 0x06, 0x06, 0xFF}},
};

constexpr uint8_t kBlack[4] = {0x00, 0x00, 0x00, 0xFF};
constexpr uint8_t kWhite[4] = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kSeekBlue[4] = {0x00, 0x20, 0xA0, 0xFF};

// A rectangle in target pixels as the set's destination.
void Rect(GpuTextureSet* set, const GpuFrame& frame, int64_t left, int64_t top, int64_t right, int64_t bottom) {
  float w = float(frame.width), h = float(frame.height);
  GpuTextureSetSetDestRect(set, float(left) / w, float(top) / h, float(right) / w, float(bottom) / h);
}

void Solid(GpuTextureSet* set, GpuShaderSet* shaders, const GpuFrame& frame, const uint8_t colour[4], int64_t left,
           int64_t top, int64_t right, int64_t bottom) {
  GpuTextureSetSetFillColours(set, colour, colour);
  Rect(set, frame, left, top, right, bottom);
  GpuTextureSetDraw(set, shaders);
}

// The bar with the thumb of frame f of n, and a bar from the thumb to where the thumb of a seek
// target will be; f and the target are held to 1..n.
void Overlay(GpuTextureSet* set, GpuShaderSet* shaders, const GpuFrame& frame) {
  int64_t n = frame.frameCount;
  int64_t f = std::clamp<int64_t>(frame.frame, 1, n);
  int64_t x = frame.x, w = frame.w, b = int64_t(frame.y) + frame.h;
  int64_t track = std::max<int64_t>(w - 16, 0);
  int64_t p = track * (f - 1) / (n - 1);
  GpuTextureSetSetAlphaMode(set, 1.0f, GPU_DRAW_FILL);
  Solid(set, shaders, frame, kBlack, x + 7, b - 9, x + w - 8, b - 5);
  Solid(set, shaders, frame, kWhite, x + 8, b - 8, x + w - 9, b - 6);
  Solid(set, shaders, frame, kBlack, x + p + 7, b - 13, x + p + 11, b - 3);
  Solid(set, shaders, frame, kWhite, x + p + 8, b - 12, x + p + 10, b - 4);
  if (frame.seekTarget) {
    int64_t t = std::clamp<int64_t>(frame.seekTarget, 1, n);
    Solid(set, shaders, frame, kSeekBlue, x + p + 10, b - 12, x + 10 + (t - 1) * track / (n - 1), b - 4);
  }
  GpuTextureSetSetAlphaMode(set, 1.0f, GPU_DRAW_STRAIGHT);
}

}  // namespace

GpuHdrChoice GpuChooseHdr(bool videoHdr, float videoPeakNits, float sdrWhite, float exposure, float nits, bool rec709) {
  int32_t gamut = rec709 ? GPU_GAMUT_IDENTITY : GPU_GAMUT_2020_TO_709;
  if (videoHdr && videoPeakNits <= 80.0f) return {GPU_HDR_LINEAR, sdrWhite * exposure, nits, gamut};
  return {GPU_HDR_TONE_MAP, exposure, nits, gamut};
}

void GpuBeginFrame(const GpuFrame& frame) {
  glViewport(0, 0, frame.width, frame.height);
  glClearColor(frame.clear[0] / 255.0f, frame.clear[1] / 255.0f, frame.clear[2] / 255.0f, frame.clear[3] / 255.0f);
  glDisable(GL_SCISSOR_TEST);
  glClear(GL_COLOR_BUFFER_BIT);
}

void GpuDrawFrame(GpuTextureSet* set, GpuShaderSet* shaders, const GpuFrame& frame) {
  if (!set || frame.width <= 0 || frame.height <= 0) return;
  Rect(set, frame, frame.x, frame.y, int64_t(frame.x) + frame.w, int64_t(frame.y) + frame.h);
  if (frame.checkerboard) {
    const uint8_t(*colours)[4] = kChecker[(frame.hdrTarget ? 2 : 0) + (frame.darkChecker ? 1 : 0)];
    GpuTextureSetSetAlphaMode(set, 1.0f, GPU_DRAW_FILL);
    GpuTextureSetSetFillColours(set, colours[0], colours[1]);
    GpuTextureSetDraw(set, shaders);
    GpuTextureSetSetAlphaMode(set, 1.0f, GPU_DRAW_STRAIGHT);
  }
  GpuTextureSetSetHdr(set, frame.hdr.mode, frame.hdr.scale, frame.hdr.nits, frame.hdr.gamut);
  GpuTextureSetDraw(set, shaders);
  if (frame.overlay && frame.frameCount > 1) Overlay(set, shaders, frame);
}
