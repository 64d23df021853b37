// The player's GPU presenter: the OpenGL programs and textures of host/gpu on the context of the
// player's window. The window layer draws the frame: a present runs the window's draw hook (the clear,
// the checkerboard, the picture and the overlay), then what the window paints (the statistics line
// and the subtitles) on top, then the swap. There is no HDR scan-out on X11: an HDR video is drawn
// into the same 8-bit framebuffer, tone-mapped or linear, sRGB-encoded, with the SDR checker colours.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "player/player_gpu.h"

#include "player/player.h"
#include "player/player_presenter.h"

namespace {

struct GpuPresenterState {
  UiWindow window = UI_NO_WINDOW;
  GpuShaderSet* shaders = nullptr;
  GpuTextureSet* textures = nullptr;
  HKIVO texturesFor = nullptr;
  GpuHdrChoice hdr = {};
  GpuFrame frame = {};      // the frame drawn last; the hook draws it again when the window asks
  bool frameReady = false;  // a frame was drawn since the textures were made
  bool dirty = false;       // the video decoded a new picture since the last upload
};

GpuPresenterState gpu;

// The window's frame: the last drawn frame, its rectangle scaled from the presenter's size to the
// window's drawable (they differ only until the player has seen a resize).
void DrawHook(void*, int32_t width, int32_t height) {
  const PlayerState& s = playerState;
  GpuFrame frame = gpu.frame;
  frame.width = width;
  frame.height = height;
  GpuBeginFrame(frame);
  if (!gpu.frameReady || !gpu.textures) return;
  if (s.presenterWidth > 0 && s.presenterHeight > 0 && (width != s.presenterWidth || height != s.presenterHeight)) {
    frame.x = static_cast<int32_t>(int64_t{frame.x} * width / s.presenterWidth);
    frame.w = static_cast<int32_t>(int64_t{frame.w} * width / s.presenterWidth);
    frame.y = static_cast<int32_t>(int64_t{frame.y} * height / s.presenterHeight);
    frame.h = static_cast<int32_t>(int64_t{frame.h} * height / s.presenterHeight);
  }
  GpuDrawFrame(gpu.textures, gpu.shaders, frame);
}

bool Open(UiWindow window, int32_t, int32_t, int32_t) {
  // Without a windowed back end, or with a context below OpenGL 3.3 core, there is no presenter.
  if (!UiGlMakeCurrent(window) || !GpuContextReady()) return false;
  gpu = {};
  gpu.window = window;
  UiSetGlDrawHook(window, DrawHook, nullptr);
  return true;
}

// The viewport follows the window's drawable at every frame; an HDR video keeps the 8-bit target.
void Resize(UiWindow, int32_t, int32_t, int32_t) {}

bool CreateShaders() {
  if (!UiGlMakeCurrent(gpu.window)) return false;
  gpu.shaders = GpuShaderSetCreate();
  return gpu.shaders != nullptr;
}

bool CreateTextures(HKIVO video) {
  const KivoFrameBufferDesc* buffers = video->frameBuffers;
  if (!buffers || !UiGlMakeCurrent(gpu.window)) return false;
  GpuVideoDesc desc = {};
  desc.width = video->width;
  desc.height = video->height;
  for (uint32_t p = 0; p < GPU_PLANE_COUNT; ++p)
    desc.planePresent[p] = buffers->buffers[0][p].present && buffers->buffers[0][p].data;
  std::memcpy(desc.colour, video->colourMatrix.m, sizeof desc.colour);
  desc.swapLumaAlpha = (video->flags & KIVO_OPEN_SWAP_ALPHA) != 0;
  gpu.textures = GpuTextureSetCreate(gpu.shaders, desc);
  gpu.texturesFor = video;
  gpu.frameReady = gpu.dirty = false;
  return gpu.textures != nullptr;
}

void FreeTextures() {
  if (gpu.textures && UiGlMakeCurrent(gpu.window)) GpuTextureSetFree(gpu.textures);
  gpu.textures = nullptr;
  gpu.texturesFor = nullptr;
  gpu.frameReady = false;
}

// The target is never HDR here: HDR content of at most 80 nits is shown linearly with its white at
// the SDR white of 1.0 (no SDR white level can be read on X11), brighter content is tone-mapped to
// the SDR white of 80 nits, whatever "Nits" says.
void ApplyHdrSettings(HKIVO video, float exposure) {
  const PlayerState& s = playerState;
  const bool hdr = (video->flags & KIVO_FLAG_FIFTH_PLANE) != 0;
  gpu.hdr = GpuChooseHdr(hdr, video->colourMatrix.m[5], 1.0f, exposure, 80.0f, s.rec709 != 0);
}

// The window's context goes with the window: the player frees everything at its destruction at the
// latest, while the context is still there. Should the window be gone already, its context took the
// OpenGL objects with it and only the pointers are dropped.
void Close() {
  const bool current = UiGlMakeCurrent(gpu.window);
  if (current) {
    if (gpu.textures) GpuTextureSetFree(gpu.textures);
    GpuShaderSetFree(gpu.shaders);
  }
  UiSetGlDrawHook(gpu.window, nullptr, nullptr);
  gpu = {};
}

// Draws the current frame and presents it; the planes of the newest picture are handed over when the
// video decoded one.
void Draw(UiWindow window) {
  PlayerState& s = playerState;
  HKIVO video = s.video;
  if (!video || !gpu.textures || video != gpu.texturesFor) return;
  if (gpu.dirty && video->frameBuffers) {
    GpuTextureSetMarkDirty(gpu.textures, PlayerGpuPlanes(video));
    gpu.dirty = false;
  }
  ApplyHdrSettings(video, std::exp2(static_cast<float>(s.exposureSteps) * 0.25f));
  gpu.frame = PlayerGpuFrame(video);
  gpu.frame.hdr = gpu.hdr;
  gpu.frameReady = true;
  UiGlPresent(window, s.presentIntervalZero ? 0 : 1);
}

void MarkDirty() { gpu.dirty = true; }

void ToggleBackground() {
  PlayerState& s = playerState;
  s.darkChecker = !s.darkChecker;
  if (s.lastShownFrame) Draw(s.window);
}

}  // namespace

GpuPlanes PlayerGpuPlanes(HKIVO video) {
  const KivoFrameBufferDesc* buffers = video->frameBuffers;
  const KivoPlane* planes = buffers->buffers[buffers->currentBuffer];
  GpuPlanes upload = {};
  for (uint32_t p = 0; p < GPU_PLANE_COUNT; ++p)
    if (planes[p].present && planes[p].data) {
      upload.data[p] = planes[p].data;
      upload.pitch[p] = planes[p].pitch;
    }
  return upload;
}

GpuFrame PlayerGpuFrame(HKIVO video) {
  const PlayerState& s = playerState;
  const uint32_t n = std::max(video->frameCount, 1u);
  GpuFrame frame = {};
  frame.width = s.presenterWidth;
  frame.height = s.presenterHeight;
  frame.x = s.destX;
  frame.y = s.destY;
  frame.w = s.destWidth;
  frame.h = s.destHeight;
  frame.checkerboard = (video->flags & KIVO_FLAG_ALPHA) && s.alphaShown;
  frame.darkChecker = s.darkChecker != 0;
  frame.overlay = PlayerProgressBarVisible(s.presenterWidth, s.presenterHeight) != 0;
  // A frame or target outside 1..n would put the thumb or the seek bar outside the bar.
  frame.frame = std::clamp(s.rates.frameShown, 1u, n);
  frame.frameCount = n;
  frame.seekTarget = s.seekTarget > 0 ? std::clamp(static_cast<uint32_t>(s.seekTarget), 1u, n) : 0;
  return frame;
}

const PlayerGpuPresenter playerGpuOpenGl = {
    "OpenGL 3.3",  Open,  Resize, CreateShaders, CreateTextures,   FreeTextures,
    ApplyHdrSettings, Close, Draw,   MarkDirty,     ToggleBackground,
};
